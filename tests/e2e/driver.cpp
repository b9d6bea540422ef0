/* uidriver.exe: drives and inspects flash.exe's dialog from another process of the same Wine
   prefix, for the end-to-end tests (tests/harness/uidriver.py).

   Usage: uidriver.exe <commands> <results> <caption> [follow]

   <caption> is the dialog's (the harness reads it from src/flash.rc): a command without "@HWND"
   is about the dialog with that caption.

   <commands> holds one command a line, arguments separated by tabs; in an argument "\t", "\n"
   and "\\" stand for a tab, a line feed and a backslash. Each command appends one JSON line to
   <results>: {"seq":N,"cmd":"...","ok":true|false,"err":"...",...}. Without "follow" the driver
   stops at the end of <commands>; with it, it waits for more lines until "quit" (or 20 minutes
   without a new line), so that one process serves a whole test run. Every wait has a timeout. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

static const UINT PBM_GETPOS_ = 0x0408;
static const DWORD IDLE_LIMIT_MS = 20 * 60 * 1000;
static const UINT SEND_TIMEOUT_MS = 2000;

/* ---- JSON output ---- */

static std::string jstr(const std::string &s)
{
    std::string o = "\"";
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        char buf[8];
        if (c == '"' || c == '\\') {
            o += '\\';
            o += (char)c;
        } else if (c < 0x20 || c >= 0x7F) {
            /* Texts are read as 8-bit: each byte is reported as the code point of that value. */
            snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o += (char)c;
        }
    }
    return o + "\"";
}

static std::string jwstr(const WCHAR *s)
{
    std::string o = "\"";
    for (; *s; s++) {
        char buf[8];
        if (*s == '"' || *s == '\\') {
            o += '\\';
            o += (char)*s;
        } else if (*s < 0x20 || *s >= 0x7F) {
            snprintf(buf, sizeof buf, "\\u%04x", (unsigned)*s);
            o += buf;
        } else {
            o += (char)*s;
        }
    }
    return o + "\"";
}

static std::string jnum(long long v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%lld", v);
    return buf;
}

static std::string jbool(bool b) { return b ? "true" : "false"; }

static std::string field(const char *k, const std::string &v) { return std::string(",\"") + k + "\":" + v; }

/* ---- windows ---- */

static std::string className(HWND h)
{
    char buf[256] = "";
    GetClassNameA(h, buf, sizeof buf);
    return buf;
}

/* WM_GETTEXT through SendMessageTimeout: GetWindowTextA does not read another process's edit. */
static bool readText(HWND h, std::string &out)
{
    char buf[1024];
    DWORD_PTR res = 0;
    buf[0] = '\0';
    if (!SendMessageTimeoutA(h, WM_GETTEXT, sizeof buf, (LPARAM)buf, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &res))
        return false;
    buf[sizeof buf - 1] = '\0';
    out = buf;
    return true;
}

static std::string rectFields(HWND h, HWND relativeTo)
{
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(NULL, relativeTo, (POINT *)&r, 2);
    return field("x", jnum(r.left)) + field("y", jnum(r.top)) + field("w", jnum(r.right - r.left)) +
           field("h", jnum(r.bottom - r.top));
}

static HWND findTop(const char *cls, const std::string &caption)
{
    return FindWindowA(cls, caption.c_str());
}

/* A visible top-level window of that class and title other than `except`. */
static HWND waitTop(const char *cls, const std::string &caption, DWORD timeoutMs, HWND except = NULL)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND h = NULL;
        while ((h = FindWindowExA(NULL, h, cls, caption.c_str())) != NULL)
            if (h != except && IsWindowVisible(h))
                return h;
        if (GetTickCount() - start >= timeoutMs)
            return NULL;
        Sleep(50);
    }
}

static const char *g_caption;

/* The dialog a command is about: the one named by "cmd@HWND", else the one with the caption. */
static HWND g_target;

static HWND dialog()
{
    if (g_target != NULL)
        return IsWindow(g_target) ? g_target : NULL;
    return findTop("#32770", g_caption);
}

static HWND child(HWND dlg, int id)
{
    /* The group box shares 1002 with Print Config; GetDlgItem finds the first, the button. */
    return GetDlgItem(dlg, id);
}

static HWND progressBar(HWND dlg) { return FindWindowExA(dlg, NULL, "msctls_progress32", NULL); }

static std::string controlJson(HWND dlg, HWND c)
{
    std::string text;
    bool textOk = readText(c, text);
    return std::string("{\"id\":") + jnum(GetDlgCtrlID(c)) + field("cls", jstr(className(c))) +
           field("text", jstr(text)) + field("text_ok", jbool(textOk)) +
           field("style", jnum((unsigned long)GetWindowLongA(c, GWL_STYLE))) +
           field("exstyle", jnum((unsigned long)GetWindowLongA(c, GWL_EXSTYLE))) +
           field("visible", jbool(IsWindowVisible(c) != 0)) + field("enabled", jbool(IsWindowEnabled(c) != 0)) +
           rectFields(c, dlg) + "}";
}

/* ---- commands ---- */

typedef std::vector<std::string> Args;

static int argInt(const Args &a, size_t i, int def)
{
    return i < a.size() ? (int)strtol(a[i].c_str(), NULL, 0) : def;
}

static std::string argStr(const Args &a, size_t i) { return i < a.size() ? a[i] : std::string(); }

/* Runs one command; returns the extra JSON fields, or sets err. */
static std::string run(const Args &a, std::string &err)
{
    const std::string &cmd = a[0];
    std::string out;

    if (cmd == "sleep") {
        Sleep((DWORD)argInt(a, 1, 0));
        return out;
    }
    if (cmd == "wait_window" || cmd == "wait_gone") {
        /* wait_window CLASS CAPTION TIMEOUT_MS [EXCEPT_HWND]: a visible top-level window of that
           class and title (other than EXCEPT_HWND). */
        std::string cls = argStr(a, 1), cap = argStr(a, 2);
        DWORD timeout = (DWORD)argInt(a, 3, 10000), start = GetTickCount();
        if (cmd == "wait_window") {
            HWND h = waitTop(cls.c_str(), cap, timeout, (HWND)(LONG_PTR)argInt(a, 4, 0));
            if (h == NULL)
                err = "no window \"" + cap + "\"";
            else
                out += field("hwnd", jnum((LONG_PTR)h)) + field("owner", jnum((LONG_PTR)GetWindow(h, GW_OWNER)));
        } else {
            while (findTop(cls.c_str(), cap) != NULL && GetTickCount() - start < timeout)
                Sleep(50);
            if (findTop(cls.c_str(), cap) != NULL)
                err = "window \"" + cap + "\" still there";
        }
        return out + field("ms", jnum(GetTickCount() - start));
    }
    if (cmd == "wait_destroyed") {
        /* wait_destroyed HWND TIMEOUT_MS */
        HWND h = (HWND)(LONG_PTR)argInt(a, 1, 0);
        DWORD timeout = (DWORD)argInt(a, 2, 10000), start = GetTickCount();
        while (IsWindow(h) && GetTickCount() - start < timeout)
            Sleep(50);
        if (IsWindow(h))
            err = "window still there";
        return field("ms", jnum(GetTickCount() - start));
    }
    if (cmd == "windows") {
        /* windows CLASS CAPTION: how many top-level windows of that class and title exist. */
        int n = 0;
        HWND h = NULL;
        while ((h = FindWindowExA(NULL, h, argStr(a, 1).c_str(), argStr(a, 2).c_str())) != NULL)
            n++;
        return field("count", jnum(n));
    }
    if (cmd == "box") {
        /* box CAPTION: the ownerless message box's text, owner and buttons. */
        HWND h = findTop("#32770", argStr(a, 1));
        if (h == NULL) {
            err = "no box";
            return out;
        }
        std::string text;
        HWND st = GetDlgItem(h, 0xFFFF);
        if (st != NULL)
            readText(st, text);
        out += field("text", jstr(text)) + field("has_text", jbool(st != NULL)) +
               field("owner", jnum((LONG_PTR)GetWindow(h, GW_OWNER))) + field("buttons", "[");
        bool first = true;
        for (HWND c = GetWindow(h, GW_CHILD); c != NULL; c = GetWindow(c, GW_HWNDNEXT)) {
            if (className(c) != "Button")
                continue;
            std::string t;
            readText(c, t);
            out += (first ? "" : ",") + std::string("{\"id\":") + jnum(GetDlgCtrlID(c)) + field("text", jstr(t)) + "}";
            first = false;
        }
        return out + "]";
    }
    if (cmd == "box_ok") {
        /* box_ok CAPTION: presses the box's OK button (WM_COMMAND IDOK, as "click" below). */
        HWND h = findTop("#32770", argStr(a, 1));
        HWND ok = h != NULL ? GetDlgItem(h, IDOK) : NULL;
        if (ok == NULL || !IsWindowEnabled(ok) || !IsWindowVisible(ok))
            err = "no box or no OK button to press";
        else
            PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)ok);
        return out;
    }

    HWND dlg = dialog();
    if (dlg == NULL) {
        err = "no dialog";
        return out;
    }
    if (cmd == "dialog") {
        std::string text;
        readText(dlg, text);
        RECT cr;
        GetClientRect(dlg, &cr);
        return field("hwnd", jnum((LONG_PTR)dlg)) + field("text", jstr(text)) +
               field("style", jnum((unsigned long)GetWindowLongA(dlg, GWL_STYLE))) +
               field("exstyle", jnum((unsigned long)GetWindowLongA(dlg, GWL_EXSTYLE))) +
               field("owner", jnum((LONG_PTR)GetWindow(dlg, GW_OWNER))) +
               field("client_w", jnum(cr.right)) + field("client_h", jnum(cr.bottom)) +
               field("enabled", jbool(IsWindowEnabled(dlg) != 0)) + field("visible", jbool(IsWindowVisible(dlg) != 0));
    }
    if (cmd == "controls") {
        /* The children in Z order, which for a dialog is the template's order (the tab order). */
        out = field("controls", "[");
        bool first = true;
        for (HWND c = GetWindow(dlg, GW_CHILD); c != NULL; c = GetWindow(c, GW_HWNDNEXT)) {
            out += (first ? "" : ",") + controlJson(dlg, c);
            first = false;
        }
        return out + "]";
    }
    if (cmd == "control") {
        HWND c = child(dlg, argInt(a, 1, 0));
        if (c == NULL)
            err = "no control";
        else
            out = field("control", controlJson(dlg, c));
        return out;
    }
    if (cmd == "combo") {
        /* The wide CB_GETLBTEXT: the 8-bit one returns UTF-16 across processes in Wine 8. */
        HWND c = child(dlg, 1004);
        DWORD_PTR n = 0, sel = 0;
        if (c == NULL || !SendMessageTimeoutW(c, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &n) ||
            !SendMessageTimeoutW(c, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &sel)) {
            err = "combo box does not answer";
            return out;
        }
        out = field("count", jnum((LONG_PTR)n)) + field("cursel", jnum((int)(LONG_PTR)sel)) + field("items", "[");
        for (int i = 0; i < (int)(LONG_PTR)n; i++) {
            WCHAR buf[1024];
            DWORD_PTR len = 0;
            buf[0] = 0;
            if (!SendMessageTimeoutW(c, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &len) ||
                (int)(LONG_PTR)len < 0 || len >= 1024) {
                err = "item length";
                return out + "]";
            }
            SendMessageTimeoutW(c, CB_GETLBTEXT, i, (LPARAM)buf, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &len);
            buf[1023] = 0;
            out += (i ? "," : "") + jwstr(buf);
        }
        return out + "]";
    }
    if (cmd == "select") {
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutA(child(dlg, 1004), CB_SETCURSEL, argInt(a, 1, -1), 0, SMTO_ABORTIFHUNG,
                                 SEND_TIMEOUT_MS, &r))
            err = "combo box does not answer";
        return field("result", jnum((int)(LONG_PTR)r));
    }
    if (cmd == "settext") {
        /* settext ID TEXT */
        std::string t = argStr(a, 2);
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutA(child(dlg, argInt(a, 1, 0)), WM_SETTEXT, 0, (LPARAM)t.c_str(), SMTO_ABORTIFHUNG,
                                 SEND_TIMEOUT_MS, &r))
            err = "no answer";
        return out;
    }
    if (cmd == "gettext") {
        /* gettext ID TIMEOUT_MS: one WM_GETTEXT and how long the answer took. */
        HWND c = argInt(a, 1, 0) ? child(dlg, argInt(a, 1, 0)) : dlg;
        char buf[512] = "";
        DWORD_PTR r = 0;
        DWORD start = GetTickCount();
        BOOL ok = SendMessageTimeoutA(c, WM_GETTEXT, sizeof buf, (LPARAM)buf, SMTO_ABORTIFHUNG,
                                      (UINT)argInt(a, 2, 1000), &r);
        buf[sizeof buf - 1] = '\0';
        return field("answered", jbool(ok != 0)) + field("ms", jnum(GetTickCount() - start)) + field("text", jstr(buf));
    }
    if (cmd == "command") {
        /* command ID: posts WM_COMMAND(ID, BN_CLICKED) to the dialog, as the button would. */
        int id = argInt(a, 1, 0);
        PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)child(dlg, id));
        return out;
    }
    if (cmd == "click") {
        /* click ID: what a click on an enabled, visible button leads to, WM_COMMAND(ID,
           BN_CLICKED) posted to the dialog; refused for a button a user could not click. Not
           BM_CLICK: Wine turns it into a mouse-down and mouse-up pair, and that click was now
           and then lost when it came right after a message box had closed. */
        int id = argInt(a, 1, 0);
        HWND c = child(dlg, id);
        RECT r;
        if (c == NULL || !GetClientRect(c, &r))
            err = "no control";
        else if (!IsWindowEnabled(c) || !IsWindowVisible(c) || r.right <= 0 || r.bottom <= 0)
            err = "the button is disabled, hidden or has no area";
        else
            PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)c);
        return out;
    }
    if (cmd == "close") {
        PostMessageA(dlg, WM_CLOSE, 0, 0);
        return out;
    }
    if (cmd == "progress") {
        HWND p = progressBar(dlg);
        DWORD_PTR pos = 0;
        if (p == NULL || !SendMessageTimeoutA(p, PBM_GETPOS_, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &pos)) {
            err = "no progress bar or no answer";
            return out;
        }
        RECT screen;
        GetWindowRect(p, &screen);
        /* Screen position too, to find the bar in a screenshot of the display. */
        return field("pos", jnum((int)(LONG_PTR)pos)) + rectFields(p, dlg) +
               field("sx", jnum(screen.left)) + field("sy", jnum(screen.top)) +
               field("visible", jbool(IsWindowVisible(p) != 0)) +
               field("style", jnum((unsigned long)GetWindowLongA(p, GWL_STYLE)));
    }
    if (cmd == "face") {
        /* The handle is valid only inside the program; whether there is one is what counts. */
        DWORD_PTR img = 0;
        if (!SendMessageTimeoutA(child(dlg, 1007), STM_GETIMAGE, IMAGE_BITMAP, 0, SMTO_ABORTIFHUNG,
                                 SEND_TIMEOUT_MS, &img))
            err = "no answer";
        return field("bitmap", jbool(img != 0));
    }
    if (cmd == "focus") {
        GUITHREADINFO gti;
        memset(&gti, 0, sizeof gti);
        gti.cbSize = sizeof gti;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(dlg, NULL), &gti)) {
            err = "GetGUIThreadInfo failed";
            return out;
        }
        HWND f = gti.hwndFocus;
        return field("id", jnum(f ? GetDlgCtrlID(f) : 0)) + field("cls", jstr(f ? className(f) : "")) +
               field("is_child", jbool(f != NULL && GetParent(f) == dlg)) +
               field("active_is_dialog", jbool(gti.hwndActive == dlg));
    }
    err = "unknown command " + cmd;
    return out;
}

/* ---- the command file ---- */

static Args split(const std::string &line)
{
    Args a(1);
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (c == '\t') {
            a.push_back(std::string());
        } else if (c == '\\' && i + 1 < line.size()) {
            char n = line[++i];
            a.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        } else if (c != '\r') {
            a.back() += c;
        }
    }
    return a;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: uidriver.exe <commands> <results> <caption> [follow]\n");
        return 2;
    }
    g_caption = argv[3];
    bool follow = argc > 4 && strcmp(argv[4], "follow") == 0;

    /* Per-monitor DPI aware, so that Wine hands us window rects in the program's own pixels
       instead of mapping them to this process's DPI. */
    typedef BOOL(WINAPI * SetContext)(HANDLE);
    SetContext setContext =
        (SetContext)(void (*)(void))GetProcAddress(GetModuleHandleA("user32.dll"), "SetProcessDpiAwarenessContext");
    if (setContext == NULL || !setContext((HANDLE)(LONG_PTR)-3))
        SetProcessDPIAware();
    HANDLE in = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, 0, NULL);
    HANDLE out = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             CREATE_ALWAYS, 0, NULL);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
        return 2;
    }

    std::string pending;
    DWORD lastInput = GetTickCount();
    long seq = 0;
    for (;;) {
        size_t nl = pending.find('\n');
        if (nl == std::string::npos) {
            char buf[4096];
            DWORD got = 0;
            if (!ReadFile(in, buf, sizeof buf, &got, NULL))
                return 3;
            if (got > 0) {
                pending.append(buf, got);
                lastInput = GetTickCount();
                continue;
            }
            if (!follow || GetTickCount() - lastInput > IDLE_LIMIT_MS)
                break;
            Sleep(20);
            continue;
        }
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.empty())
            continue;
        Args a = split(line);
        if (a[0] == "quit")
            break;
        size_t at = a[0].find('@');
        g_target = at == std::string::npos ? NULL : (HWND)(LONG_PTR)strtol(a[0].c_str() + at + 1, NULL, 0);
        if (at != std::string::npos)
            a[0].erase(at);
        std::string err;
        std::string fields = run(a, err);
        std::string rec = "{\"seq\":" + jnum(++seq) + field("cmd", jstr(a[0])) + field("ok", jbool(err.empty())) +
                          field("err", jstr(err)) + fields + "}\n";
        DWORD written = 0;
        WriteFile(out, rec.data(), (DWORD)rec.size(), &written, NULL);
    }
    CloseHandle(out);
    CloseHandle(in);
    return 0;
}
