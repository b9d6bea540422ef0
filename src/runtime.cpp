/* The little the program needs of a C++ runtime, taken from the system instead of libstdc++
   (whose objects were built without Control Flow Guard): the progress bar's allocation. The
   process heap is there before any code of the program runs. Built without exceptions, a failed
   allocation cannot throw: the process ends at once, as an uncaught std::bad_alloc would end it. */
#include <stddef.h>

#include <windows.h>

void *operator new(size_t size)
{
    void *p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
    if (p == NULL)
        ExitProcess(3);
    return p;
}

void operator delete(void *p) noexcept
{
    if (p != NULL)
        HeapFree(GetProcessHeap(), 0, p);
}
