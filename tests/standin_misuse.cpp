// What a misuse of a call does in the unit tests: the test fails where it happens, with the call,
// what is wrong with it and the calls that led to it. The test goes on, so that it can still say
// what else went wrong.
#include <gtest/gtest.h>

#include "win32_stub.h"

namespace stub {

void misuse(const std::string &call, const std::string &what)
{
    std::string before;
    size_t n = s.calls.size();
    for (size_t i = n > 8 ? n - 8 : 0; i < n; i++)
        before += "\n    " + s.calls[i];
    ADD_FAILURE() << "misuse of a system call: " << call << ": " << what << "\n  the last calls:" << before;
}

} // namespace stub
