/* empty.exe: the start-up baseline of bench/run. It shows a dialog of the same style as
   flash.exe's (see empty.rc) and does nothing at WM_INITDIALOG, so that the time from process
   start to a visible dialog is what Wine (and here qemu) costs for any such program. */
#include <windows.h>

#define IDD_EMPTY 102

static INT_PTR CALLBACK DialogFunc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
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
    DialogBoxParamA(hInstance, MAKEINTRESOURCEA(IDD_EMPTY), NULL, DialogFunc, 0);
    return 0;
}
