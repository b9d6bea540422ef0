/* Writes the progress bar's lengths scaled by the program's own scaling code, as the cross
   compiler builds it with the program's flags and start-up, for every resolution from 72 to 299
   DPI: one line per resolution, "dpi" then the scaled lengths. The host build cannot show this:
   its floating point is not the x87's.
   The table is written three times, each after a line "precision BITS": with the x87 precision
   the program's start-up leaves (marked "start": the system's own, as the program runs no
   run-time start-up that would set it), then at 53 bits (Windows' default for a process) and at
   64 bits (what mingw-w64's run-time start-up used to set), so that the figures are shown not to
   depend on it. Usage: dpi_table.exe <output file> */
/* msvcrt.dll's own printf family: mingw-w64's replacement would pull in its run-time start-up. */
#define __USE_MINGW_ANSI_STDIO 0
#include <float.h>
#include <stdio.h>

#include "flash.h"

static int PrecisionBits()
{
    unsigned int pc = _control87(0, 0) & _MCW_PC;
    return pc == _PC_24 ? 24 : pc == _PC_53 ? 53 : 64;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd)
{
    /* The bar's 96-DPI placement (55, 102, 350, 20), and 96, whose scaled length shows whether
       a product was rounded back to single precision. */
    static const int lengths[] = {55, 102, 350, 20, 96};
    static const unsigned int precisions[] = {0, _PC_53, _PC_64};
    FILE *out;
    (void)hInstance;
    (void)hPrevInstance;
    (void)nShowCmd;

    if (lpCmdLine[0] == '\0' || (out = fopen(lpCmdLine, "w")) == NULL)
        return 2;
    for (unsigned p = 0; p < sizeof precisions / sizeof precisions[0]; p++) {
        if (p > 0)
            _control87(precisions[p], _MCW_PC);
        fprintf(out, "precision %d%s\n", PrecisionBits(), p == 0 ? " start" : "");
        for (int dpi = 72; dpi <= 299; dpi++) {
            fprintf(out, "%d", dpi);
            for (unsigned i = 0; i < sizeof lengths / sizeof lengths[0]; i++)
                fprintf(out, " %d:%d", lengths[i], ScaleToScreen(lengths[i], dpi));
            fprintf(out, "\n");
        }
    }
    return fclose(out) == 0 ? 0 : 1;
}
