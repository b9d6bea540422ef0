/* The stack protector's guard and failure path for the mingw-w64 builds, in place of libssp's,
   which imports advapi32.dll (docs/hardening.md, "Stack protection"). MSVC builds use /GS. */
#include <windows.h>

#include "flash.h"

extern "C" {
/* /GS's default cookie. The load configuration (loadconfig.cpp) points Windows at it, and a
   loader may seed it; Vista's and Windows 7's seed only the cookies of DLLs. The entry point
   seeds it in any case (below), before any protected function returns. */
void *__stack_chk_guard = (void *)0xBB40E64E;
void __stack_chk_fail(void) __attribute__((noreturn, no_stack_protector));
void __chk_fail(void) __attribute__((noreturn, no_stack_protector));
}

/* Never zero: a zeroed canary is what a string overrun writes most easily. */
static void __attribute__((no_stack_protector)) SetGuard(UINT_PTR guard)
{
    __stack_chk_guard = (void *)(guard ? guard : 0xBB40E64E);
}

/* The first seed, as MSVC's start-up seeds /GS's cookie: from what the process has without
   loading any DLL (the search is not restricted yet), mixed with what the loader may have put
   there. Called by the entry point (entry.cpp) first thing, when no protected function of the
   program is on the stack: changing the guard cannot trip a check on the way out. Unprotected
   itself, so that nothing returns on the unseeded guard; not inlined, so that it never becomes
   part of a protected caller. */
__attribute__((noinline, no_stack_protector)) void SeedStackGuard()
{
    FILETIME now;
    LARGE_INTEGER counter;
    GetSystemTimeAsFileTime(&now);
    QueryPerformanceCounter(&counter);
    SetGuard((UINT_PTR)now.dwLowDateTime ^ now.dwHighDateTime ^ GetCurrentProcessId() ^ GetCurrentThreadId() ^
             GetTickCount() ^ counter.LowPart ^ (UINT_PTR)counter.HighPart ^ (UINT_PTR)&now ^
             (UINT_PTR)__stack_chk_guard);
}

/* The system's random numbers (sysrandom.cpp) mixed in, once the DLL search is restricted. The
   same care as above: called by the entry point with no protected function on the stack. */
__attribute__((noinline, no_stack_protector)) void MixStackGuard(UINT_PTR random)
{
    SetGuard((UINT_PTR)__stack_chk_guard ^ random);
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
