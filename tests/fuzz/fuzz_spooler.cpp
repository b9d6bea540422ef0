/* The spooler path alone: the printer list, then up to three deliveries of one job to queues
   of any name, every answer of the spooler's picked from the input. */
#include "answers.h"
#include "flash.h"
#include "target.h"
#include "win32_stub.h"

namespace fuzz {

void runTarget()
{
    begin();
    hMainWnd = stub::dialog;
    std::string data = job();
    addJob(data);
    EnumLocalPrinters(stub::dialog);
    uint64_t rounds = pick("deliveries", 1, 3);
    for (uint64_t i = 0; i < rounds; i++) {
        std::string queue = cString("queue", 300);
        beginCommand(Direct);
        int r = SendDataToSpooler(queue.c_str(), (const BYTE *)data.data(), (DWORD)data.size());
        deliveryReturned(r, data);
        endCommand();
    }
    end();
}

/* The unit tests' cases (test_spooler.cpp), as answers. Job 0 is the stand-in's 13 bytes. */
const std::vector<Scenario> &scenarios()
{
    static const std::vector<Scenario> all = {
        {"whole-job", {{"printers", 2}}, {{"printer.name", "Office"}, {"printer.name", "Lab"}, {"queue", "Lab Printer"}}},
        {"zero-length-job", {{"job", 1}}, {{"queue", "Lab Printer"}}},
        {"one-byte-job", {{"job", 2}, {"job.byte", 0x1b}}, {{"queue", "Lab"}}},
        {"odd-job", {{"job", 3}}, {{"job.bytes", "\x1b%-12345X@PJL ENTER LANGUAGE=FW\r\n\\odd\x80\xff"}, {"queue", "Lab"}}},
        {"large-job-in-pieces", {{"job", 4}, {"job.size", 70001}, {"WritePrinter", 1}, {"WritePrinter.take", 4096},
                                 {"WritePrinter", 1}, {"WritePrinter.take", 30000}},
         {{"queue", "Lab"}}},
        {"xps-driver", {{"driver.attributes", 2}, {"driver.attributes", 2}}, {{"queue", "Lab"}}},
        {"gdi-driver-other-attributes", {{"driver.attributes", 0x209}, {"driver.attributes", 0x209}}, {{"queue", "Lab"}}},
        {"driver-query-fails", {{"GetPrinterDriverA", 1}}, {{"queue", "Lab"}}},
        {"no-memory-for-driver-answer", {{"LocalAlloc", 1}}, {{"queue", "Lab"}}},
        {"driver-answer-cut-short", {{"driver.needed", 1}, {"driver.needed.small", 8}},
         {{"queue", "Lab"}}},
        {"driver-claims-too-much-room", {{"driver.needed", 2}, {"driver.needed.large", 65537}}, {{"queue", "Lab"}}},
        {"short-then-rest", {{"WritePrinter", 1}, {"WritePrinter.take", 12}}, {{"queue", "Lab"}}},
        {"three-pieces", {{"WritePrinter", 1}, {"WritePrinter.take", 3}, {"WritePrinter", 1}, {"WritePrinter.take", 5},
                          {"WritePrinter", 1}, {"WritePrinter.take", 1}},
         {{"queue", "Lab"}}},
        {"byte-at-a-time", {{"WritePrinter", 1}, {"WritePrinter.take", 1}, {"WritePrinter", 1}, {"WritePrinter.take", 1},
                            {"WritePrinter", 1}, {"WritePrinter.take", 1}, {"WritePrinter", 1}, {"WritePrinter.take", 1},
                            {"WritePrinter", 1}, {"WritePrinter.take", 1}, {"WritePrinter", 1}, {"WritePrinter.take", 1}},
         {{"queue", "Lab"}}},
        {"open-fails-unknown-queue", {{"OpenPrinterA", 1}}, {{"queue", ""}}},
        {"open-fails-access-denied", {{"OpenPrinterA", 1}, {"OpenPrinterA.usual", 1}, {"OpenPrinterA.error", 0}},
         {{"queue", "Lab"}}},
        {"start-doc-fails", {{"StartDocPrinterA", 1}, {"StartDocPrinterA.error", 0}}, {{"queue", "Lab"}}},
        {"start-page-fails", {{"StartPagePrinter", 1}, {"StartPagePrinter.error", 1}}, {{"queue", "Lab"}}},
        {"write-fails-taking-nothing", {{"WritePrinter", 4}, {"WritePrinter.error", 1}}, {{"queue", "Lab"}}},
        {"end-page-fails", {{"EndPagePrinter", 1}, {"EndPagePrinter.error", 1}}, {{"queue", "Lab"}}},
        {"end-doc-fails", {{"EndDocPrinter", 1}, {"EndDocPrinter.error", 1}}, {{"queue", "Lab"}}},
        {"write-fails-after-taking-part", {{"WritePrinter", 2}, {"WritePrinter.take", 5}, {"WritePrinter.error", 3}},
         {{"queue", "Lab"}}},
        {"short-then-fails", {{"WritePrinter", 1}, {"WritePrinter.take", 5}, {"WritePrinter", 4}, {"WritePrinter.error", 3}},
         {{"queue", "Lab"}}},
        {"takes-nothing", {{"WritePrinter", 1}, {"WritePrinter.take", 0}}, {{"queue", "Lab"}}},
        {"part-then-nothing", {{"WritePrinter", 1}, {"WritePrinter.take", 5}, {"WritePrinter", 1}, {"WritePrinter.take", 0}},
         {{"queue", "Lab"}}},
        {"claims-more-than-the-job", {{"WritePrinter", 3}, {"WritePrinter.take", 5}, {"WritePrinter.claims", 20}},
         {{"queue", "Lab"}}},
        {"clean-up-leaves-an-error", {{"WritePrinter", 4}, {"WritePrinter.error", 3}, {"AbortPrinter", 2},
                                      {"AbortPrinter.error", 1}, {"ClosePrinter", 1}, {"ClosePrinter.error", 0}},
         {{"queue", "Lab"}}},
        {"three-deliveries", {{"deliveries", 3}, {"OpenPrinterA", 1}, {"OpenPrinterA", 0}, {"WritePrinter", 4}},
         {{"queue", ""}, {"queue", "Lab"}, {"queue", "Lab"}}},
        {"too-much-printer-data", {{"printers", 20}, {"printer.name.length", 3}, {"printer.name.length", 3},
                                   {"printer.name.length", 3}, {"printer.name.length", 3}, {"printer.name.length", 3},
                                   {"printer.name.length", 3}, {"printer.name.length", 3}, {"printer.name.length", 3},
                                   {"printer.name.length", 3}, {"printer.name.length", 3}},
         {{"queue", "Lab"}}},
        {"names-at-and-past-255", {{"printers", 3}, {"printer.name.length", 1}, {"printer.name.length", 2},
                                   {"printer.details", 1}},
         {{"printer.name", "\\\\server\\Shared Queue"}, {"printer.name", "Zeta"}, {"printer.name", "\x01\xff"},
          {"printer.driver", "Tessaro PCL 6"}, {"printer.location", "Lab"}, {"printer.comment", "Zeta, in the lab"},
          {"queue", "Zeta"}}},
        {"list-fails-long-text", {{"EnumPrintersA", 1}, {"EnumPrintersA.error", 0}, {"FormatMessageA", 3},
                                  {"FormatMessageA.length", 3000}},
         {{"FormatMessageA.piece", "y"}, {"queue", "Lab"}}},
        {"list-fails-with-the-longest-text", {{"EnumPrintersA", 1}, {"EnumPrintersA.error", 1}, {"FormatMessageA", 2}},
         {{"FormatMessageA.text", longestSystemText()}, {"queue", "Lab"}}},
        {"list-fails-without-text", {{"EnumPrintersA", 1}, {"EnumPrintersA.error", 9}, {"EnumPrintersA.error", 4321},
                                     {"FormatMessageA", 1}},
         {{"queue", "Lab"}}},
        {"error-text-with-inserts", {{"OpenPrinterA", 1}, {"OpenPrinterA.usual", 1}, {"OpenPrinterA.error", 0},
                                     {"FormatMessageA", 2}},
         {{"queue", "Lab"}, {"FormatMessageA.text", "%1 is not %2 %% %s %n\r\n"}}},
    };
    return all;
}

} // namespace fuzz
