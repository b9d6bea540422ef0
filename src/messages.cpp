/* The message boxes through which every outcome reaches the user. All are ownerless and
   composed in bounded buffers: wsprintfA never writes more than MSG_TEXT_SIZE bytes. */
#include "flash.h"

/* Shown in place of the system's sentence when it has none for a code. */
const char noSystemText[] = "(no description for this error)";

/* Returns the system's text for an error code, allocated by the system, or NULL when it has
   none. Insert sequences in the text are left as they stand: no arguments are passed. */
char *FetchSystemText(DWORD code)
{
    char *text = NULL;

    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       NULL, code, LANG_USER_DEFAULT, (LPSTR)&text, 0, NULL) == 0)
        return NULL;
    return text;
}

void ReleaseSystemText(char *text)
{
    if (text != NULL)
        LocalFree(text);
}

void displayMsg1(const char *text)
{
    char buf[MSG_TEXT_SIZE];

    wsprintfA(buf, "%s", text);
    MessageBoxA(NULL, buf, "Info", MB_OK);
}

void displayMsg2(const char *first, const char *second)
{
    char buf[MSG_TEXT_SIZE];

    wsprintfA(buf, "%s %s", first, second);
    MessageBoxA(NULL, buf, "Info", MB_OK);
}

void displayMsg3(const char *first, const char *second, const char *third)
{
    char buf[MSG_TEXT_SIZE];

    wsprintfA(buf, "%s %s %s", first, second, third);
    MessageBoxA(NULL, buf, "Info", MB_OK);
}

void displayWSAError(const char *call)
{
    int code = WSAGetLastError();
    char buf[MSG_TEXT_SIZE];

    wsprintfA(buf, "WSAError: %s: %d", call, code);
    MessageBoxA(NULL, buf, "Error", MB_OK);
}

void displayLastError()
{
    DWORD code = GetLastError();
    char *text = FetchSystemText(code);
    char buf[MSG_TEXT_SIZE];

    /* 1801 is what the spooler says for an empty or unknown queue name: nothing was chosen. */
    if (code == ERROR_INVALID_PRINTER_NAME)
        wsprintfA(buf, "%s", "Please select printer in drop-down box");
    else
        wsprintfA(buf, "failure with error %d: %s", (int)code, text != NULL ? text : noSystemText);
    MessageBoxA(NULL, buf, "Error", MB_OK);
    ReleaseSystemText(text);
}

void displayLoadError(const char *dll, const char *function, DWORD code)
{
    char *text = FetchSystemText(code);
    const char *said = text != NULL ? text : noSystemText;
    char buf[MSG_TEXT_SIZE];

    if (dll == NULL)
        dll = "(unnamed DLL)";
    if (function != NULL)
        wsprintfA(buf, "Cannot find %s in %s: failure with error %d: %s", function, dll, (int)code, said);
    else
        wsprintfA(buf, "Cannot load %s: failure with error %d: %s", dll, (int)code, said);
    MessageBoxA(NULL, buf, "Error", MB_OK);
    ReleaseSystemText(text);
}
