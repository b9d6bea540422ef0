/* The spooler path: the list of printers the spooler knows, and RAW delivery to one of them. */
#include "flash.h"

BYTE printers[PRINTERS_BUFFER_SIZE];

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

int SendDataToSpooler(const char *printer, const BYTE *data, DWORD length)
{
    HANDLE hPrinter = NULL;
    DOC_INFO_1A doc;
    DWORD written = 0;

    /* The clean-up calls come before the box, so it shows the error that stands after them. */
    if (!OpenPrinterA((LPSTR)printer, &hPrinter, NULL)) {
        displayLastError();
        return 0;
    }

    doc.pDocName = (LPSTR) "Firmware Update";
    doc.pOutputFile = NULL;
    doc.pDatatype = (LPSTR) "RAW";
    if (StartDocPrinterA(hPrinter, 1, (LPBYTE)&doc) == 0) {
        ClosePrinter(hPrinter);
        displayLastError();
        return 0;
    }

    if (!StartPagePrinter(hPrinter)) {
        EndDocPrinter(hPrinter);
        ClosePrinter(hPrinter);
        displayLastError();
        return 0;
    }

    if (!WritePrinter(hPrinter, (LPVOID)data, length, &written)) {
        EndPagePrinter(hPrinter);
        EndDocPrinter(hPrinter);
        ClosePrinter(hPrinter);
        displayLastError();
        return 0;
    }

    if (!EndPagePrinter(hPrinter)) {
        EndDocPrinter(hPrinter);
        ClosePrinter(hPrinter);
        displayLastError();
        return 0;
    }

    if (!EndDocPrinter(hPrinter)) {
        ClosePrinter(hPrinter);
        displayLastError();
        return 0;
    }

    /* A short write leaves a finished but incomplete job with the spooler: a failure. */
    if (written != length) {
        ClosePrinter(hPrinter);
        displayLastError();
        return 0;
    }

    ClosePrinter(hPrinter);
    return 1;
}
