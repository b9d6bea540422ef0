/* The fuzz targets' layer over the Win32 stand-in: every answer the system gives the program
   (the spooler's, the resolver's and the socket's, the system's texts, the screen's resolution,
   memory) is picked from the fuzzer's bytes at the moment of the call, within what Windows can
   answer, and each call is checked against what the program may do at that point. A broken
   rule is a finding: it is printed and the run aborts, so that libFuzzer keeps the input. */
#ifndef FLASH_FUZZ_ANSWERS_H
#define FLASH_FUZZ_ANSWERS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fuzz {

/* Where the answers come from: the fuzzer's bytes through FuzzedDataProvider, or, when the
   seeds are written (seeds.cpp), a scenario that names the answers it wants and records the
   bytes that give them. */
class Source {
public:
    virtual ~Source() {}
    /* A number in [lo, hi]; lo when the bytes have run out, so lo is always the usual answer. */
    virtual uint64_t pick(const char *what, uint64_t lo, uint64_t hi) = 0;
    /* At most max bytes, any of them; empty when the bytes have run out. */
    virtual std::string text(const char *what, size_t max) = 0;
};

void use(Source *source);
uint64_t pick(const char *what, uint64_t lo, uint64_t hi);
std::string text(const char *what, size_t max);
/* A text as the system hands it out: a C string, so it ends at its first zero byte. */
std::string cString(const char *what, size_t max);
/* An error code a failing call leaves: the usual ones, 0 (a call that fails without saying
   why) or any. */
uint32_t error(const char *what);

/* A fresh stand-in holding the program's dialog (as the unit tests' fixture makes it), the
   program's state as at the start of a process, and nothing delivered yet. */
void begin();
/* A job a delivery may carry: every delivery's bytes must be a prefix of one of them. */
void addJob(const std::string &job);
/* The dialog's two jobs: the configuration page (the rules' own copy of its 49 bytes) and the
   firmware job as the resource answers it. Both may be delivered; Print Config's success is
   the page's, Send Firmware's the firmware's. */
void dialogJobs(const std::string &firmware);

/* A command of the person's (Print Config, Send Firmware) or a direct call of a delivery path:
   deliveries started meanwhile belong to it. When it ends, every printer and socket it opened
   is closed and the person has been told the outcome: a box, or the smiling face. */
enum Command { Config, Firmware, Direct };
void beginCommand(Command command);
void endCommand();
/* A direct call of a delivery path returned: 1 only when the whole job was accepted, 0 only
   after a call of it failed. */
void deliveryReturned(int result, const std::string &job);

/* The end of a run: nothing left open, every block and text the system allocated freed. */
void end();

/* The embedded job: the stand-in's small one, none (size 0), one byte, any bytes of any odd
   size, or a large one (up to 1 MB). */
std::string job();
/* What a text control's WM_GETTEXT answers from now on: any bytes, of any length, terminated
   or filling the buffer without a terminator, or nothing at all. */
void typeInto(int control, const char *what);

/* The longest system text the layer answers FormatMessageA with: 70,000 bytes (a message
   table's entry may hold up to 64 KB), of lines with insert sequences, a percent sign,
   backslashes and bytes above 127. */
const size_t systemTextMax = 70000;
std::string longestSystemText();

/* Prints the broken rule and aborts. */
[[noreturn]] void finding(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace fuzz

#endif
