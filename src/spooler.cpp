/* The spooler path: the list of printers the spooler knows, and RAW delivery to one of them. */
#include "flash.h"

BYTE printers[PRINTERS_BUFFER_SIZE];

/* A driver attribute that mingw-w64's headers lack: the driver is of the XPS kind. */
#ifndef PRINTER_DRIVER_XPS
#define PRINTER_DRIVER_XPS 0x00000002
#endif

/* More than any driver's description needs; a larger claim is not believed. */
#define DRIVER_INFO_LIMIT 65536

int EnumLocalPrinters(HWND hDlg)
{
    DWORD needed = 0;
    DWORD returned = 0;
    DWORD i;

    if (EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, NULL, 1, printers,
                      PRINTERS_BUFFER_SIZE, &needed, &returned)) {
        const PRINTER_INFO_1A *info = (const PRINTER_INFO_1A *)printers;
        for (i = 0; i < returned; i++)
            SendDlgItemMessageA(hDlg, IDC_PRINTER_LIST, CB_ADDSTRING, 0, (LPARAM)info[i].pName);
        return 1;
    }

    {
        DWORD code = GetLastError();
        char *text = FetchSystemText(code);
        char buf[MSG_TEXT_SIZE];

        wsprintfA(buf,
                  "Can't find any printers to update\n\n  EnumPrinters said: \n%s\n"
                  "EnumPrinters needs %d bytes and we sent %d",
                  text != NULL ? text : noSystemText, (int)needed, PRINTERS_BUFFER_SIZE);
        MessageBoxA(NULL, buf, "Failure!", MB_ICONINFORMATION);
        ReleaseSystemText(text);
    }
    return 0;
}

/* The datatype that takes the job to the printer untouched. A driver of the XPS kind (v4, and
   the IPP class driver) runs "RAW" data through its filter pipeline, which may change or drop
   it; "XPS_PASS" passes by that pipeline. Any other driver, or no answer (older systems, Wine),
   keeps "RAW". */
static const char *JobDatatype(HANDLE hPrinter)
{
    const char *datatype = "RAW";
    DWORD needed = 0;

    GetPrinterDriverA(hPrinter, NULL, 8, NULL, 0, &needed);
    if (needed < sizeof(DRIVER_INFO_8A) || needed > DRIVER_INFO_LIMIT)
        return datatype;
    LPBYTE info = (LPBYTE)LocalAlloc(LMEM_FIXED, needed);
    if (info == NULL)
        return datatype;
    if (GetPrinterDriverA(hPrinter, NULL, 8, info, needed, &needed) &&
        (((const DRIVER_INFO_8A *)info)->dwPrinterDriverAttributes & PRINTER_DRIVER_XPS))
        datatype = "XPS_PASS";
    LocalFree(info);
    return datatype;
}

/* Hands the whole job over. The usual case is one call; a port that prints directly may take
   part of a buffer, so the rest follows until all of it is written. A call that fails, or that
   succeeds and takes nothing, ends the delivery; where the spooler took nothing (or claims more
   than it was given) without saying why, ERROR_WRITE_FAULT stands for its silence. */
static int WriteWholeJob(HANDLE hPrinter, const BYTE *data, DWORD length)
{
    DWORD done = 0;

    for (;;) {
        DWORD rest = length - done;
        DWORD written = 0;
        if (!WritePrinter(hPrinter, (LPVOID)(data + done), rest, &written))
            return 0;
        if (written > rest || (written == 0 && rest > 0)) {
            SetLastError(ERROR_WRITE_FAULT);
            return 0;
        }
        done += written;
        if (done == length)
            return 1;
    }
}

/* Ends a failed delivery. The error is read first: a clean-up call that succeeds may still
   change it, and the box must name the call that failed. A started document is aborted, never
   ended: ending it would have the spooler print the part that was written, and a printer that
   starts on a truncated firmware image may not start again. */
static int FailDelivery(HANDLE hPrinter, int docStarted)
{
    DWORD code = GetLastError();

    if (hPrinter != NULL) {
        if (docStarted)
            AbortPrinter(hPrinter);
        ClosePrinter(hPrinter);
    }
    SetLastError(code);
    displayLastError();
    return 0;
}

int SendDataToSpooler(const char *printer, const BYTE *data, DWORD length)
{
    HANDLE hPrinter = NULL;
    DOC_INFO_1A doc;

    if (!OpenPrinterA((LPSTR)printer, &hPrinter, NULL))
        return FailDelivery(NULL, 0);

    doc.pDocName = (LPSTR) "Firmware Update";
    doc.pOutputFile = NULL;
    doc.pDatatype = (LPSTR)JobDatatype(hPrinter);
    if (StartDocPrinterA(hPrinter, 1, (LPBYTE)&doc) == 0)
        return FailDelivery(hPrinter, 0);

    if (!StartPagePrinter(hPrinter) || !WriteWholeJob(hPrinter, data, length) ||
        !EndPagePrinter(hPrinter) || !EndDocPrinter(hPrinter))
        return FailDelivery(hPrinter, 1);

    ClosePrinter(hPrinter);
    return 1;
}
