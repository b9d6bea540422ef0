/* WINSPOOL.DRV in the stand-in: the printers the spooler knows, the queue's driver, and a RAW
   document written in pieces as the spooler takes them. */
#include "win32_stub.h"

#include <string.h>

using namespace stub;


static HANDLE const printerHandle = (HANDLE)(uintptr_t)0x300;

BOOL EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                   LPDWORD pcbNeeded, LPDWORD pcReturned)
{
    log("EnumPrintersA(" + namedFlags(PrinterEnum, Flags) + "," + (Name ? Name : "null") + "," +
        std::to_string(Level) + "," + std::to_string(cbBuf) + ")");
    DWORD needed = enumPrintersNeeded();
    *pcbNeeded = needed;
    *pcReturned = 0;
    if (scripted("EnumPrintersA"))
        return FALSE;
    if (needed > cbBuf) {
        s.lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    /* The records first, their strings packed from the end of the buffer down. */
    PRINTER_INFO_1A *info = (PRINTER_INFO_1A *)pPrinterEnum;
    char *strings = (char *)pPrinterEnum + cbBuf;
    auto place = [&](const std::string &v) {
        strings -= v.size() + 1;
        memcpy(strings, v.c_str(), v.size() + 1);
        return strings;
    };
    for (size_t i = 0; i < s.printerNames.size(); i++) {
        const std::string &n = s.printerNames[i];
        PrinterDetails d = s.printerDetails.count(n) ? s.printerDetails[n] : PrinterDetails();
        info[i].Flags = PRINTER_ENUM_ICON8;
        info[i].pDescription = place(n + "," + d.driver + "," + d.location);
        info[i].pName = place(n);
        info[i].pComment = place(d.comment);
    }
    *pcReturned = (DWORD)s.printerNames.size();
    return TRUE;
}

BOOL OpenPrinterA(LPSTR pPrinterName, HANDLE *phPrinter, PRINTER_DEFAULTSA *pDefault)
{
    log("OpenPrinterA(" + std::string(pPrinterName) + "," + (pDefault ? "defaults" : "null") + ")");
    s.printerOpened = pPrinterName;
    if (scripted("OpenPrinterA"))
        return FALSE;
    *phPrinter = printerHandle;
    return TRUE;
}

DWORD StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo)
{
    log(std::string("StartDocPrinterA(") + (hPrinter == printerHandle ? "h" : "?") + ")");
    const DOC_INFO_1A *doc = (const DOC_INFO_1A *)pDocInfo;
    s.docLevel = Level;
    s.docName = doc->pDocName ? doc->pDocName : "(null)";
    s.docOutputFile = doc->pOutputFile ? doc->pOutputFile : "(null)";
    s.docDatatype = doc->pDatatype ? doc->pDatatype : "(null)";
    if (scripted("StartDocPrinterA"))
        return 0;
    return 42;
}

static BOOL printerCall(const char *call, HANDLE hPrinter)
{
    log(std::string(call) + "(" + (hPrinter == printerHandle ? "h" : "?") + ")");
    return scripted(call) ? FALSE : TRUE;
}

BOOL StartPagePrinter(HANDLE hPrinter)
{
    return printerCall("StartPagePrinter", hPrinter);
}

BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten)
{
    log(std::string("WritePrinter(") + (hPrinter == printerHandle ? "h" : "?") + "," +
        std::to_string(cbBuf) + ")");
    *pcWritten = 0;
    if (scripted("WritePrinter"))
        return FALSE;
    State::Write w = {cbBuf, false, 0, 0};
    if (!s.writes.empty()) {
        w = s.writes.front();
        s.writes.pop_front();
    }
    DWORD n = w.take < cbBuf ? w.take : cbBuf;
    s.written.append((const char *)pBuf, n);
    if (w.fail) {
        s.lastError = w.error;
        return FALSE;
    }
    *pcWritten = w.claims ? w.claims : n;
    return TRUE;
}

BOOL EndPagePrinter(HANDLE hPrinter)
{
    return printerCall("EndPagePrinter", hPrinter);
}

BOOL EndDocPrinter(HANDLE hPrinter)
{
    return printerCall("EndDocPrinter", hPrinter);
}

BOOL ClosePrinter(HANDLE hPrinter)
{
    return printerCall("ClosePrinter", hPrinter);
}

BOOL AbortPrinter(HANDLE hPrinter)
{
    return printerCall("AbortPrinter", hPrinter);
}

/* Level 8 only, as the program asks: the record, then its one string (the driver's name). Too
   small a buffer fails with ERROR_INSUFFICIENT_BUFFER and says what is needed. */
BOOL GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                       DWORD cbBuf, LPDWORD pcbNeeded)
{
    log(std::string("GetPrinterDriverA(") + (hPrinter == printerHandle ? "h" : "?") + "," +
        (pEnvironment ? pEnvironment : "null") + "," + std::to_string(Level) + "," + std::to_string(cbBuf) + ")");
    DWORD whole = (DWORD)(sizeof(DRIVER_INFO_8A) + s.driverName.size() + 1);
    DWORD needed = s.driverNeeded ? s.driverNeeded : whole;
    *pcbNeeded = needed;
    if (scripted("GetPrinterDriverA"))
        return FALSE;
    if (Level != 8) {
        s.lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if (pDriverInfo == nullptr || cbBuf < needed) {
        s.lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    /* The answer is made whole, then as much of it as the driver says it needs is handed out. */
    std::vector<BYTE> answer(whole, 0);
    DRIVER_INFO_8A *info = (DRIVER_INFO_8A *)answer.data();
    char *name = (char *)pDriverInfo + sizeof *info;
    memcpy(answer.data() + sizeof *info, s.driverName.c_str(), s.driverName.size() + 1);
    info->cVersion = 4;
    info->pName = name;
    info->dwPrinterDriverAttributes = s.driverAttributes;
    memcpy(pDriverInfo, answer.data(), needed < whole ? needed : whole);
    return TRUE;
}

