// Where the DLLs that load after start-up come from: before anything else, the start-up restricts
// the DLL search to System32; where it cannot, it loads them by their full System32 path; where
// that fails too, the dialog never starts and a box says why. Only then is the stack guard seeded
// (its random source loads a DLL by name), and only then does the dialog run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "flash.h"
#include "fixture.h"
#include "win32_stub.h"

namespace {

using Calls = std::vector<std::string>;

const char *const restricted[] = {"GetModuleHandleA(kernel32.dll)", "GetProcAddress(kernel32,SetDefaultDllDirectories)"};

struct Case {
    const char *name;
    bool hasSetDefaultDllDirectories;
    const char *failing; // a call that fails, or null
    DWORD error;         // the error it leaves
    std::string systemDirectory;
    std::string unloadable;
    int result;
    Calls restriction; // the start-up's first calls, in order: how the DLL search is made safe
    DWORD told;        // the error a box reports in place of the dialog; 0: the dialog runs
    std::string box;   // the one box shown, if any
};

const std::string sys = "C:\\Windows\\system32";
// Folders of 246 and 247 characters: with a backslash, "comctl32.dll" and the terminator, 260 and 261.
const std::string fits = "C:\\" + std::string(243, 'd');
const std::string tooLong = fits + "d";
// The milestones after the restriction, in this order: the guard seeded, then WinMain's dialog with
// the module's instance. What comes between them (the command line, the start-up info) may come
// in any order.
const std::string seeded = "SeedStackGuard()";
const std::string dialog = "DialogBoxParamA(inst,IDD_FWUPDATE,null,proc,0)";
// Loaded by path, each DLL's own dependencies come from System32 too.
std::string byPathCall(const std::string &folder, const char *dll)
{
    return "LoadLibraryExA(" + folder + "\\" + dll + ",null,LOAD_WITH_ALTERED_SEARCH_PATH)";
}

// Where the restriction fails: the box that says why (an ownerless error box), and nothing after it.
Calls told(DWORD code, const std::string &text)
{
    return Calls{"GetLastError()", "FormatMessageA(" + std::to_string(code) + ")",
                 "MessageBoxA(null," + text + ",Error,MB_OK)", "LocalFree(text)"};
}

std::vector<Case> cases()
{
    Calls lookup(std::begin(restricted), std::end(restricted));
    auto with = [&](Calls more) {
        Calls c = lookup;
        c.insert(c.end(), more.begin(), more.end());
        return c;
    };
    Calls byPath = {"GetSystemDirectoryA(260)", byPathCall(sys, "comctl32.dll"),
                    byPathCall(sys, "winspool.drv"), byPathCall(sys, "wsock32.dll")};
    Calls refused = with({"SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)"});
    refused.insert(refused.end(), byPath.begin(), byPath.end());
    Calls noKernel32 = {"GetModuleHandleA(kernel32.dll)"};
    noKernel32.insert(noKernel32.end(), byPath.begin(), byPath.end());
    const std::string notFound = "failure with error 126: The specified module could not be found.\r\n";
    const std::string tooLongText = "failure with error 206: The filename or extension is too long.\r\n";
    return {
        {"restricted to System32", true, nullptr, 0, sys, "", 0,
         with({"SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)"}), 0, ""},
        {"no SetDefaultDllDirectories: loaded by full path", false, nullptr, 0, sys, "", 0, with(byPath), 0, ""},
        {"SetDefaultDllDirectories refused: loaded by full path", true, "SetDefaultDllDirectories", 87, sys, "", 0,
         refused, 0, ""},
        {"one missing from System32: no dialog", false, nullptr, 0, sys, sys + "\\winspool.drv", 1,
         with({"GetSystemDirectoryA(260)", byPathCall(sys, "comctl32.dll"), byPathCall(sys, "winspool.drv")}), 126,
         notFound},
        // The buffer holds the folder, but not always the folder and a name: nothing is loaded
        // by a path cut short.
        {"longest folder that holds the names", false, nullptr, 0, fits, "", 0,
         with({"GetSystemDirectoryA(260)", byPathCall(fits, "comctl32.dll"), byPathCall(fits, "winspool.drv"),
               byPathCall(fits, "wsock32.dll")}),
         0, ""},
        {"folder one longer: no dialog", false, nullptr, 0, tooLong, "", 1,
         with({"GetSystemDirectoryA(260)", "SetLastError(206)"}), 206, tooLongText},
        // Without a handle to kernel32 nothing is looked up in it (nor in a null module).
        {"no handle to kernel32: loaded by full path", true, "GetModuleHandleA", 126, sys, "", 0, noKernel32, 0, ""},
        // Without the folder there is no full path: nothing is loaded from the root.
        {"no System32 folder: no dialog", false, "GetSystemDirectoryA", 5, sys, "", 1,
         with({"GetSystemDirectoryA(260)"}), 5, "failure with error 5: Access is denied.\r\n"},
        {"folder longer than the buffer: no dialog", false, nullptr, 0, std::string(300, 'd'), "", 1,
         with({"GetSystemDirectoryA(260)", "SetLastError(206)"}), 206, tooLongText},
    };
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::ptrdiff_t indexOf(const Calls &calls, const std::string &call)
{
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

class DllSearch : public testing::TestWithParam<Case> {};

TEST_P(DllSearch, RestrictedBeforeTheDialogOrNoDialog)
{
    const Case &c = GetParam();
    fixture::resetStandIn();
    stub::s.hasSetDefaultDllDirectories = c.hasSetDefaultDllDirectories;
    if (c.failing)
        stub::fail(c.failing, c.error);
    stub::s.systemDirectory = c.systemDirectory;
    if (!c.unloadable.empty())
        stub::s.unloadable.insert(c.unloadable);
    stub::s.endDialogResult = 0;
    stub::s.systemTexts[126] = "The specified module could not be found.\r\n";
    stub::s.systemTexts[5] = "Access is denied.\r\n";
    stub::s.systemTexts[206] = "The filename or extension is too long.\r\n";
    EXPECT_EQ(StartProgram(), c.result);

    // The restriction comes first, before anything else the start-up does.
    const Calls &calls = stub::s.calls;
    ASSERT_GE(calls.size(), c.restriction.size()) << testing::PrintToString(calls);
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + c.restriction.size()), c.restriction);
    const Calls after(calls.begin() + c.restriction.size(), calls.end());
    if (c.told) {
        // Nothing but the box that says why: no guard seeded, no dialog.
        EXPECT_EQ(after, told(c.told, c.box));
        return;
    }
    // Then the guard seeded, then the dialog, each once; no DLL loaded by name or path after the
    // restriction, no box.
    EXPECT_EQ(std::count(after.begin(), after.end(), seeded), 1) << testing::PrintToString(after);
    EXPECT_EQ(std::count(after.begin(), after.end(), dialog), 1) << testing::PrintToString(after);
    EXPECT_LT(indexOf(after, seeded), indexOf(after, dialog)) << testing::PrintToString(after);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const std::string &call) { return call.rfind("LoadLibrary", 0) == 0; }),
              0)
        << testing::PrintToString(after);
    EXPECT_TRUE(stub::s.boxes.empty());
}

std::string caseName(const testing::TestParamInfo<Case> &info)
{
    std::string name;
    for (const char *p = info.param.name; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(StartUp, DllSearch, testing::ValuesIn(cases()), caseName);

} // namespace
