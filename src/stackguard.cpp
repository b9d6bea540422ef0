/* The stack protector's guard and failure path for the mingw-w64 build (-fstack-protector-strong,
   _FORTIFY_SOURCE). GCC's libssp would supply them too, but it imports advapi32.dll for its
   random guard and writes to a console on failure; this program imports only a fixed set of
   system DLLs. The guard is seeded like MSVC's /GS cookie, with RtlGenRandom on top where the
   system has it, and a failed check ends the process at once with /GS's status: no handler,
   no message, nothing that an overwritten stack could steer. MSVC builds use /GS instead. */
#include <string.h>
#include <windows.h>

#include "flash.h"

extern "C" {
/* /GS's default cookie: a loader that reads the clang build's load configuration (loadconfig.cpp)
   finds it unchanged and seeds it before any code runs; SeedStackGuard below seeds it again. */
void *__stack_chk_guard = (void *)0xBB40E64E;
void __stack_chk_fail(void) __attribute__((noreturn, no_stack_protector));
void __chk_fail(void) __attribute__((noreturn, no_stack_protector));
}

/* Called by the entry point (entry.cpp) once the DLL search is restricted, before anything
   stack-protected has run: no protected function of the program is on the stack, so changing the
   guard cannot trip a check on the way out. Not inlined, so that it never becomes part of a
   protected caller. */
__attribute__((noinline, no_stack_protector)) void SeedStackGuard()
{
    FILETIME now;
    LARGE_INTEGER counter;
    GetSystemTimeAsFileTime(&now);
    QueryPerformanceCounter(&counter);
    UINT_PTR guard = (UINT_PTR)now.dwLowDateTime ^ now.dwHighDateTime ^ GetCurrentProcessId() ^
                     GetCurrentThreadId() ^ counter.LowPart ^ (UINT_PTR)counter.HighPart ^
                     (UINT_PTR)&now ^ (UINT_PTR)__stack_chk_guard;

    /* RtlGenRandom is advapi32's SystemFunction036; looked up by name so that advapi32.dll is
       no import of the exe (the spooler has it loaded already). It is named by its full System32
       path and loaded with the altered search, so that where the search could be restricted
       only by loading the late DLLs by path (dllsearch.cpp), advapi32's own dependencies still
       come from System32 rather than the program's folder. */
    char path[MAX_PATH];
    static const char name[] = "\\advapi32.dll";
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    HMODULE advapi = NULL;
    if (n > 0 && n < MAX_PATH - sizeof name) {
        memcpy(path + n, name, sizeof name);
        advapi = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (advapi) {
        typedef BOOLEAN(WINAPI * GenRandom)(PVOID, ULONG);
        GenRandom gen = (GenRandom)(void (*)(void))GetProcAddress(advapi, "SystemFunction036");
        UINT_PTR random = 0;
        if (gen && gen(&random, sizeof random))
            guard ^= random;
        FreeLibrary(advapi);
    }
    __stack_chk_guard = (void *)(guard ? guard : 0xBB40E64E);
}

/* Ends the process at once with the status /GS reports, running no handler and no code that an
   overwritten stack could steer. TerminateProcess rather than the __fastfail interrupt: that
   interrupt ends the process on Windows, but where 32-bit code is emulated under Wine
   (qemu-i386) it surfaced as an ordinary fault that hung or ended the process with status 0. */
static void __attribute__((noreturn, no_stack_protector)) fail_now(void)
{
    for (;;)
        TerminateProcess(GetCurrentProcess(), 0xC0000409 /* STATUS_STACK_BUFFER_OVERRUN */);
}

void __stack_chk_fail(void)
{
    fail_now();
}

void __chk_fail(void)
{
    fail_now();
}
