/* The fuzz layer's calls: each picks its answer from the fuzz source, scripts the stand-in with
   it, hands the call on to the stand-in's part for its DLL (renamed standin_<call> by
   standin_hooks.h) and checks the call against the rules of its path. */
#include "answers.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "fixture.h"
#include "flash.h"
#include "win32_stub.h"

/* The stand-in's own parts, as standin_hooks.h renamed them. */
BOOL standin_EnumPrintersA(DWORD, LPSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD);
BOOL standin_OpenPrinterA(LPSTR, HANDLE *, PRINTER_DEFAULTSA *);
BOOL standin_GetPrinterDriverA(HANDLE, LPSTR, DWORD, LPBYTE, DWORD, LPDWORD);
DWORD standin_StartDocPrinterA(HANDLE, DWORD, LPBYTE);
BOOL standin_StartPagePrinter(HANDLE);
BOOL standin_WritePrinter(HANDLE, LPVOID, DWORD, LPDWORD);
BOOL standin_EndPagePrinter(HANDLE);
BOOL standin_EndDocPrinter(HANDLE);
BOOL standin_AbortPrinter(HANDLE);
BOOL standin_ClosePrinter(HANDLE);
struct hostent *standin_gethostbyname(const char *);
SOCKET standin_socket(int, int, int);
int standin_connect(SOCKET, const struct sockaddr *, int);
int standin_send(SOCKET, const char *, int, int);
int standin_closesocket(SOCKET);
DWORD standin_FormatMessageA(DWORD, const void *, DWORD, DWORD, LPSTR, DWORD, void *);
HLOCAL standin_LocalAlloc(UINT, size_t);
int standin_MessageBoxA(HWND, LPCSTR, LPCSTR, UINT);
LRESULT standin_SendDlgItemMessageA(HWND, int, UINT, WPARAM, LPARAM);
HDC standin_GetDC(HWND);
int standin_GetDeviceCaps(HDC, int);

namespace fuzz {

static Source *source;

void use(Source *s)
{
    source = s;
}

uint64_t pick(const char *what, uint64_t lo, uint64_t hi)
{
    return source->pick(what, lo, hi);
}

std::string text(const char *what, size_t max)
{
    return source->text(what, max);
}

std::string cString(const char *what, size_t max)
{
    std::string t = text(what, max);
    size_t zero = t.find('\0');
    return zero == std::string::npos ? t : t.substr(0, zero);
}

uint32_t error(const char *what)
{
    static const uint32_t usual[] = {ERROR_ACCESS_DENIED,       ERROR_INVALID_HANDLE,  ERROR_WRITE_FAULT,
                                     ERROR_DISK_FULL,           1801 /* bad printer name */,
                                     10054 /* WSAECONNRESET */, 10060 /* WSAETIMEDOUT */,
                                     11001 /* WSAHOST_NOT_FOUND */, 0};
    const uint64_t n = sizeof usual / sizeof usual[0];
    uint64_t i = pick(what, 0, n);
    return i < n ? usual[i] : (uint32_t)pick(what, 0, 0xFFFFFFFFu);
}

[[noreturn]] void finding(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    fprintf(stderr, "\nfinding: ");
    vfprintf(stderr, format, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    abort();
}

/* What a delivery put out, and how it ended. */
struct Delivery {
    bool printer;        /* through the spooler, else a socket */
    std::string bytes;   /* what the printer or the socket received, in order */
    bool complete;       /* the spooler ended the document, or every byte went out */
    bool failed;         /* a call failed that ends the path: only the clean-up may follow */
    std::vector<bool> prefixOf; /* by job: the bytes so far are a prefix of it */
};

/* A printer handle as the program holds it, or a socket. The stand-in hands out one handle of
   each; the fuzz layer gives each open its own, as Windows does, so that a handle used after
   its close, or closed twice, shows. */
struct Handle {
    enum State { Open, Connected, DocStarted, PageStarted, PageEnded, DocEnded, Aborted, Closed } state;
    size_t delivery;
    uintptr_t standIn; /* the stand-in's handle the call is handed on with */
};

static std::vector<Delivery> deliveries;
static std::map<uintptr_t, Handle> printerHandles, socketHandles;
static uintptr_t nextHandle;
static std::vector<std::string> jobs;

struct Frame {
    Command command;
    bool told;                /* a box came up, or the face changed */
    long delivery;            /* the last delivery started in this command, or -1 */
    std::vector<uintptr_t> printers, sockets;
};
static std::vector<Frame> frames;
/* The boxes up, innermost last: how many commands were running when each came up. */
struct BoxUp {
    size_t commands;
    bool inConfig; /* it came up inside Print Config */
};
static std::vector<BoxUp> boxesUp;

static const char *stateName(Handle::State s)
{
    static const char *const names[] = {"open", "connected", "document started", "page started",
                                        "page ended", "document ended", "aborted", "closed"};
    return names[s];
}

void begin()
{
    fixture::resetProgram();
    deliveries.clear();
    printerHandles.clear();
    socketHandles.clear();
    jobs.clear();
    frames.clear();
    boxesUp.clear();
    nextHandle = 0x1000;
}

void addJob(const std::string &job)
{
    jobs.push_back(job);
}

/* The delivery's bytes are the whole of a job. */
static bool isAJob(const Delivery &d)
{
    for (size_t i = 0; i < jobs.size(); i++)
        if (d.prefixOf[i] && jobs[i].size() == d.bytes.size())
            return true;
    return false;
}

static std::string shown(const std::string &bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < 48; i++) {
        unsigned char c = (unsigned char)bytes[i];
        char hex[8];
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += (char)c;
        else {
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + (bytes.size() > 48 ? "..." : "");
}

/* Only the new bytes are compared, with the jobs the earlier ones matched. */
static void received(Delivery &d, const std::string &more)
{
    bool any = false;
    for (size_t i = 0; i < jobs.size(); i++) {
        const std::string &j = jobs[i];
        d.prefixOf[i] = d.prefixOf[i] && d.bytes.size() + more.size() <= j.size() &&
                        j.compare(d.bytes.size(), more.size(), more) == 0;
        any = any || d.prefixOf[i];
    }
    d.bytes += more;
    if (!any)
        finding("the %s received %zu bytes that are no prefix of any job: \"%s\"", d.printer ? "printer" : "socket",
                d.bytes.size(), shown(d.bytes).c_str());
}

static void checkAllClosed(const std::vector<uintptr_t> &list, std::map<uintptr_t, Handle> &handles, const char *what)
{
    for (uintptr_t h : list)
        if (handles[h].state != Handle::Closed)
            finding("a %s opened by the command is still %s when it ends", what, stateName(handles[h].state));
}

void beginCommand(Command command)
{
    /* The boxes have no owner: while one is up the person can click what is enabled, and a
       command runs inside the box's loop. Print Config keeps its buttons disabled while its
       boxes are up, so none can start from one of them. */
    if (!boxesUp.empty() && boxesUp.back().inConfig)
        finding("a command starts while a box of Print Config's is up");
    frames.push_back(Frame{command, false, -1, {}, {}});
}

void endCommand()
{
    Frame f = frames.back();
    frames.pop_back();
    checkAllClosed(f.printers, printerHandles, "printer");
    checkAllClosed(f.sockets, socketHandles, "socket");
    if (!f.told && f.command != Direct)
        finding("a command ended without a box or the smiling face: the person is not told its outcome");
}

void deliveryReturned(int result, const std::string &job)
{
    const Frame &f = frames.back();
    if (result != 0 && result != 1)
        finding("a delivery path returned %d", result);
    if (result == 0 && !f.told)
        finding("a delivery failed without a box: the person is not told");
    if (result == 1) {
        if (f.delivery < 0)
            finding("a delivery reported success without opening a printer or a socket");
        const Delivery &d = deliveries[(size_t)f.delivery];
        if (!d.complete || d.bytes != job)
            finding("a delivery reported success with %zu of the job's %zu bytes accepted%s", d.bytes.size(),
                    job.size(), d.complete ? "" : " and the delivery not complete");
    }
}

/* A success shown to the person (the configuration page's box, the smiling face): the command's
   last delivery carried the whole of this job, and the spooler or the socket took all of it. */
static void successShown(Command command, const std::string &job, const char *how)
{
    if (frames.empty() || frames.back().command != command)
        finding("%s outside the command it belongs to", how);
    const Frame &f = frames.back();
    if (f.delivery < 0)
        finding("%s without a delivery", how);
    const Delivery &d = deliveries[(size_t)f.delivery];
    if (!d.complete || d.bytes != job)
        finding("%s after a delivery of %zu of the job's %zu bytes%s", how, d.bytes.size(), job.size(),
                d.complete ? "" : ", not completed");
}

void end()
{
    for (auto &p : printerHandles)
        if (p.second.state != Handle::Closed)
            finding("a printer is left %s", stateName(p.second.state));
    for (auto &p : socketHandles)
        if (p.second.state != Handle::Closed)
            finding("a socket is left %s", stateName(p.second.state));
    if (!stub::s.liveAllocs.empty())
        finding("%zu blocks from LocalAlloc are never freed", stub::s.liveAllocs.size());
    if (!stub::s.liveTexts.empty())
        finding("%zu system texts from FormatMessageA are never freed", stub::s.liveTexts.size());
    if (!stub::s.unsupportedFormats.empty())
        finding("wsprintfA was given %s, which the system's formatter lacks", stub::s.unsupportedFormats[0].c_str());
}

/* A new handle for a delivery that starts now, in the innermost command. */
static uintptr_t opened(std::map<uintptr_t, Handle> &handles, bool printer, uintptr_t standIn)
{
    uintptr_t h = nextHandle++;
    deliveries.push_back(Delivery{printer, "", false, false, std::vector<bool>(jobs.size(), true)});
    handles[h] = Handle{Handle::Open, deliveries.size() - 1, standIn};
    if (!frames.empty()) {
        frames.back().delivery = (long)deliveries.size() - 1;
        (printer ? frames.back().printers : frames.back().sockets).push_back(h);
    }
    return h;
}

/* The handle a call is given: one that is open, else a finding. */
static Handle &live(std::map<uintptr_t, Handle> &handles, uintptr_t h, const char *call)
{
    auto it = handles.find(h);
    if (it == handles.end())
        finding("%s on a handle that was never opened", call);
    if (it->second.state == Handle::Closed)
        finding("%s on a handle already closed", call);
    return it->second;
}

/* The handle must be in one of the states given, and no call of its path may have failed. */
static void expect(Handle &h, const char *call, std::initializer_list<Handle::State> states)
{
    Delivery &d = deliveries[h.delivery];
    if (d.failed)
        finding("%s after a failed call that ends the delivery", call);
    for (Handle::State s : states)
        if (h.state == s)
            return;
    finding("%s when the handle is %s", call, stateName(h.state));
}

/* A call that succeeds, fails with an error, or succeeds and still leaves an error behind, as
   the system's clean-up calls often do. Returns whether it is to fail. */
static bool scriptOutcome(const char *call)
{
    switch (pick(call, 0, 2)) {
    case 1:
        stub::fail(call, error((std::string(call) + ".error").c_str()));
        return true;
    case 2:
        stub::leavesError(call, error((std::string(call) + ".error").c_str()));
        return false;
    default:
        stub::s.outcomes.erase(call);
        return false;
    }
}

} // namespace fuzz

using namespace fuzz;

/* WINSPOOL.DRV */

/* The print server's list: any number of queues, names empty, long, at and past 255
   characters, of any bytes but zero (names are C strings), and whatever driver, location and
   comment their owners gave them. Whether it fits the program's buffer is the stand-in's
   business: too small a buffer fails with ERROR_INSUFFICIENT_BUFFER and the bytes needed. */
BOOL EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned)
{
    stub::s.printerNames.clear();
    stub::s.printerDetails.clear();
    size_t count = (size_t)pick("printers", 0, 64);
    for (size_t i = 0; i < count; i++) {
        std::string name = cString("printer.name", 1024);
        static const size_t lengths[] = {0, 255, 256, 1024};
        size_t length = lengths[pick("printer.name.length", 0, 3)];
        if (length != 0)
            name.resize(length, name.empty() ? 'Q' : name.back());
        stub::s.printerNames.push_back(name);
        if (pick("printer.details", 0, 1))
            stub::s.printerDetails[name] = stub::PrinterDetails(cString("printer.driver", 300),
                                                                cString("printer.location", 300),
                                                                cString("printer.comment", 300));
    }
    if (pick("EnumPrintersA", 0, 1))
        stub::fail("EnumPrintersA", error("EnumPrintersA.error"));
    else
        stub::s.outcomes.erase("EnumPrintersA");
    return standin_EnumPrintersA(Flags, Name, Level, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}

BOOL OpenPrinterA(LPSTR pPrinterName, HANDLE *phPrinter, PRINTER_DEFAULTSA *pDefault)
{
    /* 1801 (no such queue) is the usual failure: the program has its own box for it. */
    bool fails = pick("OpenPrinterA", 0, 2) != 0;
    if (fails)
        stub::fail("OpenPrinterA", pick("OpenPrinterA.usual", 0, 1) ? error("OpenPrinterA.error") : 1801);
    else
        stub::s.outcomes.erase("OpenPrinterA");
    HANDLE standIn = NULL;
    BOOL r = standin_OpenPrinterA(pPrinterName, &standIn, pDefault);
    if (r)
        *phPrinter = (HANDLE)opened(printerHandles, true, (uintptr_t)standIn);
    return r;
}

/* The queue's driver: an answer that needs less room than its record, exactly its record and
   name, or any amount; any attributes; any name; or a failure. Each call answers afresh, as a
   driver changed between two calls would. */
BOOL GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                       LPDWORD pcbNeeded)
{
    Handle &h = live(printerHandles, (uintptr_t)hPrinter, "GetPrinterDriverA");
    expect(h, "GetPrinterDriverA", {Handle::Open, Handle::DocStarted, Handle::PageStarted, Handle::PageEnded});
    switch (pick("driver.needed", 0, 3)) {
    case 1:
        stub::s.driverNeeded = (DWORD)pick("driver.needed.small", 1, sizeof(DRIVER_INFO_8A) - 1);
        break;
    case 2:
        stub::s.driverNeeded = (DWORD)pick("driver.needed.large", sizeof(DRIVER_INFO_8A), 0x30000);
        break;
    case 3:
        stub::s.driverNeeded = (DWORD)pick("driver.needed.any", 1, 0xFFFFFFFFu);
        break;
    default:
        stub::s.driverNeeded = 0;
    }
    /* Less room than the record is an answer to the question of the size only: a call that
       succeeds has filled the whole record. */
    if (pDriverInfo != NULL && stub::s.driverNeeded < sizeof(DRIVER_INFO_8A))
        stub::s.driverNeeded = 0;
    stub::s.driverAttributes = (DWORD)pick("driver.attributes", 0, 0xFFFFFFFFu);
    stub::s.driverName = cString("driver.name", 300);
    if (pick("GetPrinterDriverA", 0, 1))
        stub::fail("GetPrinterDriverA", error("GetPrinterDriverA.error"));
    else
        stub::s.outcomes.erase("GetPrinterDriverA");
    return standin_GetPrinterDriverA((HANDLE)h.standIn, pEnvironment, Level, pDriverInfo, cbBuf, pcbNeeded);
}

DWORD StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo)
{
    Handle &h = live(printerHandles, (uintptr_t)hPrinter, "StartDocPrinterA");
    expect(h, "StartDocPrinterA", {Handle::Open});
    bool fails = scriptOutcome("StartDocPrinterA");
    DWORD r = standin_StartDocPrinterA((HANDLE)h.standIn, Level, pDocInfo);
    if (fails)
        deliveries[h.delivery].failed = true;
    else
        h.state = Handle::DocStarted;
    return r;
}

/* StartPagePrinter, EndPagePrinter and EndDocPrinter: each allowed in one state only. */
static BOOL documentStep(const char *call, HANDLE hPrinter, Handle::State from, Handle::State to,
                         BOOL (*standIn)(HANDLE))
{
    Handle &h = live(printerHandles, (uintptr_t)hPrinter, call);
    expect(h, call, {from});
    Delivery &d = deliveries[h.delivery];
    /* Ending the document has the spooler print it: it must hold the whole job, or the
       printer gets a truncated firmware image. */
    if (to == Handle::DocEnded && !isAJob(d))
        finding("EndDocPrinter after %zu bytes that are not a whole job", d.bytes.size());
    bool fails = scriptOutcome(call);
    BOOL r = standIn((HANDLE)h.standIn);
    if (fails)
        d.failed = true;
    else {
        h.state = to;
        if (to == Handle::DocEnded)
            d.complete = true;
    }
    return r;
}

BOOL StartPagePrinter(HANDLE hPrinter)
{
    return documentStep("StartPagePrinter", hPrinter, Handle::DocStarted, Handle::PageStarted,
                        standin_StartPagePrinter);
}

BOOL EndPagePrinter(HANDLE hPrinter)
{
    return documentStep("EndPagePrinter", hPrinter, Handle::PageStarted, Handle::PageEnded, standin_EndPagePrinter);
}

BOOL EndDocPrinter(HANDLE hPrinter)
{
    return documentStep("EndDocPrinter", hPrinter, Handle::PageEnded, Handle::DocEnded, standin_EndDocPrinter);
}

/* A write takes all it is given, part of it (a port that prints directly), nothing, fails
   after taking part of it or none (a full disk, a printer gone), or says it took more than it
   was given. That last one only a port monitor that misreports can answer; a count between
   what was taken and what was given is not answered, as no program could tell it from the
   truth. */
BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten)
{
    Handle &h = live(printerHandles, (uintptr_t)hPrinter, "WritePrinter");
    expect(h, "WritePrinter", {Handle::PageStarted});
    stub::State::Write w(cbBuf, false, 0, 0);
    switch (pick("WritePrinter", 0, 4)) {
    case 1: /* part of it, or nothing, and no error */
        w.take = (DWORD)pick("WritePrinter.take", 0, cbBuf > 0 ? cbBuf - 1 : 0);
        break;
    case 2: /* fails after taking part of it */
        w.take = (DWORD)pick("WritePrinter.take", 0, cbBuf);
        w.fail = true;
        w.error = error("WritePrinter.error");
        break;
    case 3: /* claims more than it was given */
        w.take = (DWORD)pick("WritePrinter.take", 0, cbBuf);
        w.claims = (DWORD)pick("WritePrinter.claims", (uint64_t)cbBuf + 1, 0xFFFFFFFFu);
        if (cbBuf == 0xFFFFFFFFu)
            w.claims = 0;
        break;
    case 4: /* fails having taken nothing */
        w.take = 0;
        w.fail = true;
        w.error = error("WritePrinter.error");
        break;
    default:
        break;
    }
    stub::s.outcomes.erase("WritePrinter");
    stub::s.writes.clear();
    stub::s.writes.push_back(w);
    size_t before = stub::s.written.size();
    BOOL r = standin_WritePrinter((HANDLE)h.standIn, pBuf, cbBuf, pcWritten);
    Delivery &d = deliveries[h.delivery];
    received(d, stub::s.written.substr(before));
    if (!r || (*pcWritten == 0 && cbBuf > 0) || *pcWritten > cbBuf)
        d.failed = true;
    return r;
}

BOOL AbortPrinter(HANDLE hPrinter)
{
    Handle &h = live(printerHandles, (uintptr_t)hPrinter, "AbortPrinter");
    if (h.state != Handle::DocStarted && h.state != Handle::PageStarted && h.state != Handle::PageEnded)
        finding("AbortPrinter when the handle is %s", stateName(h.state));
    scriptOutcome("AbortPrinter");
    BOOL r = standin_AbortPrinter((HANDLE)h.standIn);
    /* Whether or not the abort succeeds, the document is not to be ended any more. */
    h.state = Handle::Aborted;
    return r;
}

BOOL ClosePrinter(HANDLE hPrinter)
{
    Handle &h = live(printerHandles, (uintptr_t)hPrinter, "ClosePrinter");
    /* Closing a started document without ending or aborting it would have the spooler print
       what it holds. */
    if (h.state == Handle::DocStarted || h.state == Handle::PageStarted || h.state == Handle::PageEnded)
        finding("ClosePrinter with the document %s, neither ended nor aborted", stateName(h.state));
    scriptOutcome("ClosePrinter");
    BOOL r = standin_ClosePrinter((HANDLE)h.standIn);
    h.state = Handle::Closed;
    return r;
}

/* WSOCK32 */

/* The resolver: no such host (with its error), a host without addresses, or one with up to 35
   addresses (Winsock's most) of any value. Windows always gives an address list and 4-byte
   addresses for AF_INET: a null list or another length is not answered. */
struct hostent *gethostbyname(const char *name)
{
    switch (pick("gethostbyname", 0, 2)) {
    case 1:
        stub::s.hosts.erase(name);
        stub::s.gethostbynameError = (int)error("gethostbyname.error");
        break;
    case 2:
        stub::s.hosts[name] = {};
        break;
    default: {
        std::vector<uint32_t> addresses((size_t)pick("gethostbyname.count", 1, 35));
        for (uint32_t &a : addresses)
            a = (uint32_t)pick("gethostbyname.address", 0, 0xFFFFFFFFu);
        stub::s.hosts[name] = addresses;
    }
    }
    stub::s.noAddressList = false;
    return standin_gethostbyname(name);
}

SOCKET socket(int af, int type, int protocol)
{
    bool fails = pick("socket", 0, 1) != 0;
    if (fails)
        stub::fail("socket", error("socket.error"));
    else
        stub::s.outcomes.erase("socket");
    SOCKET r = standin_socket(af, type, protocol);
    if (r == INVALID_SOCKET)
        return r;
    return (SOCKET)opened(socketHandles, false, (uintptr_t)r);
}

int connect(SOCKET s, const struct sockaddr *name, int namelen)
{
    Handle &h = live(socketHandles, (uintptr_t)s, "connect");
    expect(h, "connect", {Handle::Open});
    bool fails = pick("connect", 0, 1) != 0;
    if (fails)
        stub::fail("connect", error("connect.error"));
    else
        stub::s.outcomes.erase("connect");
    int r = standin_connect((SOCKET)h.standIn, name, namelen);
    if (r == SOCKET_ERROR)
        deliveries[h.delivery].failed = true;
    else
        h.state = Handle::Connected;
    return r;
}

/* A send takes all it is given, part of it or nothing (what a layered provider may answer),
   fails with an error, or says it took more than it was given (a provider that misreports;
   all of it goes out). A negative count other than SOCKET_ERROR is not answered: the call has
   no such result. */
int send(SOCKET s, const char *buf, int len, int flags)
{
    Handle &h = live(socketHandles, (uintptr_t)s, "send");
    expect(h, "send", {Handle::Connected});
    int r = len;
    switch (pick("send", 0, 3)) {
    case 1:
        r = (int)pick("send.count", 0, len > 0 ? (uint64_t)len - 1 : 0);
        break;
    case 2:
        r = SOCKET_ERROR;
        stub::s.sendError = (int)error("send.error");
        break;
    case 3:
        r = len == 0x7FFFFFFF ? len : (int)pick("send.claims", (uint64_t)len + 1, 0x7FFFFFFF);
        break;
    default:
        break;
    }
    stub::s.sendResults.clear();
    stub::s.sendResults.push_back(r);
    size_t before = stub::s.bytesSent.size();
    int n = standin_send((SOCKET)h.standIn, buf, len, flags);
    Delivery &d = deliveries[h.delivery];
    received(d, stub::s.bytesSent.substr(before));
    if (n == SOCKET_ERROR || (n == 0 && len > 0))
        d.failed = true;
    else if (isAJob(d))
        d.complete = true;
    return n;
}

int closesocket(SOCKET s)
{
    Handle &h = live(socketHandles, (uintptr_t)s, "closesocket");
    bool fails = pick("closesocket", 0, 1) != 0;
    if (fails)
        stub::fail("closesocket", error("closesocket.error"));
    else
        stub::s.outcomes.erase("closesocket");
    int r = standin_closesocket((SOCKET)h.standIn);
    h.state = Handle::Closed;
    return r;
}

/* KERNEL32 */

/* The system's text for a code: the usual sentence, none at all, any bytes, or a long one (a
   message table entry may be up to 64 KB). Insert sequences are the stand-in's business. An
   empty text is not answered (below). */
DWORD FormatMessageA(DWORD dwFlags, const void *lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, void *Arguments)
{
    switch (pick("FormatMessageA", 0, 3)) {
    case 1:
        stub::s.systemTexts.erase(dwMessageId);
        break;
    case 2:
        stub::s.systemTexts[dwMessageId] = cString("FormatMessageA.text", 70000);
        break;
    case 3: {
        std::string piece = cString("FormatMessageA.piece", 64);
        if (piece.empty())
            piece = "A";
        size_t length = (size_t)pick("FormatMessageA.length", 1000, 65535);
        std::string t;
        while (t.size() < length)
            t += piece;
        t.resize(length);
        stub::s.systemTexts[dwMessageId] = t;
        break;
    }
    default:
        stub::s.systemTexts[dwMessageId] = "The system's text for this error.\r\n";
    }
    /* A message table holds no empty texts: FormatMessageA's 0 always means no text. */
    auto it = stub::s.systemTexts.find(dwMessageId);
    if (it != stub::s.systemTexts.end() && it->second.empty())
        stub::s.systemTexts.erase(it);
    return standin_FormatMessageA(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, Arguments);
}

HLOCAL LocalAlloc(UINT uFlags, size_t uBytes)
{
    if (pick("LocalAlloc", 0, 1))
        stub::fail("LocalAlloc", 8 /* ERROR_NOT_ENOUGH_MEMORY */);
    else
        stub::s.outcomes.erase("LocalAlloc");
    return standin_LocalAlloc(uFlags, uBytes);
}

/* USER32 and GDI32 */

/* At most one box is up at a time, but for the one case that a person can make: a command of
   theirs, started from a box that leaves its buttons enabled, shows its own box. */
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    if (!boxesUp.empty() && frames.size() <= boxesUp.back().commands)
        finding("a box (\"%s\") comes up while another is up", lpText);
    if (strcmp(lpText, "Sent Configuration Page") == 0)
        successShown(Config, configpage, "the configuration page's success box");
    if (!frames.empty())
        frames.back().told = true;
    boxesUp.push_back(BoxUp{frames.size(), !frames.empty() && frames.back().command == Config});
    int r = standin_MessageBoxA(hWnd, lpText, lpCaption, uType);
    boxesUp.pop_back();
    return r;
}

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (nIDDlgItem == IDC_FACE && Msg == STM_SETIMAGE) {
        if (lParam == (LPARAM)hFaceSmile && hFaceSmile != NULL)
            successShown(Firmware, std::string((const char *)lpFirmwareFileData, dwFirmwareFileSize),
                         "the smiling face");
        if (!frames.empty())
            frames.back().told = true;
    }
    return standin_SendDlgItemMessageA(hDlg, nIDDlgItem, Msg, wParam, lParam);
}

/* The screen: no context at all, or a resolution of any int. The display settings set it,
   and nothing in the call bounds it. */
HDC GetDC(HWND hWnd)
{
    stub::s.dpi = pick("GetDC", 0, 1) ? -1 : 96;
    return standin_GetDC(hWnd);
}

int GetDeviceCaps(HDC hdc, int index)
{
    static const int usual[] = {96, 120, 144, 192, 72, 0};
    uint64_t i = pick("GetDeviceCaps", 0, 6);
    stub::s.dpi = i < 6 ? usual[i] : (int)(uint32_t)pick("GetDeviceCaps.any", 0, 0xFFFFFFFFu);
    return standin_GetDeviceCaps(hdc, index);
}

namespace fuzz {

std::string job()
{
    const std::vector<BYTE> &standIn = stub::s.firmware;
    switch (pick("job", 0, 4)) {
    case 1:
        return "";
    case 2:
        return std::string(1, (char)pick("job.byte", 0, 255));
    case 3:
        return text("job.bytes", 4096);
    case 4: {
        std::string j((size_t)pick("job.size", 65536, 1 << 20), '\0');
        for (size_t i = 0; i < j.size(); i++)
            j[i] = (char)(i * 131 + (i >> 9));
        return j;
    }
    default:
        return std::string(standIn.begin(), standIn.end());
    }
}

void typeInto(int control, const char *what)
{
    stub::Control &c = stub::control(control);
    c.text = text(what, 600);
    std::string mode = std::string(what) + ".answer";
    c.getText = (stub::Control::GetText)pick(mode.c_str(), 0, 2);
}

} // namespace fuzz
