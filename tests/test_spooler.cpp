// The spooler path: the printer list, RAW delivery, each failing step with its clean-up order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash.h"
#include "win32_stub.h"

namespace {

using Calls = std::vector<std::string>;

const std::vector<std::string> spoolerCalls = {"OpenPrinterA", "StartDocPrinterA", "StartPagePrinter",
                                               "WritePrinter", "EndPagePrinter", "EndDocPrinter",
                                               "ClosePrinter", "GetLastError", "MessageBoxA"};

const std::string job = std::string("\x1b%-12345X@PJL\n\0\xff", 17);

class Spooler : public ::testing::Test {
protected:
    void SetUp() override
    {
        stub::reset();
        stub::s.systemTexts[5] = "Access is denied.\r\n";
        stub::s.systemTexts[6] = "The handle is invalid.\r\n";
        stub::s.systemTexts[1801] = "The printer name is invalid.\r\n";
    }

    int deliver(const char *name = "Lab Printer")
    {
        return SendDataToSpooler(name, (const BYTE *)job.data(), (DWORD)job.size());
    }
};

TEST_F(Spooler, DeliversTheWholeJobAsOneRawDocument)
{
    EXPECT_EQ(deliver(), 1);
    EXPECT_EQ(stub::callsNamed(spoolerCalls),
              (Calls{"OpenPrinterA(Lab Printer,null)", "StartDocPrinterA(h)", "StartPagePrinter(h)",
                     "WritePrinter(h,17)", "EndPagePrinter(h)", "EndDocPrinter(h)", "ClosePrinter(h)"}));
    EXPECT_EQ(stub::s.written, job);
    EXPECT_EQ(stub::s.docLevel, 1u);
    EXPECT_EQ(stub::s.docName, "Firmware Update");
    EXPECT_EQ(stub::s.docOutputFile, "(null)");
    EXPECT_EQ(stub::s.docDatatype, "RAW");
    EXPECT_TRUE(stub::s.boxes.empty());
}

TEST_F(Spooler, ZeroLengthJobIsOneEmptyWrite)
{
    EXPECT_EQ(SendDataToSpooler("Lab Printer", (const BYTE *)"", 0), 1);
    EXPECT_EQ(stub::callsNamed({"WritePrinter"}), (Calls{"WritePrinter(h,0)"}));
}

struct StepCase {
    const char *failing;
    Calls expected; // the spooler calls up to and including the box
};

const StepCase stepCases[] = {
    {"OpenPrinterA", {"OpenPrinterA(Lab Printer,null)", "GetLastError()", "MessageBoxA(Error)"}},
    {"StartDocPrinterA",
     {"OpenPrinterA(Lab Printer,null)", "StartDocPrinterA(h)", "ClosePrinter(h)", "GetLastError()",
      "MessageBoxA(Error)"}},
    {"StartPagePrinter",
     {"OpenPrinterA(Lab Printer,null)", "StartDocPrinterA(h)", "StartPagePrinter(h)", "EndDocPrinter(h)",
      "ClosePrinter(h)", "GetLastError()", "MessageBoxA(Error)"}},
    {"WritePrinter",
     {"OpenPrinterA(Lab Printer,null)", "StartDocPrinterA(h)", "StartPagePrinter(h)", "WritePrinter(h,17)",
      "EndPagePrinter(h)", "EndDocPrinter(h)", "ClosePrinter(h)", "GetLastError()", "MessageBoxA(Error)"}},
    {"EndPagePrinter",
     {"OpenPrinterA(Lab Printer,null)", "StartDocPrinterA(h)", "StartPagePrinter(h)", "WritePrinter(h,17)",
      "EndPagePrinter(h)", "EndDocPrinter(h)", "ClosePrinter(h)", "GetLastError()", "MessageBoxA(Error)"}},
    {"EndDocPrinter",
     {"OpenPrinterA(Lab Printer,null)", "StartDocPrinterA(h)", "StartPagePrinter(h)", "WritePrinter(h,17)",
      "EndPagePrinter(h)", "EndDocPrinter(h)", "ClosePrinter(h)", "GetLastError()", "MessageBoxA(Error)"}},
};

TEST_F(Spooler, EachFailingStepCleansUpInOrderThenShowsTheLastError)
{
    for (const StepCase &c : stepCases) {
        SCOPED_TRACE(c.failing);
        SetUp();
        stub::fail(c.failing, 5);
        EXPECT_EQ(deliver(), 0);
        EXPECT_EQ(stub::callsNamed(spoolerCalls), c.expected);
        ASSERT_EQ(stub::s.boxes.size(), 1u);
        EXPECT_EQ(stub::s.boxes[0].text, "failure with error 5: Access is denied.\r\n");
        EXPECT_TRUE(stub::s.liveTexts.empty());
    }
}

TEST_F(Spooler, TheBoxShowsTheErrorLeftByTheCleanUp)
{
    stub::fail("StartPagePrinter", 5);
    stub::leavesError("ClosePrinter", 6);
    EXPECT_EQ(deliver(), 0);
    ASSERT_EQ(stub::s.boxes.size(), 1u);
    EXPECT_EQ(stub::s.boxes[0].text, "failure with error 6: The handle is invalid.\r\n");
}

TEST_F(Spooler, UnknownOrEmptyNameAsksTheUserToChooseAPrinter)
{
    stub::fail("OpenPrinterA", 1801);
    EXPECT_EQ(deliver(""), 0);
    EXPECT_EQ(stub::s.printerOpened, "");
    ASSERT_EQ(stub::s.boxes.size(), 1u);
    EXPECT_EQ(stub::s.boxes[0].text, "Please select printer in drop-down box");
    EXPECT_EQ(stub::s.boxes[0].caption, "Error");
    // The system text was fetched all the same, and released.
    EXPECT_EQ(stub::callsNamed({"FormatMessageA", "LocalFree"}), (Calls{"FormatMessageA(1801)", "LocalFree(text)"}));
}

TEST_F(Spooler, ShortWriteEndsTheJobClosesAndFails)
{
    stub::s.writeShort = true;
    stub::s.lastError = 0;
    stub::s.systemTexts[0] = "The operation completed successfully.\r\n";
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(stub::callsNamed(spoolerCalls),
              (Calls{"OpenPrinterA(Lab Printer,null)", "StartDocPrinterA(h)", "StartPagePrinter(h)",
                     "WritePrinter(h,17)", "EndPagePrinter(h)", "EndDocPrinter(h)", "ClosePrinter(h)",
                     "GetLastError()", "MessageBoxA(Error)"}));
    ASSERT_EQ(stub::s.boxes.size(), 1u);
    EXPECT_EQ(stub::s.boxes[0].text, "failure with error 0: The operation completed successfully.\r\n");
}

// The list is filled while the dialog exists (hMainWnd set), so a box owned by it would show.
class PrinterList : public Spooler {
protected:
    void SetUp() override
    {
        Spooler::SetUp();
        hMainWnd = stub::dialog;
    }
    void TearDown() override { hMainWnd = nullptr; }
};

TEST_F(PrinterList, ListsThePrintersInTheSpoolersOrderWithoutSelecting)
{
    stub::s.printerNames = {"Zeta", "Alpha", "\\\\server\\Shared Queue"};
    // Each record's description ("name,driver,location") and comment are strings of their own:
    // only the name is what OpenPrinterA takes.
    stub::s.printerDetails["Zeta"] = {"Tessaro PCL 6", "Lab", "Zeta in the lab"};
    stub::s.printerDetails["Alpha"] = {"Generic / Text Only", "", ""};
    EXPECT_EQ(EnumLocalPrinters(stub::dialog), 1);
    EXPECT_EQ(stub::callsNamed({"EnumPrintersA"}), (Calls{"EnumPrintersA(6,null,1,16384)"}));
    EXPECT_EQ(stub::control(IDC_PRINTER_LIST).items,
              (std::vector<std::string>{"Zeta", "Alpha", "\\\\server\\Shared Queue"}));
    EXPECT_EQ(stub::control(IDC_PRINTER_LIST).text, "");
    EXPECT_TRUE(stub::s.boxes.empty());
}

TEST_F(PrinterList, NoPrintersIsNoFailure)
{
    EXPECT_EQ(EnumLocalPrinters(stub::dialog), 1);
    EXPECT_TRUE(stub::control(IDC_PRINTER_LIST).items.empty());
    EXPECT_TRUE(stub::s.boxes.empty());
}

TEST_F(PrinterList, TooMuchPrinterDataShowsTheBytesNeeded)
{
    for (int i = 0; i < 100; i++)
        stub::s.printerNames.push_back("Queue number " + std::to_string(i) + std::string(40, 'q'));
    stub::s.systemTexts[122] = "The data area passed to a system call is too small.\r\n";
    DWORD needed = stub::enumPrintersNeeded();
    ASSERT_GT(needed, 16384u);

    EXPECT_EQ(EnumLocalPrinters(stub::dialog), 0);
    EXPECT_TRUE(stub::control(IDC_PRINTER_LIST).items.empty());
    ASSERT_EQ(stub::s.boxes.size(), 1u);
    EXPECT_EQ(stub::s.boxes[0].text,
              "Can't find any printers to update\n\n  EnumPrinters said: \n"
              "The data area passed to a system call is too small.\r\n\n"
              "EnumPrinters needs " + std::to_string(needed) + " bytes and we sent 16384");
    EXPECT_EQ(stub::s.boxes[0].caption, "Failure!");
    EXPECT_EQ(stub::s.boxes[0].style, (UINT)MB_ICONINFORMATION);
    EXPECT_EQ(stub::s.boxes[0].owner, nullptr);
    EXPECT_EQ(stub::callsNamed({"EnumPrintersA", "MessageBoxA", "LocalFree"}),
              (Calls{"EnumPrintersA(6,null,1,16384)", "MessageBoxA(Failure!)", "LocalFree(text)"}));
    EXPECT_TRUE(stub::s.liveTexts.empty());
}

TEST_F(PrinterList, FailureWithoutSystemTextStillShowsTheBox)
{
    stub::fail("EnumPrintersA", 4321);
    EXPECT_EQ(EnumLocalPrinters(stub::dialog), 0);
    ASSERT_EQ(stub::s.boxes.size(), 1u);
    EXPECT_EQ(stub::s.boxes[0].text,
              "Can't find any printers to update\n\n  EnumPrinters said: \n"
              "(no description for this error)\nEnumPrinters needs 0 bytes and we sent 16384");
    EXPECT_EQ(stub::callsNamed({"LocalFree"}), Calls{});
}

} // namespace
