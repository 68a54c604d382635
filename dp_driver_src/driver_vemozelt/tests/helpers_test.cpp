// The helper unit of the driver and the bridge: string erasing and conversions, the process
// check against real processes, and the module path of a real program and library.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "portable/host.h"
#include "portable/text.h"
#include "support/windows_folder.h"
#include "utils.h"

namespace {

using conformance::WindowsFolder;
using portable::NamedProcess;
using portable::Narrow;

TEST(EraseAll, ErasesTheCountAtEveryOccurrence) {
    struct Case {
        std::string text, pattern;
        int count;
        std::string expected;
    } cases[] = {
        {"abcXYZabcXYZ", "abc", 3, "XYZXYZ"},
        {"abcXYZabcXYZ", "abc", 4, "YZYZ"},
        {"abcXYZabcXYZ", "nope", 3, "abcXYZabcXYZ"},
        {"C:\\App\\driver\\bin\\win64\\driver_vemozelt.dll", "driver_vemozelt.dll", 19,
         "C:\\App\\driver\\bin\\win64\\"},
        {"C:\\x\\vemo_mic.exe", "vemo_mic.exe", 13, "C:\\x\\"},  // more than remains
        {"aaaa", "aa", 1, "a"},                                   // erasing uncovers new finds
        // Arguments that would never finish return at once.
        {"abc", "", 3, "abc"},
        {"abc", "b", 0, "abc"},
        {"abc", "b", -2, "abc"},
    };
    for (auto c : cases) {
        EraseAll(c.text, c.pattern, c.count);
        EXPECT_EQ(c.text, c.expected) << c.pattern << " " << c.count;
    }
}

TEST(Conversions, ByteForCharacter) {
    EXPECT_EQ(WideFromNarrow("caf\xE9"), std::wstring(L"caf\u00E9"));
    EXPECT_EQ(WideFromNarrow(""), L"");
    EXPECT_EQ(NarrowFromWide(L"driver_vemozelt"), "driver_vemozelt");
    EXPECT_EQ(NarrowFromWide(std::wstring(L"\u00E9\u00FF")), "\xE9\xFF");
    EXPECT_EQ(NarrowFromWide(std::wstring(L"ab\u4E2D")), "");
    // Text after an embedded null is not part of the result.
    EXPECT_EQ(WideFromNarrow(std::string("ab\0cd", 5)), L"ab");
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(NarrowFromWide(WideFromNarrow(all)), all);
}

// The tests' child program under names of these tests' own: the driver tests running beside
// them start real bridges. Short enough that Linux's command name of a process holds them
// whole, as it holds vemo_mic.exe.
std::wstring OwnName(const wchar_t* prefix) {
    return prefix + std::to_wstring(GetCurrentProcessId() % 100000) + L".exe";
}

std::wstring Folder(const WindowsFolder& dir, const wchar_t* name) {
    const std::wstring folder = dir / name;
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    return folder;
}

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(IsProcessRunning, MatchesTheExactCaseSensitiveName) {
    const std::wstring name = OwnName(L"vp");
    const std::wstring upper_name = Upper(name);
    WindowsFolder dir;
    EXPECT_FALSE(IsProcessRunning(Narrow(name)));
    {
        // Two folders: the file system may not tell the two names apart.
        NamedProcess upper(CHILD_PROGRAM_PATH, Folder(dir, L"upper"), upper_name);
        ASSERT_NE(upper.pid(), 0u);
        EXPECT_TRUE(IsProcessRunning(Narrow(upper_name)));
        EXPECT_FALSE(IsProcessRunning(Narrow(name)));
        EXPECT_FALSE(IsProcessRunning(Narrow(upper_name.substr(0, upper_name.size() - 4))));  // the whole name
        NamedProcess lower(CHILD_PROGRAM_PATH, Folder(dir, L"lower"), name);
        ASSERT_NE(lower.pid(), 0u);
        EXPECT_TRUE(IsProcessRunning(Narrow(name)));
    }
    EXPECT_FALSE(IsProcessRunning(Narrow(name)));
    EXPECT_FALSE(IsProcessRunning(""));
}

// Windows lists the idle process first, as "[System Process]".
TEST(IsProcessRunning, FindsTheIdleProcessByItsListedName) {
    if (conformance::RunningOnWine()) GTEST_SKIP() << "wine lists no idle process";
    EXPECT_TRUE(IsProcessRunning("[System Process]"));
}

// A process whose name the runtime's locale cannot put in narrow characters is no match for an
// empty name (its converted name is empty).
TEST(IsProcessRunning, AnEmptyNameMatchesNoProcess) {
    WindowsFolder dir;
    NamedProcess unconvertible(CHILD_PROGRAM_PATH, Folder(dir, L"cjk"),
                               L"\u8033\u673a" + std::to_wstring(GetCurrentProcessId() % 100000) + L".exe");
    ASSERT_NE(unconvertible.pid(), 0u);
    EXPECT_FALSE(IsProcessRunning(""));
}

// The watchdog asks every 10 ms: a process found once is confirmed through the handle held
// for it, and its end is seen at the next call, as is a new process of the same name.
TEST(IsProcessRunning, FollowsTheProcessItFoundAndSeesItEnd) {
    const std::wstring name = OwnName(L"w");
    const std::string narrow_name = Narrow(name);
    WindowsFolder dir;
    {
        NamedProcess first(CHILD_PROGRAM_PATH, Folder(dir, L"first"), name);
        ASSERT_NE(first.pid(), 0u);
        for (int call = 0; call < 3; ++call) EXPECT_TRUE(IsProcessRunning(narrow_name)) << call;
        // Ended while the system still keeps it (not reaped here; a handle open on Windows).
        first.EndKeepingItsRecord();
        EXPECT_FALSE(IsProcessRunning(narrow_name));
        first.End();
        EXPECT_FALSE(IsProcessRunning(narrow_name));
    }
    NamedProcess second(CHILD_PROGRAM_PATH, Folder(dir, L"second"), name);
    ASSERT_NE(second.pid(), 0u);
    EXPECT_TRUE(IsProcessRunning(narrow_name));
    EXPECT_TRUE(IsProcessRunning(narrow_name));
    second.End();
    EXPECT_FALSE(IsProcessRunning(narrow_name));
}

// A held process that ends with the exit code 259, the value of STILL_ACTIVE, has ended all
// the same: the watchdog must start a new bridge, the bridge must see SteamVR's server gone.
TEST(IsProcessRunning, AHeldProcessThatEndsWithExitCode259HasEnded) {
    const std::wstring name = OwnName(L"h");
    const std::string narrow_name = Narrow(name);
    WindowsFolder dir;
    NamedProcess child(CHILD_PROGRAM_PATH, Folder(dir, L"child"), name, STILL_ACTIVE);
    ASSERT_NE(child.pid(), 0u);
    ASSERT_TRUE(IsProcessRunning(narrow_name));  // found, and held from now on
    EXPECT_TRUE(IsProcessRunning(narrow_name));
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.pid());
    ASSERT_NE(process, nullptr);

    child.TellToEnd();
    ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);  // its own exit code, which reads as "still active"
    EXPECT_FALSE(IsProcessRunning(narrow_name));
    child.End();
    EXPECT_FALSE(IsProcessRunning(narrow_name));
    CloseHandle(process);
}

std::string ProgramPath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return Narrow(std::wstring(path, n < MAX_PATH ? n : 0));
}

TEST(GetModulePath, NamesTheImageHoldingTheCode) {
    char buffer[1024] = {};
    ASSERT_TRUE(GetModulePath(buffer));
    EXPECT_EQ(std::string(buffer), ProgramPath());

    // Code in a library loaded by this program names the library, not the program, wherever
    // the library lies.
    WindowsFolder dir;
    std::wstring folder = dir.path();
    for (const wchar_t* part : {L"App", L"driver", L"bin", L"win64"}) {
        folder += std::wstring(L"\\") + part;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    const std::wstring copy = folder + L"\\module_probe.dll";
    ASSERT_TRUE(CopyFileW(MODULE_PROBE_PATH, copy.c_str(), TRUE));
    HMODULE probe = LoadLibraryW(copy.c_str());
    ASSERT_NE(probe, nullptr) << GetLastError();
    FARPROC found = GetProcAddress(probe, "ProbeModulePath");
    ASSERT_NE(found, nullptr);
    const auto fn = reinterpret_cast<bool (*)(char*)>(reinterpret_cast<void (*)()>(found));
    char path[1024] = {};
    ASSERT_TRUE(fn(path));
    EXPECT_EQ(std::string(path), Narrow(copy));
    FreeLibrary(probe);
}

}  // namespace
