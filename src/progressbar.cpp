/* A smooth progress bar placed in 96-DPI pixels and scaled to the screen's resolution. It keeps
   its own range, step and position so that stepping stops at the top of the range. */
#include "flash.h"

#define BASE_DPI 96
/* Fifty times the base, far past any screen (Windows scales to 500%, 480 DPI). A larger answer
   is no resolution to scale to, and would scale the bar past what an int holds. */
#define MAX_DPI 4800

static LPARAM PackColor(int r, int g, int b)
{
    return (LPARAM)(DWORD)((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

/* A length given in 96-DPI pixels, on a screen of the given resolution. The scale is the
   single-precision value nearest to dpi / 96, and the length times that scale is formed exactly
   and truncated toward zero.
   The scale is volatile so that it is stored as a 32-bit float whatever the floating-point unit:
   on the x87 (32-bit mingw-w64, MSVC with /arch:IA32) a C++ float quotient otherwise stays in
   extended precision, and a length then lands one pixel off at some resolutions (at 160 DPI, 102
   gives 170 instead of 169). Rounding the wider quotient to single precision gives the nearest
   single-precision quotient, because the x87's 53 or 64 bits are at least twice 24 plus 2. The
   product of an int below 2^29 and a float is exact in double precision or wider. */
int ScaleToScreen(int length, int dpi)
{
    volatile float scale = (float)dpi / (float)BASE_DPI;

    return (int)((double)length * (double)scale);
}

CProgressBar::CProgressBar(HWND hParent, HINSTANCE hInstance, int x, int y, int width, int height)
{
    int dpi = GetScreenDPI();

    /* Without a screen context, or with a resolution no screen has, there is no resolution to
       scale to: keep the 96-DPI layout rather than give the bar a negative, empty or
       unrepresentable size. */
    if (dpi <= 0 || dpi > MAX_DPI)
        dpi = BASE_DPI;
    x = ScaleToScreen(x, dpi);
    y = ScaleToScreen(y, dpi);
    width = ScaleToScreen(width, dpi);
    height = ScaleToScreen(height, dpi);

    InitCommonControls();
    hWnd = CreateWindowExA(0, PROGRESS_CLASSA, NULL, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, x, y,
                           width, height, hParent, NULL, hInstance, NULL);

    nMin = 0;
    nMax = 100;
    nStep = 1;
    nPos = 0;
    setRange(nMin, nMax);
    setStep(nStep);
    setBarColor(0, 0, 255);
}

CProgressBar::~CProgressBar()
{
    /* The window is a child of its parent and goes with it. */
}

void CProgressBar::setRange(int lo, int hi)
{
    nMin = lo;
    nMax = hi;
    nPos = 0;
    SendMessageA(hWnd, PBM_SETRANGE, 0, MAKELPARAM(lo, hi));
    SendMessageA(hWnd, PBM_SETPOS, 0, 0);
}

void CProgressBar::setStep(int s)
{
    nStep = s;
    SendMessageA(hWnd, PBM_SETSTEP, (WPARAM)s, 0);
}

void CProgressBar::step()
{
    if (nPos < nMax) {
        SendMessageA(hWnd, PBM_STEPIT, 0, 0);
        nPos += nStep;
    }
    if (nPos > nMax)
        nPos = nMax;
}

void CProgressBar::setPos(int p)
{
    if (p > nMax)
        p = nMax;
    nPos = p;
    SendMessageA(hWnd, PBM_SETPOS, (WPARAM)p, 0);
}

void CProgressBar::setBarColor(int r, int g, int b)
{
    SendMessageA(hWnd, PBM_SETBARCOLOR, 0, PackColor(r, g, b));
}

void CProgressBar::setBgColor(int r, int g, int b)
{
    SendMessageA(hWnd, PBM_SETBKCOLOR, 0, PackColor(r, g, b));
}

int CProgressBar::GetScreenDPI()
{
    HDC hdc = GetDC(NULL);
    int dpi;

    if (hdc == NULL)
        return -1;
    dpi = GetDeviceCaps(hdc, LOGPIXELSX);
    ReleaseDC(NULL, hdc);
    return dpi;
}
