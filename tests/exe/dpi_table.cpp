/* Writes the progress bar's lengths scaled by the program's own scaling code, as the cross
   compiler builds it with the program's flags, for every resolution from 72 to 299 DPI: one line
   per resolution, "dpi" then the scaled lengths. The host build cannot show this: its floating
   point is not the x87's. Usage: dpi_table.exe <output file> */
#include <stdio.h>

#include "flash.h"

int main(int argc, char **argv)
{
    /* The bar's 96-DPI placement (55, 102, 350, 20), and 96, whose scaled length shows whether
       a product was rounded back to single precision. */
    static const int lengths[] = {55, 102, 350, 20, 96};
    FILE *out;
    int dpi;
    unsigned i;

    if (argc != 2 || (out = fopen(argv[1], "w")) == NULL)
        return 2;
    for (dpi = 72; dpi <= 299; dpi++) {
        fprintf(out, "%d", dpi);
        for (i = 0; i < sizeof lengths / sizeof lengths[0]; i++)
            fprintf(out, " %d:%d", lengths[i], ScaleToScreen(lengths[i], dpi));
        fprintf(out, "\n");
    }
    return fclose(out) == 0 ? 0 : 1;
}
