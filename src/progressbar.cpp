/* A smooth progress bar placed in 96-DPI pixels and scaled to the screen's resolution. It keeps
   its own range, step and position so that stepping stops at the top of the range. */
#include "flash.h"

#define BASE_DPI 96

static LPARAM PackColor(int r, int g, int b)
{
    return (LPARAM)(DWORD)((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

/* The exact product of the length and the single-precision scale, truncated toward zero. */
static int Scale(int v, float scale)
{
    return (int)((double)v * (double)scale);
}

CProgressBar::CProgressBar(HWND hParent, HINSTANCE hInstance, int x, int y, int width, int height)
{
    int dpi = GetScreenDPI();
    float scale;

    /* Without a screen context there is no resolution to scale to: keep the 96-DPI layout
       rather than give the bar a negative or empty size. */
    if (dpi <= 0)
        dpi = BASE_DPI;
    scale = (float)dpi / (float)BASE_DPI;

    x = Scale(x, scale);
    y = Scale(y, scale);
    width = Scale(width, scale);
    height = Scale(height, scale);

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
