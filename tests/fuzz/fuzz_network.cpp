/* The network path alone: up to three deliveries of one job, each to whatever the host box
   answers, every answer of the resolver's and the socket's picked from the input. */
#include "answers.h"
#include "flash.h"
#include "target.h"
#include "win32_stub.h"

namespace fuzz {

void runTarget()
{
    begin();
    hMainWnd = stub::dialog;
    WSADATA wsa;
    WSAStartup(MAKEWORD(1, 0), &wsa); /* as the dialog starts it; its failure ends the process */
    std::string data = job();
    addJob(data);
    uint64_t rounds = pick("deliveries", 1, 3);
    for (uint64_t i = 0; i < rounds; i++) {
        typeInto(IDC_HOST_EDIT, "host");
        beginCommand(Direct);
        int r = SendDataToNetHost((const BYTE *)data.data(), (DWORD)data.size());
        deliveryReturned(r, data);
        endCommand();
    }
    WSACleanup();
    end();
}

/* The unit tests' cases (test_network.cpp), as answers. Job 0 is the stand-in's 13 bytes. */
const std::vector<Scenario> &scenarios()
{
    static const std::vector<Scenario> all = {
        {"delivers", {{"gethostbyname.address", 0x3201A8C0}}, {{"host", "lab-printer"}}},
        {"empty-host-box", {}, {}},
        {"host-box-answers-nothing", {{"host.answer", 2}}, {{"host", "lab-printer"}}},
        {"host-box-without-terminator", {{"host.answer", 1}}, {{"host", std::string(300, 'h')}}},
        {"unknown-host", {{"gethostbyname", 1}, {"gethostbyname.error", 7}}, {{"host", "no-such-printer"}}},
        {"percent-in-host", {{"gethostbyname", 1}, {"gethostbyname.error", 7}}, {{"host", "%s%d%n-printer"}}},
        {"bytes-above-127", {{"gethostbyname", 1}, {"gethostbyname.error", 7}}, {{"host", "drucker-\xe4\xf6\xfc-\xff"}}},
        {"longest-host", {{"gethostbyname", 1}, {"gethostbyname.error", 7}}, {{"host", std::string(254, 'h')}}},
        {"host-without-addresses", {{"gethostbyname", 2}}, {{"host", "lab-printer"}}},
        {"many-addresses", {{"gethostbyname.count", 35}, {"gethostbyname.address", 0x0100000A}}, {{"host", "lab"}}},
        {"socket-fails", {{"socket", 1}, {"socket.error", 9}, {"socket.error", 10055}}, {{"host", "lab"}}},
        {"connect-fails", {{"connect", 1}, {"connect.error", 9}, {"connect.error", 10061}}, {{"host", "10.0.0.5"}}},
        {"send-short-then-rest", {{"send", 1}, {"send.count", 5}}, {{"host", "lab"}}},
        {"send-takes-nothing", {{"send", 1}, {"send.count", 0}}, {{"host", "lab"}}},
        {"send-fails", {{"send", 2}, {"send.error", 5}}, {{"host", "lab"}}},
        {"send-short-then-fails", {{"send", 1}, {"send.count", 5}, {"send", 2}, {"send.error", 6}}, {{"host", "lab"}}},
        {"send-claims-more", {{"send", 3}, {"send.claims", 20}}, {{"host", "lab"}}},
        {"close-fails", {{"closesocket", 1}}, {{"host", "lab"}}},
        /* The close after the box has an error of its own: the box has the send's. */
        {"send-fails-then-the-close-fails-too", {{"send", 2}, {"send.error", 5}, {"closesocket", 1}, {"closesocket.error", 6}},
         {{"host", "lab"}}},
        {"zero-length-job", {{"job", 1}}, {{"host", "lab"}}},
        {"large-job-in-pieces", {{"job", 4}, {"job.size", 65536}, {"send", 1}, {"send.count", 1460}, {"send", 1},
                                 {"send.count", 8192}},
         {{"host", "lab"}}},
        {"three-deliveries", {{"deliveries", 3}, {"gethostbyname", 1}, {"gethostbyname", 0}, {"send", 2}},
         {{"host", "nowhere"}, {"host", "lab"}, {"host", "lab"}}},
        /* The refused connection leaves its error; the send that then takes nothing gave none. */
        {"send-takes-nothing-after-a-refused-connection",
         {{"deliveries", 2}, {"connect", 1}, {"connect.error", 9}, {"connect.error", 10061}, {"send", 1},
          {"send.count", 0}},
         {{"host", "lab"}, {"host", "lab"}}},
    };
    return all;
}

} // namespace fuzz
