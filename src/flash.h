/* What the dialog, the delivery paths, the message boxes and the progress bar share. */
#ifndef FLASH_H
#define FLASH_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winsock.h>
#include <winspool.h>
#include <commctrl.h>

#include "resource.h"

/* One smooth common-controls progress bar, placed in 96-DPI pixels and scaled to the screen. */
class CProgressBar {
public:
    CProgressBar(HWND hParent, HINSTANCE hInstance, int x, int y, int width, int height);
    ~CProgressBar();

    void setRange(int lo, int hi);
    void setStep(int s);
    void step();
    void setPos(int p);
    void setBarColor(int r, int g, int b);
    void setBgColor(int r, int g, int b);

    static int GetScreenDPI();

    HWND hWnd;
    int nMin;
    int nMax;
    int nStep;
    int nPos;
};

/* A length in 96-DPI pixels scaled to a screen of dpi pixels per inch (progressbar.cpp). */
int ScaleToScreen(int length, int dpi);

/* The dialog and its state (dialog.cpp). */
extern HINSTANCE hMainInstance;
extern HWND hMainWnd;
extern CProgressBar *p_progressBar;
extern HBITMAP hFaceSmile;
extern HBITMAP hFaceFrown;
extern const BYTE *lpFirmwareFileData;
extern DWORD dwFirmwareFileSize;
extern HWND hExitButton;
extern HWND hSendButton;
extern HWND hConfigButton;
extern HWND hComboBox;
extern HWND hComboText;
extern HWND hHostBox;
extern HWND hHostText;
extern int sent_fw_update;
extern int directnet;
extern const char *configpage;
extern const char *localtext;
extern const char *nettext;

INT_PTR CALLBACK DialogFunc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
int SendDataTo(const char *printer, const BYTE *data, DWORD length);
int FindDownloadableFile();

/* Message boxes (messages.cpp). Every box is ownerless; composed texts are bounded. */
#define MSG_TEXT_SIZE 1024
void displayMsg1(const char *text);
void displayMsg2(const char *first, const char *second);
void displayMsg3(const char *first, const char *second, const char *third);
void displayWSAError(const char *call);
void displayLastError();
/* A DLL, or a function in one, that the program could not have at its first call; function is
   null when the DLL itself did not load. */
void displayLoadError(const char *dll, const char *function, DWORD code);
extern const char noSystemText[];
char *FetchSystemText(DWORD code);
void ReleaseSystemText(char *text);

/* Spooler path (spooler.cpp). */
#define PRINTERS_BUFFER_SIZE 16384
extern BYTE printers[PRINTERS_BUFFER_SIZE];
int EnumLocalPrinters(HWND hDlg);
int SendDataToSpooler(const char *printer, const BYTE *data, DWORD length);

/* Network path (network.cpp). */
#define PRINTER_PORT 9100
int SendDataToNetHost(const BYTE *data, DWORD length);

/* DLL search (dllsearch.cpp): only System32 for the DLLs loaded after start-up; 1 when so.
   SystemDllPath writes System32's path to a DLL into a MAX_PATH buffer; 0, with the last error
   set, when the folder is unknown or the path too long. */
int RestrictDllSearch();
int SystemDllPath(char *path, const char *name);

/* Start-up (entry.cpp): the stack guard seeded, the DLL search restricted, the system's random
   numbers mixed into the guard, then WinMain; the status the process ends with. */
int StartProgram();
char *CommandTail(char *line);
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

/* The stack protector's guard, seeded afresh in each process (stackguard.cpp): first from the
   time, counters and IDs, then with the system's random numbers mixed in (sysrandom.cpp: 1 when
   it gave them). */
void SeedStackGuard();
void MixStackGuard(UINT_PTR random);
int SystemRandom(UINT_PTR *random);

/* Settle wait (settlewait.cpp). */
void ScrollbarWait(DWORD seconds);

#endif
