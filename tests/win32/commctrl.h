/* Stand-in for the common-controls declarations the program uses (host unit tests only). */
#ifndef FLASH_TEST_COMMCTRL_H
#define FLASH_TEST_COMMCTRL_H

#include <windows.h>

#define PROGRESS_CLASSA "msctls_progress32"
#define PBS_SMOOTH 0x01
#define PBM_SETRANGE 0x0401
#define PBM_SETPOS 0x0402
#define PBM_SETSTEP 0x0404
#define PBM_STEPIT 0x0405
#define PBM_SETBARCOLOR 0x0409
#define PBM_SETBKCOLOR 0x2001

void InitCommonControls();

#endif
