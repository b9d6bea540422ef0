/* The Win32 stand-in: each call does what the program relies on it for, takes its result from
   the scripted state and records itself in stub::s.calls. */
#include "win32_stub.h"

#include <commctrl.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace stub {

HWND const dialog = (HWND)(uintptr_t)0x100;
HWND const bar = (HWND)(uintptr_t)0x200;
HINSTANCE const instance = (HINSTANCE)(uintptr_t)0x400000;

State s;

static const uintptr_t controlBase = 0x10000;

HWND controlHandle(int id)
{
    return (HWND)(controlBase + (uintptr_t)id);
}

static int controlId(HWND h)
{
    uintptr_t v = (uintptr_t)h;
    if (v > controlBase && v < controlBase + 0x10000)
        return (int)(v - controlBase);
    return -1;
}

static std::string name(HWND h)
{
    if (h == nullptr)
        return "null";
    if (h == dialog)
        return "dlg";
    if (h == bar)
        return "bar";
    int id = controlId(h);
    if (id >= 0)
        return std::to_string(id);
    return "hwnd?";
}

static void log(const std::string &call)
{
    s.calls.push_back(call);
}

void reset()
{
    for (void *p : s.liveAllocs)
        free(p);
    s = State();
    static const int ids[] = {1002, 1001, 1000, 1003, 1007, 1020, 1006, 1021, 1004};
    for (int id : ids)
        s.controls[id] = Control();
    s.controls[1003].zeroSize = true;
    s.firmware.assign({0x1b, '%', '-', '1', '2', '3', '4', '5', 'X', '\n', 0x00, 0xFF, 0x80});
}

std::vector<std::string> callsNamed(const std::vector<std::string> &names)
{
    std::vector<std::string> out;
    for (const std::string &c : s.calls) {
        std::string n = c.substr(0, c.find('('));
        for (const std::string &want : names)
            if (n == want)
                out.push_back(c);
    }
    return out;
}

Control &control(int id)
{
    return s.controls[id];
}

void fail(const std::string &call, DWORD error)
{
    Outcome o;
    o.fail = true;
    o.setsError = true;
    o.error = error;
    s.outcomes[call] = o;
}

void leavesError(const std::string &call, DWORD error)
{
    Outcome o;
    o.setsError = true;
    o.error = error;
    s.outcomes[call] = o;
}

uint32_t ipv4(int a, int b, int c, int d)
{
    /* The bytes in network order, as they lie in memory. */
    uint8_t bytes[4] = {(uint8_t)a, (uint8_t)b, (uint8_t)c, (uint8_t)d};
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

DWORD enumPrintersNeeded()
{
    size_t needed = 0;
    for (const std::string &n : s.printerNames) {
        PrinterDetails d = s.printerDetails.count(n) ? s.printerDetails[n] : PrinterDetails();
        std::string description = n + "," + d.driver + "," + d.location;
        needed += sizeof(PRINTER_INFO_1A) + description.size() + 1 + n.size() + 1 + d.comment.size() + 1;
    }
    return (DWORD)needed;
}

void post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG m = {};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    s.queue.push_back(m);
}

void click(int id)
{
    /* The button-up of a click; the button reports BN_CLICKED on it. */
    post(controlHandle(id), WM_LBUTTONUP);
}

/* Applies the scripted outcome of a call: true when it is to fail. Socket calls and the others
   set the one last error of the thread. */
static bool scripted(const char *call, bool socketCall = false)
{
    (void)socketCall;
    auto it = s.outcomes.find(call);
    if (it == s.outcomes.end())
        return false;
    if (it->second.setsError)
        s.lastError = it->second.error;
    return it->second.fail;
}

static LRESULT controlMessage(int id, UINT msg, WPARAM wParam, LPARAM lParam, const char *via)
{
    auto it = s.controls.find(id);
    std::string who = std::string(via) + "(" + std::to_string(id) + ",";
    if (it == s.controls.end()) {
        log(who + "no such control)");
        return 0;
    }
    Control &c = it->second;
    switch (msg) {
    case WM_SETTEXT:
        c.text = (const char *)lParam;
        log(who + "WM_SETTEXT," + c.text + ")");
        return TRUE;
    case WM_GETTEXT: {
        log(who + "WM_GETTEXT," + std::to_string(wParam) + ")");
        if (wParam == 0)
            return 0;
        size_t n = c.text.size();
        if (n > wParam - 1)
            n = wParam - 1;
        memcpy((char *)lParam, c.text.data(), n);
        ((char *)lParam)[n] = '\0';
        return (LRESULT)n;
    }
    case CB_ADDSTRING:
        c.items.push_back((const char *)lParam);
        log(who + "CB_ADDSTRING," + c.items.back() + ")");
        return (LRESULT)c.items.size() - 1;
    case STM_SETIMAGE:
        c.image = lParam;
        log(who + "STM_SETIMAGE," + std::to_string(wParam) + "," + std::to_string(lParam) + ")");
        return 0;
    }
    log(who + std::to_string(msg) + ")");
    return 0;
}

/* How the message in hand reached the control, for the call log. */
static const char *via = "SendMessageA";

/* A control's own window procedure. A button answers BM_CLICK as a mouse click: the mouse-down
   takes the focus, and the mouse-up reports BN_CLICKED to the dialog when the point lies in the
   button, which for a button of no size only Windows grants. */
static LRESULT ownControlProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    int id = controlId(hWnd);
    if (msg == BM_CLICK) {
        log("BM_CLICK(" + std::to_string(id) + ")");
        SetFocus(hWnd);
        if (!s.controls[id].zeroSize || s.zeroSizeButtonsClick)
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)hWnd);
        return 0;
    }
    return controlMessage(id, msg, wParam, lParam, via);
}

static LRESULT sendVia(const char *how, int id, UINT msg, WPARAM wParam, LPARAM lParam)
{
    HWND h = controlHandle(id);
    WNDPROC proc = s.controls[id].proc ? s.controls[id].proc : ownControlProc;
    const char *was = via;
    via = how;
    LRESULT r = proc(h, msg, wParam, lParam);
    via = was;
    return r;
}

LRESULT sendToControl(int id, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return sendVia("SendMessageA", id, msg, wParam, lParam);
}

/* A queued message reaching its window: the dialog's go to its procedure; a click reaches a
   control only when input can (control and dialog enabled, control visible with an area). */
static LRESULT deliver(const MSG &m)
{
    int id = controlId(m.hwnd);
    if (m.hwnd == dialog && s.dialogProc)
        return s.dialogProc(m.hwnd, m.message, m.wParam, m.lParam);
    if (id >= 0 && m.message == WM_LBUTTONUP && s.controls.count(id)) {
        const Control &c = s.controls[id];
        if (!s.dialogEnabled || !c.enabled || !c.visible || c.zeroSize) {
            log("click lost(" + std::to_string(id) + ")");
            return 0;
        }
        log("click(" + std::to_string(id) + ")");
        return SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)m.hwnd);
    }
    return 0;
}

} // namespace stub

using namespace stub;

/* USER32 */

INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    log("DialogBoxParamA(" + std::to_string((uintptr_t)lpTemplateName) + "," +
        (hInstance == instance ? "inst" : "?") + "," + name(hWndParent) + "," +
        std::to_string(dwInitParam) + ")");
    s.dialogProc = lpDialogFunc;
    if (s.onDialogBox)
        s.onDialogBox(lpDialogFunc);
    return s.endDialogResult;
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult)
{
    log("EndDialog(" + name(hDlg) + "," + std::to_string(nResult) + ")");
    s.dialogEnded = true;
    s.endDialogResult = nResult;
    return TRUE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    if (hDlg != dialog || s.controls.find(nIDDlgItem) == s.controls.end())
        return nullptr;
    return controlHandle(nIDDlgItem);
}

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (hDlg != dialog) {
        log("SendDlgItemMessageA(not the dialog)");
        return 0;
    }
    if (s.controls.find(nIDDlgItem) == s.controls.end())
        return controlMessage(nIDDlgItem, Msg, wParam, lParam, "SendDlgItemMessageA");
    /* The message goes to the control's current window procedure, a subclass included. */
    return sendVia("SendDlgItemMessageA", nIDDlgItem, Msg, wParam, lParam);
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (controlId(hWnd) >= 0)
        return sendToControl(controlId(hWnd), Msg, wParam, lParam);
    char buf[96];
    snprintf(buf, sizeof buf, "SendMessageA(%s,0x%04x,%ld,%ld)", name(hWnd).c_str(), Msg,
             (long)(intptr_t)wParam, (long)lParam);
    log(buf);
    if (hWnd == bar)
        s.barMessages.push_back(Sent{hWnd, Msg, wParam, lParam});
    if (hWnd == dialog && s.dialogProc)
        return s.dialogProc(hWnd, Msg, wParam, lParam);
    return 0;
}

HWND SetFocus(HWND hWnd)
{
    log("SetFocus(" + name(hWnd) + ")");
    HWND was = s.focus;
    s.focus = hWnd;
    return was;
}

LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    log("SetWindowLongPtrA(" + name(hWnd) + "," + std::to_string(nIndex) + ")");
    int id = controlId(hWnd);
    if (id < 0 || nIndex != GWLP_WNDPROC || s.controls.find(id) == s.controls.end())
        return 0;
    Control &c = s.controls[id];
    WNDPROC was = c.proc ? c.proc : ownControlProc;
    c.proc = (WNDPROC)dwNewLong;
    return (LONG_PTR)was;
}

LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    log("EnableWindow(" + name(hWnd) + "," + std::to_string(bEnable ? 1 : 0) + ")");
    int id = controlId(hWnd);
    if (id < 0)
        return FALSE;
    bool was = s.controls[id].enabled;
    s.controls[id].enabled = bEnable != 0;
    return was ? FALSE : TRUE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    log("ShowWindow(" + name(hWnd) + "," + std::to_string(nCmdShow) + ")");
    int id = controlId(hWnd);
    if (id < 0)
        return FALSE;
    bool was = s.controls[id].visible;
    s.controls[id].visible = nCmdShow != SW_HIDE;
    return was;
}

BOOL DestroyWindow(HWND hWnd)
{
    log("DestroyWindow(" + name(hWnd) + ")");
    /* Destroying a window sends it WM_DESTROY. */
    if (hWnd == dialog && s.dialogProc)
        s.dialogProc(dialog, WM_DESTROY, 0, 0);
    return TRUE;
}

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert)
{
    log("GetSystemMenu(" + name(hWnd) + "," + std::to_string(bRevert) + ")");
    return (HMENU)(uintptr_t)0x800;
}

BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags)
{
    char buf[64];
    snprintf(buf, sizeof buf, "DeleteMenu(%s,%u,0x%x)",
             hMenu == (HMENU)(uintptr_t)0x800 ? "sysmenu" : "?", uPosition, uFlags);
    log(buf);
    return TRUE;
}

DWORD SetClassLongA(HWND hWnd, int nIndex, LONG dwNewLong)
{
    log("SetClassLongA(" + name(hWnd) + "," + std::to_string(nIndex) + "," +
        std::to_string(dwNewLong) + ")");
    return 0;
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName)
{
    log("LoadIconA(" + std::string(hInstance ? "inst" : "null") + "," +
        std::to_string((uintptr_t)lpIconName) + ")");
    return (HICON)(0x90000 + (uintptr_t)lpIconName);
}

HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName)
{
    log("LoadBitmapA(" + std::string(hInstance == instance ? "inst" : "?") + "," +
        std::to_string((uintptr_t)lpBitmapName) + ")");
    return (HBITMAP)(0xA0000 + (uintptr_t)lpBitmapName);
}

/* The box runs its own modal loop until it is closed: what is queued meanwhile reaches its
   windows before MessageBoxA returns. A box with an owner disables the owner for that time (so
   no click reaches the dialog); a box without one disables nothing. */
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    Box b{hWnd, lpText, lpCaption, uType};
    s.boxes.push_back(b);
    log("MessageBoxA(" + b.caption + ")");
    bool wasEnabled = s.dialogEnabled;
    if (hWnd == dialog)
        s.dialogEnabled = false;
    if (s.onMessageBox)
        s.onMessageBox(b);
    while (!s.queue.empty()) {
        MSG m = s.queue.front();
        s.queue.pop_front();
        char buf[64];
        snprintf(buf, sizeof buf, "box loop(0x%04x)", m.message);
        log(buf);
        deliver(m);
    }
    s.dialogEnabled = wasEnabled;
    return IDOK;
}

/* The system's formatter: only the conversions it has (c, d, i, s, u, x, X, with the flags -, #
   and 0, a width, a precision, and h or l before the type), no floating point, no %n, no %p,
   no "*" widths; it writes at most 1,024 bytes, the terminating zero included. A conversion it
   lacks is recorded in stub::s.unsupportedFormats and shows as <unsupported %...> in the text. */
int wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string out;
    for (const char *p = format; *p != '\0'; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char *start = p++;
        if (*p == '%') {
            out += '%';
            continue;
        }
        std::string flags;
        while (*p == '-' || *p == '#' || *p == '0')
            flags += *p++;
        int width = 0, precision = -1;
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        if (*p == '.') {
            p++;
            precision = 0;
            while (*p >= '0' && *p <= '9')
                precision = precision * 10 + (*p++ - '0');
        }
        char size = 0;
        if (*p == 'h' || *p == 'l')
            size = *p++;
        char type = *p;
        std::string conversion = "%" + flags + std::to_string(width) + (precision >= 0 ? "." + std::to_string(precision) : "");
        char buf[1100];
        buf[0] = '\0';
        bool known = true;
        if (type == 'd' || type == 'i') {
            int v = va_arg(ap, int);
            snprintf(buf, sizeof buf, (conversion + "d").c_str(), size == 'h' ? (int)(short)v : v);
        } else if (type == 'u' || type == 'x' || type == 'X') {
            unsigned v = va_arg(ap, unsigned);
            snprintf(buf, sizeof buf, (conversion + type).c_str(), size == 'h' ? (unsigned)(unsigned short)v : v);
        } else if (type == 'c' && size != 'l') {
            snprintf(buf, sizeof buf, ("%" + flags + std::to_string(width) + "c").c_str(), va_arg(ap, int));
        } else if (type == 's' && size != 'l') {
            const char *str = va_arg(ap, const char *);
            std::string text = str ? str : "(null)";
            if (precision >= 0 && text.size() > (size_t)precision)
                text.resize((size_t)precision);
            std::string pad(text.size() < (size_t)width ? (size_t)width - text.size() : 0, ' ');
            out += flags.find('-') != std::string::npos ? text + pad : pad + text;
        } else {
            /* Wide (%S, %ls, %lc), floating point, %n, %p, %o, "*" widths, 64-bit sizes... */
            known = false;
        }
        if (!known) {
            std::string conv(start, (size_t)(p - start) + (type != '\0' ? 1 : 0));
            s.unsupportedFormats.push_back(conv);
            out += "<unsupported " + conv + ">";
            if (type == '\0')
                break;
            continue;
        }
        out += buf;
    }
    va_end(ap);
    if (out.size() > 1023)
        out.resize(1023);
    memcpy(buffer, out.c_str(), out.size() + 1);
    return (int)out.size();
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    log("PeekMessageA(" + name(hWnd) + "," + std::to_string(wMsgFilterMin) + "," +
        std::to_string(wMsgFilterMax) + "," + std::to_string(wRemoveMsg) + ")");
    if (s.queue.empty())
        return FALSE;
    *lpMsg = s.queue.front();
    if (wRemoveMsg & PM_REMOVE)
        s.queue.pop_front();
    return TRUE;
}

BOOL TranslateMessage(const MSG *lpMsg)
{
    char buf[64];
    snprintf(buf, sizeof buf, "TranslateMessage(0x%04x)", lpMsg->message);
    log(buf);
    return FALSE;
}

LRESULT DispatchMessageA(const MSG *lpMsg)
{
    char buf[64];
    snprintf(buf, sizeof buf, "DispatchMessageA(0x%04x)", lpMsg->message);
    log(buf);
    return deliver(*lpMsg);
}

HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam)
{
    (void)lpParam;
    s.created = State::Created{dwExStyle, lpClassName ? lpClassName : "", lpWindowName == nullptr,
                               dwStyle, X, Y, nWidth, nHeight, hWndParent, hMenu, hInstance};
    log("CreateWindowExA(" + s.created.className + ")");
    if (scripted("CreateWindowExA"))
        return nullptr;
    return bar;
}

HDC GetDC(HWND hWnd)
{
    log("GetDC(" + name(hWnd) + ")");
    if (s.dpi < 0)
        return nullptr;
    return (HDC)(uintptr_t)0x700;
}

int ReleaseDC(HWND hWnd, HDC hDC)
{
    log("ReleaseDC(" + name(hWnd) + "," + (hDC == (HDC)(uintptr_t)0x700 ? "screen" : "?") + ")");
    return 1;
}

/* GDI32 */

int GetDeviceCaps(HDC hdc, int index)
{
    log("GetDeviceCaps(" + std::string(hdc == (HDC)(uintptr_t)0x700 ? "screen" : "?") + "," +
        std::to_string(index) + ")");
    return index == LOGPIXELSX ? s.dpi : 0;
}

/* COMCTL32 */

void InitCommonControls()
{
    log("InitCommonControls()");
}

/* KERNEL32 */

static const BYTE emptyResource[1] = {0};

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType)
{
    log("FindResourceA(" + std::string(hModule == instance ? "inst" : "?") + "," +
        std::to_string((uintptr_t)lpName) + "," + lpType + ")");
    if (scripted("FindResourceA"))
        return nullptr;
    return (HRSRC)(uintptr_t)0x500;
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo)
{
    log("LoadResource(" + std::string(hModule == instance ? "inst" : "?") + ")");
    if (hResInfo == nullptr || scripted("LoadResource"))
        return nullptr;
    return (HGLOBAL)(uintptr_t)0x600;
}

LPVOID LockResource(HGLOBAL hResData)
{
    log("LockResource()");
    if (hResData == nullptr || scripted("LockResource"))
        return nullptr;
    return s.firmware.empty() ? (LPVOID)emptyResource : (LPVOID)s.firmware.data();
}

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo)
{
    (void)hModule;
    log("SizeofResource()");
    return hResInfo ? (DWORD)s.firmware.size() : 0;
}

DWORD GetLastError()
{
    log("GetLastError()");
    return s.lastError;
}

void SetLastError(DWORD dwErrCode)
{
    s.lastError = dwErrCode;
}

/* What the system's FormatMessageA does with its flags: the text comes from the system's table
   only with FORMAT_MESSAGE_FROM_SYSTEM; with FORMAT_MESSAGE_ALLOCATE_BUFFER lpBuffer receives a
   pointer to a LocalAlloc'd copy (LocalFree releases it), otherwise the text goes into lpBuffer's
   nSize bytes or the call fails with 122; the low byte (FORMAT_MESSAGE_MAX_WIDTH_MASK) 0 keeps
   the text's line breaks, 0xFF turns them into spaces; texts exist in the user's, the system's
   and US English only. */
DWORD FormatMessageA(DWORD dwFlags, const void *lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, void *Arguments)
{
    log("FormatMessageA(" + std::to_string(dwMessageId) + ")");
    s.formatFlags = dwFlags;
    s.formatLanguage = dwLanguageId;
    s.formatGotArguments = Arguments != nullptr;
    std::string t;
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        t = lpSource ? (const char *)lpSource : "";
    } else if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        /* A module's message table: this program has none. */
        s.lastError = (dwFlags & FORMAT_MESSAGE_FROM_HMODULE) ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_INVALID_PARAMETER;
        return 0;
    } else {
        if (dwLanguageId != 0 && dwLanguageId != LANG_USER_DEFAULT && dwLanguageId != 0x0800 &&
            dwLanguageId != 0x0409) {
            s.lastError = ERROR_RESOURCE_LANG_NOT_FOUND;
            return 0;
        }
        auto it = s.systemTexts.find(dwMessageId);
        if (it == s.systemTexts.end()) {
            s.lastError = ERROR_MR_MID_NOT_FOUND;
            return 0;
        }
        t = it->second;
    }
    /* Without FORMAT_MESSAGE_IGNORE_INSERTS an insert sequence would be filled from the
       argument list, which the program never passes: the real call would read garbage. */
    size_t at = t.find("%1");
    if (!(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) && at != std::string::npos) {
        s.insertsReadWithoutArguments = true;
        t.replace(at, 2, "<garbage>");
    }
    DWORD width = dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    if (width == FORMAT_MESSAGE_MAX_WIDTH_MASK) {
        for (size_t nl; (nl = t.find("\r\n")) != std::string::npos;)
            t.replace(nl, 2, " ");
    } else if (width != 0) {
        t += "<line width " + std::to_string(width) + " not modelled>";
    }
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        size_t room = t.size() + 1 > nSize ? t.size() + 1 : nSize;
        char *text = (char *)malloc(room);
        memcpy(text, t.c_str(), t.size() + 1);
        s.liveTexts.insert(text);
        *(char **)lpBuffer = text;
    } else {
        if (lpBuffer == nullptr || nSize < t.size() + 1) {
            s.lastError = ERROR_INSUFFICIENT_BUFFER;
            return 0;
        }
        memcpy(lpBuffer, t.c_str(), t.size() + 1);
    }
    return (DWORD)t.size();
}

HLOCAL LocalAlloc(UINT uFlags, size_t uBytes)
{
    log("LocalAlloc(" + std::to_string(uFlags) + "," + std::to_string(uBytes) + ")");
    if (scripted("LocalAlloc"))
        return nullptr;
    void *p = malloc(uBytes ? uBytes : 1);
    s.liveAllocs.insert(p);
    return p;
}

HLOCAL LocalFree(HLOCAL hMem)
{
    if (s.liveAllocs.erase(hMem)) {
        log("LocalFree(block)");
        free(hMem);
        return nullptr;
    }
    if (s.liveTexts.erase(hMem)) {
        log("LocalFree(text)");
        free(hMem);
        return nullptr;
    }
    log(hMem ? "LocalFree(unknown)" : "LocalFree(null)");
    return hMem;
}

void Sleep(DWORD dwMilliseconds)
{
    log("Sleep(" + std::to_string(dwMilliseconds) + ")");
    s.sleeps.push_back(dwMilliseconds);
    if (s.onSleep)
        s.onSleep();
}

/* WINSPOOL */

static HANDLE const printerHandle = (HANDLE)(uintptr_t)0x300;

BOOL EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                   LPDWORD pcbNeeded, LPDWORD pcReturned)
{
    log("EnumPrintersA(" + std::to_string(Flags) + "," + (Name ? Name : "null") + "," +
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
    State::Write w = {cbBuf, false, 0};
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
    *pcWritten = n;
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
    DWORD needed = (DWORD)(sizeof(DRIVER_INFO_8A) + s.driverName.size() + 1);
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
    DRIVER_INFO_8A *info = (DRIVER_INFO_8A *)pDriverInfo;
    memset(info, 0, sizeof *info);
    char *name = (char *)pDriverInfo + sizeof *info;
    memcpy(name, s.driverName.c_str(), s.driverName.size() + 1);
    info->cVersion = 4;
    info->pName = name;
    info->dwPrinterDriverAttributes = s.driverAttributes;
    return TRUE;
}

/* WSOCK32 */

static SOCKET const theSocket = 7;

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData)
{
    log("WSAStartup(" + std::to_string(wVersionRequested) + ")");
    s.wsaVersion = wVersionRequested;
    memset(lpWSAData, 0, sizeof *lpWSAData);
    if (s.wsaStartupResult != 0)
        s.lastError = (DWORD)s.wsaStartupError;
    return s.wsaStartupResult;
}

int WSACleanup()
{
    log("WSACleanup()");
    return 0;
}

int WSAGetLastError()
{
    log("WSAGetLastError()");
    return (int)s.lastError;
}

struct hostent *gethostbyname(const char *hostName)
{
    static struct hostent he;
    static std::vector<uint32_t> addrs;
    static std::vector<char *> list;

    log("gethostbyname(" + std::string(hostName) + ")");
    auto it = s.hosts.find(hostName);
    if (it == s.hosts.end()) {
        s.lastError = (DWORD)s.gethostbynameError;
        return nullptr;
    }
    addrs = it->second;
    list.clear();
    for (uint32_t &a : addrs)
        list.push_back((char *)&a);
    list.push_back(nullptr);
    he.h_name = (char *)it->first.c_str();
    he.h_aliases = nullptr;
    he.h_addrtype = AF_INET;
    he.h_length = 4;
    he.h_addr_list = list.data();
    return &he;
}

SOCKET socket(int af, int type, int protocol)
{
    log("socket(" + std::to_string(af) + "," + std::to_string(type) + "," +
        std::to_string(protocol) + ")");
    if (scripted("socket", true))
        return INVALID_SOCKET;
    return theSocket;
}

int connect(SOCKET sock, const struct sockaddr *addr, int namelen)
{
    const struct sockaddr_in *in = (const struct sockaddr_in *)addr;
    const uint8_t *ip = (const uint8_t *)&in->sin_addr;
    const uint8_t *port = (const uint8_t *)&in->sin_port;
    bool zeroed = true;
    for (char z : in->sin_zero)
        zeroed = zeroed && z == 0;
    char buf[96];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", ip[0], ip[1], ip[2], ip[3],
             (unsigned)(port[0] << 8 | port[1]));
    s.connectedTo = std::string(buf) + (in->sin_family == AF_INET ? "" : " (not AF_INET)") +
                    (zeroed ? "" : " (not zeroed)");
    s.connectLength = namelen;
    log("connect(" + std::string(sock == theSocket ? "s" : "?") + "," + s.connectedTo + ")");
    if (scripted("connect", true))
        return SOCKET_ERROR;
    return 0;
}

int send(SOCKET sock, const char *buf, int len, int flags)
{
    log("send(" + std::string(sock == theSocket ? "s" : "?") + "," + std::to_string(len) + "," +
        std::to_string(flags) + ")");
    int r = len;
    if (!s.sendResults.empty()) {
        r = s.sendResults.front();
        s.sendResults.pop_front();
    }
    if (r == SOCKET_ERROR) {
        s.lastError = (DWORD)s.sendError;
        return SOCKET_ERROR;
    }
    if (r > len)
        r = len;
    if (r > 0)
        s.bytesSent.append(buf, (size_t)r);
    return r;
}

int closesocket(SOCKET sock)
{
    log("closesocket(" + std::string(sock == theSocket ? "s" : "?") + ")");
    return scripted("closesocket", true) ? SOCKET_ERROR : 0;
}

unsigned short htons(unsigned short hostshort)
{
    return (unsigned short)(((hostshort & 0xFF) << 8) | (hostshort >> 8));
}

/* KERNEL32: where DLLs are loaded from. */

static HMODULE const kernel32Module = (HMODULE)(uintptr_t)0x7C800000;

static BOOL SetDefaultDllDirectories(DWORD flags)
{
    char hex[16];
    snprintf(hex, sizeof hex, "%#x", (unsigned)flags);
    log(std::string("SetDefaultDllDirectories(") + hex + ")");
    return scripted("SetDefaultDllDirectories") ? FALSE : TRUE;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName)
{
    log(std::string("GetModuleHandleA(") + (lpModuleName ? lpModuleName : "null") + ")");
    if (lpModuleName == nullptr)
        return instance; /* the program's own module */
    if (strcasecmp(lpModuleName, "kernel32.dll") != 0 || scripted("GetModuleHandleA"))
        return nullptr;
    return kernel32Module;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    log(std::string("GetProcAddress(") + (hModule == kernel32Module ? "kernel32" : "?") + "," + lpProcName + ")");
    if (hModule == kernel32Module && s.hasSetDefaultDllDirectories &&
        strcmp(lpProcName, "SetDefaultDllDirectories") == 0)
        return (FARPROC)(void (*)(void))SetDefaultDllDirectories;
    s.lastError = 127; /* ERROR_PROC_NOT_FOUND */
    return nullptr;
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    log("GetSystemDirectoryA(" + std::to_string(uSize) + ")");
    const std::string &d = s.systemDirectory;
    if (d.size() + 1 > uSize)
        return (UINT)d.size() + 1; /* too small: the size needed, terminator included */
    memcpy(lpBuffer, d.c_str(), d.size() + 1);
    return (UINT)d.size();
}

static HMODULE Load(const std::string &call, LPCSTR lpLibFileName)
{
    log(call);
    if (s.unloadable.count(lpLibFileName)) {
        s.lastError = 126; /* ERROR_MOD_NOT_FOUND */
        return nullptr;
    }
    return (HMODULE)(uintptr_t)0x10000000;
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    return Load(std::string("LoadLibraryA(") + lpLibFileName + ")", lpLibFileName);
}

HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags)
{
    std::string flags = dwFlags == LOAD_WITH_ALTERED_SEARCH_PATH ? "LOAD_WITH_ALTERED_SEARCH_PATH" : std::to_string(dwFlags);
    return Load(std::string("LoadLibraryExA(") + lpLibFileName + "," + (hFile ? "file" : "null") + "," + flags + ")",
                lpLibFileName);
}

/* KERNEL32: how the process was started. */

LPSTR GetCommandLineA()
{
    log("GetCommandLineA()");
    return &s.commandLine[0];
}

void GetStartupInfoA(STARTUPINFOA *lpStartupInfo)
{
    log("GetStartupInfoA()");
    memset(lpStartupInfo, 0, sizeof *lpStartupInfo);
    lpStartupInfo->cb = sizeof *lpStartupInfo;
    lpStartupInfo->dwFlags = s.startupFlags;
    lpStartupInfo->wShowWindow = s.startupShow;
}
