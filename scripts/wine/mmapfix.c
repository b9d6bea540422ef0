/* LD_PRELOAD shim for 32-bit Wine under qemu-i386 7.2, which ignores MAP_FIXED_NOREPLACE
   and maps elsewhere. Make such a mapping fail with EEXIST, as the kernel does. */
typedef unsigned int size_t;
extern int *__errno_location(void);
long wqf_syscall6(long nr, long a, long b, long c, long d, long e, long f);
__asm__(".text\n.globl wqf_syscall6\n.hidden wqf_syscall6\n.type wqf_syscall6,@function\n"
        "wqf_syscall6:\n"
        "push %ebp\npush %edi\npush %esi\npush %ebx\n"
        "mov 20(%esp),%eax\nmov 24(%esp),%ebx\nmov 28(%esp),%ecx\nmov 32(%esp),%edx\n"
        "mov 36(%esp),%esi\nmov 40(%esp),%edi\nmov 44(%esp),%ebp\n"
        "int $0x80\npop %ebx\npop %esi\npop %edi\npop %ebp\nret\n");
#define NR_mmap2 192
#define NR_munmap 91
#define FIXED 0x10
#define NOREPLACE 0x100000
static void *do_mmap(void *addr, size_t len, int prot, int flags, int fd, unsigned long long off)
{
    long r;
    if (off & 0xfff) { *__errno_location() = 22; return (void *)-1; }
    if ((flags & NOREPLACE) && !(flags & FIXED))
    {
        r = wqf_syscall6(NR_mmap2, (long)addr, len, prot, flags & ~NOREPLACE, fd, (long)(off >> 12));
        if ((unsigned long)r > 0xfffff000UL) { *__errno_location() = -r; return (void *)-1; }
        if ((void *)r != addr)
        {
            wqf_syscall6(NR_munmap, r, len, 0, 0, 0, 0);
            *__errno_location() = 17; /* EEXIST */
            return (void *)-1;
        }
        return (void *)r;
    }
    r = wqf_syscall6(NR_mmap2, (long)addr, len, prot, flags, fd, (long)(off >> 12));
    if ((unsigned long)r > 0xfffff000UL) { *__errno_location() = -r; return (void *)-1; }
    return (void *)r;
}
/* Drop LD_PRELOAD from this process's environment before Wine reads it, so that native
   64-bit children do not complain about it; 32-bit children get it again from qemu. */
__attribute__((constructor)) static void wqf_init(int argc, char **argv, char **envp)
{
    char **r, **w;
    (void)argc;
    (void)argv;
    if (!envp) return;
    for (r = w = envp; *r; r++)
    {
        const char *e = *r, *k = "LD_PRELOAD=";
        while (*k && *e == *k) { e++; k++; }
        if (*k) *w++ = *r;
    }
    *w = 0;
}
__attribute__((visibility("default")))
void *mmap(void *a, size_t l, int p, int f, int fd, long off)
{ return do_mmap(a, l, p, f, fd, (unsigned long)off); }
__attribute__((visibility("default")))
void *mmap64(void *a, size_t l, int p, int f, int fd, long long off)
{ return do_mmap(a, l, p, f, fd, (unsigned long long)off); }
