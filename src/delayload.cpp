/* What happens when a delay-loaded DLL (comctl32.dll, winspool.drv, wsock32.dll), or a function
   in it, cannot be had at its first call. The delay-load helper would otherwise raise an
   exception that nothing handles: Windows' crash report, or, inside the dialog's initialisation
   under WOW64, an exception swallowed by the system and a dialog left half-built. Instead a box
   names what is missing, with the system's text, and the process ends with status 1.

   The helper reads its two hooks through these pointers without Control Flow Guard's check, so
   they are const: in read-only data, where nothing in the process can point them elsewhere
   (the helper's own copies are writable). */
#include <stdlib.h>

#include "flash.h"

#if defined(_MSC_VER)
#include <delayimp.h> /* declares the hooks const */
#else
/* mingw-w64's delayimp.h declares the hooks writable: its declarations are set aside here. */
#define __pfnDliNotifyHook2 writable_notify_hook_declaration
#define __pfnDliFailureHook2 writable_failure_hook_declaration
#include <delayimp.h>
#undef __pfnDliNotifyHook2
#undef __pfnDliFailureHook2
extern "C" const PfnDliHook __pfnDliNotifyHook2;
extern "C" const PfnDliHook __pfnDliFailureHook2;
#endif

static FARPROC WINAPI DelayLoadFailed(unsigned notify, PDelayLoadInfo info)
{
    char ordinal[32];
    const char *function = NULL;

    if (notify == dliFailGetProc) {
        if (info->dlp.fImportByName) {
            function = info->dlp.szProcName;
        } else {
            wsprintfA(ordinal, "ordinal %lu", (unsigned long)info->dlp.dwOrdinal);
            function = ordinal;
        }
    } else if (notify != dliFailLoadLib) {
        return NULL; /* not a failure: the helper goes on as it would without a hook */
    }
    displayLoadError(info->szDll, function, info->dwLastError);
    exit(1);
}

/* No notification is wanted: the helper loads and binds as it would without a hook. */
extern "C" const PfnDliHook __pfnDliNotifyHook2 = NULL;
extern "C" const PfnDliHook __pfnDliFailureHook2 = DelayLoadFailed;
