/* benchprobe.exe: takes the Windows-side timestamps of bench/run, on the same clock as Linux's
   CLOCK_REALTIME (Wine's GetSystemTimePreciseAsFileTime reads it), so that a Linux peer's
   timestamps can be set against them.

   benchprobe.exe MODE CAPTION ID OUT TIMEOUT_MS
   wait     Writes "ready" to OUT, then polls every 2 ms for a visible top-level dialog (#32770)
            with that caption (ID unused); when it appears, writes "visible <unix-ns>" to OUT.
   press    Finds that dialog, reads the clock, posts WM_COMMAND(ID, BN_CLICKED) as the button
            would, writes "pressed <unix-ns>" to OUT, and stays TIMEOUT_MS before it ends, so that
            its own exit does not compete with what it started.
   enabled  Polls every 10 ms until the dialog's control ID is enabled (IsWindowEnabled: no
            message to the program), then writes "enabled <unix-ns>" to OUT.
   Exit status 0 on success, 1 on a timeout or a missing dialog, 2 on usage errors. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static unsigned long long unixNs()
{
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    unsigned long long t = ((unsigned long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    return (t - 116444736000000000ULL) * 100ULL; /* 100-ns units since 1601 -> ns since 1970 */
}

static bool writeOut(const char *path, const char *text)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0, len = (DWORD)lstrlenA(text);
    BOOL ok = WriteFile(h, text, len, &n, NULL);
    CloseHandle(h);
    return ok && n == len;
}

static HWND visibleDialog(const char *caption)
{
    HWND h = NULL;
    while ((h = FindWindowExA(NULL, h, "#32770", caption)) != NULL)
        if (IsWindowVisible(h))
            return h;
    return NULL;
}

int main(int argc, char **argv)
{
    char line[128];
    if (argc != 6) {
        fprintf(stderr, "usage: benchprobe.exe wait|press|enabled CAPTION ID OUT TIMEOUT_MS\n");
        return 2;
    }
    const char *mode = argv[1], *caption = argv[2], *out = argv[4];
    int id = atoi(argv[3]);
    DWORD timeout = (DWORD)strtoul(argv[5], NULL, 0), start = GetTickCount();

    if (lstrcmpA(mode, "wait") == 0) {
        if (!writeOut(out, "ready\n"))
            return 2;
        for (;;) {
            if (visibleDialog(caption) != NULL) {
                snprintf(line, sizeof line, "visible %llu\n", unixNs());
                return writeOut(out, line) ? 0 : 2;
            }
            if (GetTickCount() - start > timeout)
                return 1;
            Sleep(2);
        }
    }
    if (lstrcmpA(mode, "press") == 0) {
        HWND dlg = visibleDialog(caption);
        if (dlg == NULL)
            return 1;
        HWND button = GetDlgItem(dlg, id);
        unsigned long long t = unixNs();
        PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
        snprintf(line, sizeof line, "pressed %llu\n", t);
        if (!writeOut(out, line))
            return 2;
        Sleep(timeout);
        return 0;
    }
    if (lstrcmpA(mode, "enabled") == 0) {
        HWND dlg = visibleDialog(caption);
        HWND c = dlg != NULL ? GetDlgItem(dlg, id) : NULL;
        if (c == NULL)
            return 1;
        for (;;) {
            if (IsWindowEnabled(c)) {
                snprintf(line, sizeof line, "enabled %llu\n", unixNs());
                return writeOut(out, line) ? 0 : 2;
            }
            if (GetTickCount() - start > timeout || !IsWindow(c))
                return 1;
            Sleep(10);
        }
    }
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
}
