// Where the DLLs that load after start-up come from: before anything else, the start-up restricts
// the DLL search to System32; where it cannot, it loads them by their full System32 path; where
// that fails too, the dialog never starts and a box says why. Only then is the stack guard seeded
// (its random source loads a DLL by name), and only then does the dialog run.
#include <gtest/gtest.h>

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
    Calls calls; // every call the start-up makes, in order
    std::string box; // the one box shown, if any
};

const std::string sys = "C:\\Windows\\system32";
// Folders of 246 and 247 characters: with a backslash, "comctl32.dll" and the terminator, 260 and 261.
const std::string fits = "C:\\" + std::string(243, 'd');
const std::string tooLong = fits + "d";
// Once the search is restricted: the guard seeded, then WinMain with the module's instance and the dialog.
const Calls program = {"SeedStackGuard()", "GetModuleHandleA(null)", "GetCommandLineA()", "GetStartupInfoA()",
                       "DialogBoxParamA(IDD_FWUPDATE,inst,null,0)"};
// Loaded by path, each DLL's own dependencies come from System32 too.
std::string byPathCall(const std::string &folder, const char *dll)
{
    return "LoadLibraryExA(" + folder + "\\" + dll + ",null,LOAD_WITH_ALTERED_SEARCH_PATH)";
}

std::vector<Case> cases()
{
    Calls lookup(std::begin(restricted), std::end(restricted));
    auto with = [&](Calls more) {
        Calls c = lookup;
        c.insert(c.end(), more.begin(), more.end());
        return c;
    };
    auto then = [](Calls a, const Calls &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    Calls byPath = {"GetSystemDirectoryA(260)", byPathCall(sys, "comctl32.dll"),
                    byPathCall(sys, "winspool.drv"), byPathCall(sys, "wsock32.dll")};
    Calls fallback = with(byPath);
    fallback = then(fallback, program);
    Calls refused = with({"SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)"});
    refused.insert(refused.end(), byPath.begin(), byPath.end());
    refused = then(refused, program);
    auto told = [](DWORD code) {
        return Calls{"GetLastError()", "FormatMessageA(" + std::to_string(code) + ")", "MessageBoxA(Error)",
                     "LocalFree(text)"};
    };
    const std::string notFound = "failure with error 126: The specified module could not be found.\r\n";
    const std::string tooLongText = "failure with error 206: The filename or extension is too long.\r\n";
    return {
        {"restricted to System32", true, nullptr, 0, sys, "", 0,
         then(with({"SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)"}), program), ""},
        {"no SetDefaultDllDirectories: loaded by full path", false, nullptr, 0, sys, "", 0, fallback, ""},
        {"SetDefaultDllDirectories refused: loaded by full path", true, "SetDefaultDllDirectories", 87, sys, "", 0,
         refused, ""},
        {"one missing from System32: no dialog", false, nullptr, 0, sys, sys + "\\winspool.drv", 1,
         then(with({"GetSystemDirectoryA(260)", byPathCall(sys, "comctl32.dll"),
                    byPathCall(sys, "winspool.drv")}),
              told(126)),
         notFound},
        // The buffer holds the folder, but not always the folder and a name: nothing is loaded
        // by a path cut short.
        {"longest folder that holds the names", false, nullptr, 0, fits, "", 0,
         then(with({"GetSystemDirectoryA(260)", byPathCall(fits, "comctl32.dll"),
               byPathCall(fits, "winspool.drv"), byPathCall(fits, "wsock32.dll")}), program), ""},
        {"folder one longer: no dialog", false, nullptr, 0, tooLong, "", 1,
         then(with({"GetSystemDirectoryA(260)"}), told(206)), tooLongText},
        // Without a handle to kernel32 nothing is looked up in it (nor in a null module).
        {"no handle to kernel32: loaded by full path", true, "GetModuleHandleA", 126, sys, "", 0,
         then({"GetModuleHandleA(kernel32.dll)"}, then(byPath, program)), ""},
        // Without the folder there is no full path: nothing is loaded from the root.
        {"no System32 folder: no dialog", false, "GetSystemDirectoryA", 5, sys, "", 1,
         then(with({"GetSystemDirectoryA(260)"}), told(5)), "failure with error 5: Access is denied.\r\n"},
        {"folder longer than the buffer: no dialog", false, nullptr, 0, std::string(300, 'd'), "", 1,
         then(with({"GetSystemDirectoryA(260)"}), told(206)), tooLongText},
    };
}

TEST(DllSearch, RestrictedBeforeTheDialogOrNoDialog)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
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
        EXPECT_EQ(stub::s.calls, c.calls);
        if (c.box.empty()) {
            EXPECT_TRUE(stub::s.boxes.empty());
        } else {
            ASSERT_EQ(stub::s.boxes.size(), 1u);
            EXPECT_EQ(stub::s.boxes[0].text, c.box);
            EXPECT_EQ(stub::s.boxes[0].caption, "Error");
            EXPECT_EQ(stub::s.boxes[0].owner, nullptr);
        }
    }
}

} // namespace
