/* What a misuse of a call does in the fuzz targets: a finding, printed with the call and what is
   wrong with it, and the run aborts so that libFuzzer keeps the input. */
#include <stdio.h>
#include <stdlib.h>

#include "win32_stub.h"

namespace stub {

void misuse(const std::string &call, const std::string &what)
{
    fprintf(stderr, "\nfinding: misuse of a system call: %s: %s\n", call.c_str(), what.c_str());
    abort();
}

} // namespace stub
