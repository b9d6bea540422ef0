/* Where the program's DLLs come from. comctl32.dll, winspool.drv and wsock32.dll are no
   KnownDLLs: Windows looks for them in the program's own folder first, and people start this
   program from their Downloads folder, where any site may have dropped a DLL of that name. */
#include <string.h>

#include "flash.h"

/* Loaded at their first call (delay-loaded in the shipped build), so after the search is restricted. */
static const char *const lateDlls[] = {"comctl32.dll", "winspool.drv", "wsock32.dll"};

typedef BOOL(WINAPI *SetDllDirectoriesProc)(DWORD);

int SystemDllPath(char *path, const char *name)
{
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0)
        return 0;
    /* Too small a buffer gives the size it needs, and nothing in it. */
    size_t length = strlen(name);
    if (n >= MAX_PATH || n + 1 + length >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    path[n] = '\\';
    memcpy(path + n + 1, name, length + 1);
    return 1;
}

/* Loads System32's DLL of that name, with its own dependencies from System32 too (the altered
   search starts in the DLL's folder, not the program's). */
static HMODULE LoadSystemDll(const char *name)
{
    char path[MAX_PATH];

    if (!SystemDllPath(path, name))
        return NULL;
    return LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

int RestrictDllSearch()
{
    /* Looked up by name: Windows 7, Vista SP2 and Server 2008 SP2 have it only with update
       KB2533623. */
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetDllDirectoriesProc setDirectories = NULL;
    if (kernel != NULL)
        setDirectories = (SetDllDirectoriesProc)(void (*)(void))GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDirectories != NULL && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return 1;

    /* Without it, each DLL is loaded now by its full System32 path; a later load by name then
       gets the module already loaded, wherever another DLL of that name lies. Full paths protect
       only what they name: DLLs that system code loads later by bare name (the three DLLs' own
       delay-loads, the dependencies of Winsock's providers) are still looked for in the
       program's folder first on such a Windows. */
    for (size_t i = 0; i < sizeof lateDlls / sizeof lateDlls[0]; i++) {
        if (LoadSystemDll(lateDlls[i]) == NULL)
            return 0;
    }
    /* The stack guard's random source, advapi32's SystemFunction036, forwards to cryptbase.dll
       on Windows 7, and the loader resolves a forwarder's DLL by bare name with the search this
       fallback cannot change: loaded now by its full path, it is found already loaded. Vista has
       no cryptbase.dll (its advapi32 has the function itself): without it the program goes on. */
    if (LoadSystemDll("cryptbase.dll") == NULL && GetLastError() != ERROR_MOD_NOT_FOUND)
        return 0;
    return 1;
}
