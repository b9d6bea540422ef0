// Where the DLLs that load after start-up come from, and the stack guard's seed around that. The
// start-up first seeds the guard from sources that load no DLL; then it restricts the DLL search
// to System32, or, where it cannot, loads the late DLLs (and cryptbase.dll, which the guard's
// random source forwards to) by their full System32 path; where that fails too, the dialog never
// starts and a box says why. Only then is the system's random source looked up and mixed into the
// guard, and only then does the dialog run. Each row asserts the DLLs loaded, in order, and these
// milestones in order; the harmless calls between them may come in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flash.h"
#include "fixture.h"
#include "win32_stub.h"

namespace {

using Calls = std::vector<std::string>;

const std::string sys = "C:\\Windows\\system32";
// Folders of 245 and 246 characters: with a backslash, "cryptbase.dll" (the longest name) and
// the terminator, 260 and 261.
const std::string fits = "C:\\" + std::string(242, 'd');
const std::string tooLong = fits + "d";

// Loaded by path, each DLL's own dependencies come from System32 too.
std::string byPath(const std::string &folder, const char *dll)
{
    return "LoadLibraryExA(" + folder + "\\" + dll + ",null,LOAD_WITH_ALTERED_SEARCH_PATH)";
}
Calls fallbackLoads(const std::string &folder)
{
    return {byPath(folder, "comctl32.dll"), byPath(folder, "winspool.drv"), byPath(folder, "wsock32.dll"),
            byPath(folder, "cryptbase.dll")};
}
Calls plus(Calls a, const Calls &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char restrictCall[] = "SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)";
const char randomLookup[] = "GetProcAddress(advapi32,SystemFunction036)";
// What the stand-in's SystemFunction036 draws: 0x5a in every byte.
std::string mixedCall()
{
    std::string call = "MixStackGuard(0x";
    for (size_t i = 0; i < sizeof(UINT_PTR); i++)
        call += "5a";
    return call + ")";
}

struct Case {
    const char *name;
    bool hasSetDefaultDllDirectories;
    const char *failing; // a call that fails, or null
    DWORD error;         // the error it leaves
    std::string systemDirectory;
    std::string unloadable;           // a path that is not there
    std::string loadError;            // a path that fails to load with error
    DWORD loadErrorCode;
    bool restricted;                  // SetDefaultDllDirectories took
    Calls loads;                      // every LoadLibraryExA, in order
    bool mixes;                       // the system's random numbers reach the guard
    int result;                       // 0: the dialog ran; 1: it never started
    std::string box;                  // the one box shown, if any
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const std::string notFound = "failure with error 126: The specified module could not be found.\r\n";
const std::string tooLongText = "failure with error 206: The filename or extension is too long.\r\n";

std::vector<Case> cases()
{
    const std::string advapi = byPath(sys, "advapi32.dll");
    return {
        {"restricted to System32: nothing else loaded before the random source", true, nullptr, 0, sys, "", "", 0,
         true, {advapi}, true, 0, ""},
        {"no SetDefaultDllDirectories: loaded by full path, cryptbase too", false, nullptr, 0, sys, "", "", 0, false,
         plus(fallbackLoads(sys), {advapi}), true, 0, ""},
        {"SetDefaultDllDirectories refused: loaded by full path", true, "SetDefaultDllDirectories", 87, sys, "", "", 0,
         false, plus(fallbackLoads(sys), {advapi}), true, 0, ""},
        // Without a handle to kernel32 nothing is looked up in it (nor in a null module).
        {"no handle to kernel32: loaded by full path", true, "GetModuleHandleA", 126, sys, "", "", 0, false,
         plus(fallbackLoads(sys), {advapi}), true, 0, ""},
        // Vista has no cryptbase.dll: its advapi32 forwards nothing there.
        {"no cryptbase.dll (Vista): the program goes on", false, nullptr, 0, sys, sys + "\\cryptbase.dll", "", 0,
         false, plus(fallbackLoads(sys), {advapi}), true, 0, ""},
        {"cryptbase.dll there but unloadable: no dialog", false, nullptr, 0, sys, "", sys + "\\cryptbase.dll", 193,
         false, fallbackLoads(sys), false, 1,
         "failure with error 193: %1 is not a valid Win32 application.\r\n"},
        {"one missing from System32: no dialog", false, nullptr, 0, sys, sys + "\\winspool.drv", "", 0, false,
         {byPath(sys, "comctl32.dll"), byPath(sys, "winspool.drv")}, false, 1, notFound},
        // The buffer holds the folder, but not always the folder and a name: nothing is loaded
        // by a path cut short.
        {"longest folder that holds the names", false, nullptr, 0, fits, "", "", 0, false,
         plus(fallbackLoads(fits), {byPath(fits, "advapi32.dll")}), true, 0, ""},
        {"folder one longer: cryptbase.dll not loaded by a path cut short, no dialog", false, nullptr, 0, tooLong, "",
         "", 0, false, {byPath(tooLong, "comctl32.dll"), byPath(tooLong, "winspool.drv"), byPath(tooLong, "wsock32.dll")},
         false, 1, tooLongText},
        // Without the folder there is no full path: nothing is loaded from the root.
        {"no System32 folder: no dialog", false, "GetSystemDirectoryA", 5, sys, "", "", 0, false, {}, false, 1,
         "failure with error 5: Access is denied.\r\n"},
        {"folder longer than the buffer: no dialog", false, nullptr, 0, std::string(300, 'd'), "", "", 0, false, {},
         false, 1, tooLongText},
        // Restricted, but with no System32 path for advapi32: the guard keeps its first seed.
        {"restricted, no System32 folder: the first seed stays", true, "GetSystemDirectoryA", 5, sys, "", "", 0,
         true, {}, false, 0, ""},
        {"advapi32 unloadable: the first seed stays", true, nullptr, 0, sys, sys + "\\advapi32.dll", "", 0, true,
         {advapi}, false, 0, ""},
    };
}

class DllSearch : public ::testing::TestWithParam<Case> {};

TEST_P(DllSearch, SeededRestrictedMixedThenTheDialogOrNoDialog)
{
    const Case &c = GetParam();
    fixture::resetStandIn();
    stub::s.hasSetDefaultDllDirectories = c.hasSetDefaultDllDirectories;
    if (c.failing)
        stub::fail(c.failing, c.error);
    stub::s.systemDirectory = c.systemDirectory;
    if (!c.unloadable.empty())
        stub::s.unloadable.insert(c.unloadable);
    if (!c.loadError.empty())
        stub::s.loadErrors[c.loadError] = c.loadErrorCode;
    stub::s.endDialogResult = 0;
    stub::s.systemTexts[126] = "The specified module could not be found.\r\n";
    stub::s.systemTexts[5] = "Access is denied.\r\n";
    stub::s.systemTexts[206] = "The filename or extension is too long.\r\n";
    stub::s.systemTexts[193] = "%1 is not a valid Win32 application.\r\n";

    EXPECT_EQ(StartProgram(), c.result);

    const Calls &calls = stub::s.calls;
    auto at = [&](const std::string &call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    const long none = (long)calls.size();
    Calls loads;
    for (const std::string &call : calls)
        if (call.rfind("LoadLibrary", 0) == 0)
            loads.push_back(call);
    EXPECT_EQ(loads, c.loads);

    // The first seed comes first: nothing protected returns, and nothing is loaded, before it.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "SeedStackGuard()");
    if (c.restricted) {
        ASSERT_NE(at(restrictCall), none);
        if (!c.loads.empty()) {
            EXPECT_LT(at(restrictCall), at(c.loads[0])) << "loaded before the restriction";
        }
    }

    // The random source is looked up only once the search is restricted or every DLL it may
    // load by name is loaded by path: cryptbase.dll before SystemFunction036 on the fallback.
    long lookup = at(randomLookup);
    if (c.result == 1) {
        EXPECT_EQ(lookup, none) << "the random source looked up though the search is not restricted";
    } else if (!c.restricted) {
        long cryptbase = at(byPath(c.systemDirectory, "cryptbase.dll"));
        ASSERT_NE(cryptbase, none);
        if (lookup != none) {
            EXPECT_LT(cryptbase, lookup);
        }
    } else {
        EXPECT_EQ(at(byPath(c.systemDirectory, "cryptbase.dll")), none) << "restricted: nothing extra loaded";
    }

    // The random numbers reach the guard after they were drawn, and before the dialog.
    long mix = at(mixedCall());
    long dialog = std::find_if(calls.begin(), calls.end(),
                               [](const std::string &call) { return call.rfind("DialogBoxParamA(", 0) == 0; }) -
                  calls.begin();
    EXPECT_EQ(mix != none, c.mixes);
    if (c.mixes) {
        EXPECT_LT(at("SystemFunction036(" + std::to_string(sizeof(UINT_PTR)) + ")"), mix);
        EXPECT_LT(mix, dialog);
    }
    if (c.result == 0) {
        ASSERT_NE(dialog, none) << "no dialog";
        EXPECT_EQ(calls[dialog], "DialogBoxParamA(inst,IDD_FWUPDATE,null,proc,0)");
        EXPECT_TRUE(stub::s.boxes.empty());
    } else {
        EXPECT_EQ(dialog, none) << "the dialog ran though the search is not restricted";
        ASSERT_EQ(stub::s.boxes.size(), 1u);
        EXPECT_EQ(stub::s.boxes[0].text, c.box);
        EXPECT_EQ(stub::s.boxes[0].caption, "Error");
        EXPECT_EQ(stub::s.boxes[0].owner, nullptr);
    }
    // advapi32 is let go again once the random numbers are drawn.
    if (!c.loads.empty() && c.loads.back() == byPath(c.systemDirectory, "advapi32.dll") &&
        c.unloadable != c.systemDirectory + "\\advapi32.dll") {
        EXPECT_NE(at("FreeLibrary(advapi32)"), none);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DllSearch, ::testing::ValuesIn(cases()));

} // namespace
