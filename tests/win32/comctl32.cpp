/* COMCTL32 in the stand-in: the common controls' start-up, and the progress bar, which records
   each message it receives in stub::s.barMessages and logs it with its parameters read as the
   control reads them, e.g. PBM_SETRANGE(0,3000). */
#include "win32_stub.h"

#include <commctrl.h>

namespace stub {

static std::string colour(LPARAM c)
{
    return "RGB(" + std::to_string(c & 0xFF) + "," + std::to_string((c >> 8) & 0xFF) + "," +
           std::to_string((c >> 16) & 0xFF) + ")";
}

LRESULT progressBarProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    s.barMessages.push_back(Sent{hWnd, msg, wParam, lParam});
    std::string args;
    switch (msg) {
    case PBM_SETRANGE: /* the range's ends, 16 bits each */
        args = std::to_string(LOWORD(lParam)) + "," + std::to_string(HIWORD(lParam));
        break;
    case PBM_SETPOS:
    case PBM_SETSTEP:
        args = std::to_string((int)wParam);
        break;
    case PBM_STEPIT:
        break;
    case PBM_SETBARCOLOR:
    case PBM_SETBKCOLOR:
        args = colour(lParam);
        break;
    default:
        args = std::to_string((intptr_t)wParam) + "," + std::to_string(lParam);
    }
    log(named(Message, msg) + "(" + args + ")");
    return 0;
}

} // namespace stub

void InitCommonControls()
{
    stub::log("InitCommonControls()");
}
