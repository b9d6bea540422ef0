/* Included first in every part of the Win32 stand-in when it is built for the fuzz targets: the
   calls whose answers come from the fuzzer's bytes are renamed here to standin_<call>, and the
   fuzz layer (answers.cpp) defines the calls themselves. It picks each answer, scripts the
   stand-in with it, and hands the call on to the stand-in's own part, which records it as it
   does for the unit tests. The standard headers come first, so that only the stand-in's own
   declarations are renamed. */
#ifndef FLASH_FUZZ_STANDIN_HOOKS_H
#define FLASH_FUZZ_STANDIN_HOOKS_H

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#define EnumPrintersA standin_EnumPrintersA
#define OpenPrinterA standin_OpenPrinterA
#define GetPrinterDriverA standin_GetPrinterDriverA
#define StartDocPrinterA standin_StartDocPrinterA
#define StartPagePrinter standin_StartPagePrinter
#define WritePrinter standin_WritePrinter
#define EndPagePrinter standin_EndPagePrinter
#define EndDocPrinter standin_EndDocPrinter
#define AbortPrinter standin_AbortPrinter
#define ClosePrinter standin_ClosePrinter
#define gethostbyname standin_gethostbyname
#define socket standin_socket
#define connect standin_connect
#define send standin_send
#define closesocket standin_closesocket
#define FormatMessageA standin_FormatMessageA
#define LocalAlloc standin_LocalAlloc
#define MessageBoxA standin_MessageBoxA
#define SendDlgItemMessageA standin_SendDlgItemMessageA
#define GetDC standin_GetDC
#define GetDeviceCaps standin_GetDeviceCaps
#define Sleep standin_Sleep
#define LoadBitmapA standin_LoadBitmapA
#define FindResourceA standin_FindResourceA
#define LoadResource standin_LoadResource
#define LockResource standin_LockResource
#define GetSystemDirectoryA standin_GetSystemDirectoryA
#define LoadLibraryExA standin_LoadLibraryExA
#define CreateWindowExA standin_CreateWindowExA
#define SetWindowLongPtrA standin_SetWindowLongPtrA
#define GetSystemMenu standin_GetSystemMenu
#define DeleteMenu standin_DeleteMenu

#endif
