/* The program's entry point, in place of the C runtime's start-up, whose callbacks Control Flow
   Guard's table would not list (docs/hardening.md, "Start-up without the C runtime"). */
#include <stdlib.h>

#include "flash.h"

/* The command line after the program's name and the blanks that follow it, as WinMain gets it:
   the name ends at the first blank outside double quotes. */
char *CommandTail(char *line)
{
    int quoted = 0;

    while (*line != '\0' && (quoted || (*line != ' ' && *line != '\t'))) {
        if (*line == '"')
            quoted = !quoted;
        line++;
    }
    while (*line == ' ' || *line == '\t')
        line++;
    return line;
}

#if defined(_MSC_VER)

/* MSVC's runtime is built with the guard and keeps its own start-up, which seeds /GS's cookie
   without loading any DLL by name and then runs the initialisers below before WinMain: the
   search is restricted in the first of them. */
static void __cdecl RestrictBeforeWinMain()
{
    if (!RestrictDllSearch()) {
        displayLastError();
        exit(1);
    }
}
#pragma section(".CRT$XCB", read)
__declspec(allocate(".CRT$XCB")) static void(__cdecl *const restrictFirst)() = RestrictBeforeWinMain;

#else

/* The show state the program was started with, as WinMain gets it. */
static int StartShowState()
{
    STARTUPINFOA info;

    info.dwFlags = 0;
    GetStartupInfoA(&info);
    return (info.dwFlags & STARTF_USESHOWWINDOW) ? info.wShowWindow : SW_SHOWDEFAULT;
}

/* Not stack-protected: the guard changes while this function is on the stack, and a canary
   stored before that would no longer match on the way out. */
__attribute__((no_stack_protector)) int StartProgram()
{
    /* 1. Seed the stack protector's guard from what the process has without loading a DLL, so
          that no protected function of the program returns on /GS's well-known default (Vista's
          and Windows 7's loaders do not seed an exe's cookie). */
    SeedStackGuard();

    /* 2. Restrict the DLL search before anything can load a DLL by name: comctl32.dll,
          winspool.drv and wsock32.dll, and the system's random source below, would otherwise be
          looked for in the program's folder first. Where it cannot be restricted the program
          does not go on, and says why. */
    if (!RestrictDllSearch()) {
        displayLastError();
        return 1;
    }

    /* 3. Then mix the system's random numbers into the guard: their source (advapi32's
          SystemFunction036) forwards to cryptbase.dll, no KnownDLL, which is now taken from
          System32 only. Nothing protected is on the stack while the guard changes. */
    UINT_PTR random = 0;
    if (SystemRandom(&random))
        MixStackGuard(random);

    /* 4. Then the program itself. */
    HINSTANCE instance = GetModuleHandleA(NULL);
    char *tail = CommandTail(GetCommandLineA());
    int show = StartShowState();
    return WinMain(instance, NULL, tail, show);
}

/* Named as the linker's default entry point for a GUI program. msvcrt's exit ends the process
   with WinMain's status; msvcrt.dll set itself up when it was loaded. */
extern "C" __attribute__((noreturn, no_stack_protector)) void WinMainCRTStartup(void)
{
    exit(StartProgram());
}

#endif
