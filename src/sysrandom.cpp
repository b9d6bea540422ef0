/* The system's random numbers for the stack guard (stackguard.cpp): RtlGenRandom, which advapi32
   exports as SystemFunction036. Looked up by name so that advapi32.dll is no import of the exe
   (the spooler has it loaded already). It is named by its full System32 path and loaded with the
   altered search, so that where the search could be restricted only by loading DLLs by path
   (dllsearch.cpp), advapi32's own dependencies still come from System32. Called once the search
   is restricted: the function forwards to cryptbase.dll on Windows 7. */
#include "flash.h"

typedef BOOLEAN(WINAPI *GenRandomProc)(PVOID, ULONG);

int SystemRandom(UINT_PTR *random)
{
    char path[MAX_PATH];

    if (!SystemDllPath(path, "advapi32.dll"))
        return 0;
    HMODULE advapi = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (advapi == NULL)
        return 0;
    GenRandomProc gen = (GenRandomProc)(void (*)(void))GetProcAddress(advapi, "SystemFunction036");
    int ok = gen != NULL && gen(random, sizeof *random);
    FreeLibrary(advapi);
    return ok;
}
