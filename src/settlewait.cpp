/* The settle wait: after a firmware delivery the printer gets a fixed time, shown on the bar.
   The queue is drained between ticks so the window keeps repainting. */
#include "flash.h"

#define TICKS_PER_SECOND 10
#define TICK_MS 100

void ScrollbarWait(DWORD seconds)
{
    DWORD ticks = seconds * TICKS_PER_SECOND;
    DWORD i;
    MSG msg;

    p_progressBar->setRange(0, (int)ticks);
    p_progressBar->setStep(1);
    p_progressBar->setPos(0);

    for (i = 0; i < ticks; i++) {
        Sleep(TICK_MS);
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        p_progressBar->step();
    }
}
