/* Where the program's DLLs come from. comctl32.dll, winspool.drv and wsock32.dll are no
   KnownDLLs: Windows looks for them in the program's own folder first, and people start this
   program from their Downloads folder, where any site may have dropped a DLL of that name. */
#include <string.h>

#include "flash.h"

/* Loaded at their first call (delay-loaded in the shipped build), so after the search is restricted. */
static const char *const lateDlls[] = {"comctl32.dll", "winspool.drv", "wsock32.dll"};

typedef BOOL(WINAPI *SetDllDirectoriesProc)(DWORD);

int RestrictDllSearch()
{
    /* Looked up by name: Windows 7 has it only with update KB2533623, Vista not at all. */
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetDllDirectoriesProc setDirectories = NULL;
    if (kernel != NULL)
        setDirectories = (SetDllDirectoriesProc)(void (*)(void))GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDirectories != NULL && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return 1;

    /* Without it, each DLL is loaded now by its full System32 path; a later load by name then
       gets the module already loaded, wherever another DLL of that name lies. The altered search
       takes the DLL's own dependencies from System32 too, not from the program's folder. */
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0)
        return 0;
    if (n >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    for (size_t i = 0; i < sizeof lateDlls / sizeof lateDlls[0]; i++) {
        size_t length = strlen(lateDlls[i]);
        if (n + 1 + length >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        path[n] = '\\';
        memcpy(path + n + 1, lateDlls[i], length + 1);
        if (LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH) == NULL)
            return 0;
    }
    return 1;
}
