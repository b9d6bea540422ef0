/* The network path: the job goes as a raw byte stream to TCP port 9100 of the host typed in
   the host box. One connection per delivery; nothing is read back. */
#include <string.h>

#include "flash.h"

/* Room for 254 characters and the terminating zero. */
#define HOST_TEXT_SIZE 255

int SendDataToNetHost(const BYTE *data, DWORD length)
{
    char host[HOST_TEXT_SIZE];
    struct hostent *he;
    struct sockaddr_in addr;
    SOCKET s;
    DWORD sent = 0;

    host[0] = '\0';
    if (SendDlgItemMessageA(hMainWnd, IDC_HOST_EDIT, WM_GETTEXT, HOST_TEXT_SIZE, (LPARAM)host) == 0) {
        displayMsg1("Please Enter Host Name");
        return 0;
    }
    host[HOST_TEXT_SIZE - 1] = '\0';

    /* Names and dotted addresses alike go through the resolver, exactly as typed. */
    he = gethostbyname(host);
    if (he == NULL || he->h_addr_list == NULL || he->h_addr_list[0] == NULL) {
        displayMsg2("Couldn't find printer: ", host);
        return 0;
    }

    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(PRINTER_PORT);
    memcpy(&addr.sin_addr, he->h_addr_list[0], sizeof(addr.sin_addr));

    s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        displayWSAError("socket");
        return 0;
    }

    if (connect(s, (struct sockaddr *)&addr, sizeof(addr)) == SOCKET_ERROR) {
        displayMsg1("Unable to connect to port 9100 on device");
        closesocket(s);
        return 0;
    }

    /* A send may take only part of the job; the rest goes in further sends, so a job is
       never reported as delivered while some of it is still unsent. A zero-length job is
       one empty send. The box comes before the close so that it shows the send's own error. */
    for (;;) {
        DWORD rest = length - sent;
        int chunk = rest > 0x7FFFFFFF ? 0x7FFFFFFF : (int)rest;
        int n = send(s, (const char *)data + sent, chunk, 0);
        if (n == SOCKET_ERROR || n < 0 || (n == 0 && rest > 0)) { /* no progress is a failure too */
            /* A send that took nothing without failing gave no error: the box says 0, not what
               an earlier call left (the socket library's last error is the thread's). */
            if (n != SOCKET_ERROR)
                SetLastError(0);
            displayWSAError("send");
            closesocket(s);
            return 0;
        }
        sent += (DWORD)n;
        if (sent >= length)
            break;
    }

    closesocket(s);
    return 1;
}
