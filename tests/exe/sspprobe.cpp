/* Makes the stack protector fire, in a program that starts as flash.exe does (its entry point,
   the guard seeded there). Prints the guard, then:
     sspprobe write N   writes N bytes into an 8-byte stack buffer, one by one (the canary check)
     sspprobe copy N    memcpy()s N bytes into it (_FORTIFY_SOURCE's run-time check)
   and prints "returned" if it comes back. */
/* msvcrt.dll's own printf family: mingw-w64's replacement would pull in its run-time start-up. */
#define __USE_MINGW_ANSI_STDIO 0
#include <stdio.h>
#include <string.h>

#include "flash.h"

extern "C" void *__stack_chk_guard;

static void __attribute__((noinline)) write_bytes(int n)
{
    char buf[8];
    for (int i = 0; i < n; i++)
        buf[i] = 'A';
    volatile char keep = buf[0];
    (void)keep;
}

static void __attribute__((noinline)) copy_bytes(const char *src, int n)
{
    char buf[8];
    memcpy(buf, src, n);
    volatile char keep = buf[0];
    (void)keep;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd)
{
    static char source[64];
    char verb[8];
    int n;
    (void)hInstance;
    (void)hPrevInstance;
    (void)nShowCmd;

    memset(source, 'A', sizeof source);
    printf("guard %p\n", __stack_chk_guard);
    fflush(stdout);
    if (lpCmdLine[0] != '\0') {
        if (sscanf(lpCmdLine, "%7s %d", verb, &n) != 2 || n < 0 || n > (int)sizeof source)
            return 2;
        if (strcmp(verb, "write") == 0)
            write_bytes(n);
        else if (strcmp(verb, "copy") == 0)
            copy_bytes(source, n);
        else
            return 2;
    }
    printf("returned\n");
    fflush(stdout);
    return 0;
}
