/* Makes the stack protector fire. Prints the guard, then:
     sspprobe write N   writes N bytes into an 8-byte stack buffer, one by one (the canary check)
     sspprobe copy N    memcpy()s N bytes into it (_FORTIFY_SOURCE's run-time check)
   and prints "returned" if it comes back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

int main(int argc, char **argv)
{
    static char source[64];
    memset(source, 'A', sizeof source);
    printf("guard %p\n", __stack_chk_guard);
    fflush(stdout);
    if (argc == 3) {
        int n = atoi(argv[2]);
        if (n < 0 || n > (int)sizeof source)
            return 2;
        if (strcmp(argv[1], "write") == 0)
            write_bytes(n);
        else if (strcmp(argv[1], "copy") == 0)
            copy_bytes(source, n);
        else
            return 2;
    }
    printf("returned\n");
    return 0;
}
