/* platform.exe: the second start-up baseline of bench/run. Its dialog has the style of
   flash.exe's and one drop-down list (see platform.rc); at WM_INITDIALOG it makes the platform
   calls that flash.exe makes there and nothing else: it starts the socket library (version 1.0),
   initialises the common controls and fills the list with the spooler's printers (EnumPrintersA,
   local and connected, level 1, a 16 KiB buffer). What flash.exe takes beyond this dialog is the
   program's own start-up cost; what this dialog takes beyond empty.exe is the platform's. */
#include <windows.h>
#include <winsock.h>
#include <winspool.h>
#include <commctrl.h>

#define IDD_PLATFORM 103
#define IDC_LIST 1004

static BYTE printers[16384];

static INT_PTR CALLBACK DialogFunc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG: {
        WSADATA wsaData;
        DWORD needed = 0, returned = 0, i;
        if (WSAStartup(MAKEWORD(1, 0), &wsaData) != 0) {
            EndDialog(hDlg, 1);
            return TRUE;
        }
        InitCommonControls();
        if (EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, NULL, 1, printers, sizeof(printers),
                          &needed, &returned)) {
            const PRINTER_INFO_1A *info = (const PRINTER_INFO_1A *)printers;
            for (i = 0; i < returned; i++)
                SendDlgItemMessageA(hDlg, IDC_LIST, CB_ADDSTRING, 0, (LPARAM)info[i].pName);
        }
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(hDlg, 0);
        return FALSE;
    case WM_CLOSE:
        EndDialog(hDlg, 0);
        return TRUE;
    }
    return FALSE;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd)
{
    (void)hPrevInstance;
    (void)lpCmdLine;
    (void)nShowCmd;
    DialogBoxParamA(hInstance, MAKEINTRESOURCEA(IDD_PLATFORM), NULL, DialogFunc, 0);
    WSACleanup();
    return 0;
}
