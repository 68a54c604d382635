#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include "temp_dir.h"
#include "utils.h"

namespace {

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

// A real child process running under the given executable file name.
class NamedProcess {
public:
    NamedProcess(const TempDir& dir, const std::string& name) {
        const auto exe = dir.path() / name;
        std::filesystem::copy_file("/bin/sleep", exe);
        pid_ = fork();
        if (pid_ == 0) {
            execl(exe.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Until exec is done the child still runs under our own name.
        for (int i = 0; i < 400; ++i) {
            std::error_code ec;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == exe) {
                break;
            }
            usleep(5000);
        }
    }
    ~NamedProcess() { End(); }
    // Ends the process and reaps it.
    void End() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Ends it and leaves it unreaped: a zombie, which no longer runs.
    void EndUnreaped() {
        kill(pid_, SIGKILL);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }

private:
    pid_t pid_ = -1;
};

TEST(IsProcessRunning, MatchesTheExactCaseSensitiveName) {
    // A name of this test's own: the driver tests running beside it start real bridges.
    const std::string name = "vemo_probe_" + std::to_string(getpid()) + ".exe";
    std::string upper_name = name;
    for (char& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    TempDir dir;
    EXPECT_FALSE(IsProcessRunning(name));
    {
        NamedProcess upper(dir, upper_name);
        EXPECT_TRUE(IsProcessRunning(upper_name));
        EXPECT_FALSE(IsProcessRunning(name));
        EXPECT_FALSE(IsProcessRunning(upper_name.substr(0, upper_name.size() - 4)));  // the whole name
        NamedProcess lower(dir, name);
        EXPECT_TRUE(IsProcessRunning(name));
    }
    EXPECT_FALSE(IsProcessRunning(name));
    EXPECT_TRUE(IsProcessRunning("[System Process]"));
    EXPECT_FALSE(IsProcessRunning(""));
}

// The watchdog asks every 10 ms: a process found once is confirmed through the handle held
// for it, and its end is seen at the next call, as is a new process of the same name.
TEST(IsProcessRunning, FollowsTheProcessItFoundAndSeesItEnd) {
    // Short enough that the system's command name holds it whole, as vemo_mic.exe's does.
    const std::string name = "w" + std::to_string(getpid() % 100000) + ".exe";
    TempDir dir;
    {
        NamedProcess first(dir, name);
        for (int call = 0; call < 3; ++call) EXPECT_TRUE(IsProcessRunning(name)) << call;
        first.EndUnreaped();  // ended, not yet reaped
        EXPECT_FALSE(IsProcessRunning(name));
        first.End();
        EXPECT_FALSE(IsProcessRunning(name));
    }
    std::filesystem::remove(dir.path() / name);
    NamedProcess second(dir, name);
    EXPECT_TRUE(IsProcessRunning(name));
    EXPECT_TRUE(IsProcessRunning(name));
    second.End();
    EXPECT_FALSE(IsProcessRunning(name));
}

// A held process that ends with the exit code 259, the value of STILL_ACTIVE, has ended all
// the same: the watchdog must start a new bridge, the bridge must see SteamVR's server gone.
TEST(IsProcessRunning, AHeldProcessThatEndsWithExitCode259HasEnded) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    const std::string name = "h" + std::to_string(getpid() % 100000) + ".exe";
    const std::filesystem::path exe = machine.path() / "drives" / "c" / "child" / name;
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(CHILD_PROGRAM_PATH, exe);
    // The tests' child program: it runs until "<pid>.end" appears in its folder, then ends
    // with the exit code it is given.
    setenv("CONFORMANCE_CHILD_FOLDER", "C:\\child", 1);
    setenv("CONFORMANCE_CHILD_EXIT_CODE", "259", 1);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(exe.c_str(), name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    unsetenv("CONFORMANCE_CHILD_FOLDER");
    unsetenv("CONFORMANCE_CHILD_EXIT_CODE");
    ASSERT_GT(pid, 0);
    bool found = false;
    for (int i = 0; i < 2000 && !found; ++i) {
        found = IsProcessRunning(name);  // found, and held from now on
        if (!found) usleep(1000);
    }
    ASSERT_TRUE(found);
    EXPECT_TRUE(IsProcessRunning(name));
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);

    std::ofstream(exe.parent_path() / (std::to_string(pid) + ".end")).close();
    ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);  // its own exit code, which reads as "still active"
    EXPECT_FALSE(IsProcessRunning(name));
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(IsProcessRunning(name));
    CloseHandle(process);
}

TEST(GetModulePath, NamesTheImageHoldingTheCode) {
    char buffer[1024] = {};
    ASSERT_TRUE(GetModulePath(buffer));
    EXPECT_EQ(std::string(buffer), std::filesystem::canonical("/proc/self/exe").string());

    // Code in a library loaded by this program names the library, not the program.
    TempDir dir;
    const auto copy = dir.path() / "drives/c/App/driver/bin/win64/module_probe.dll";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(MODULE_PROBE_PATH, copy);
    for (bool with_machine : {false, true}) {
        std::unique_ptr<MachineRoot> root;
        if (with_machine) root = std::make_unique<MachineRoot>(dir.path().string());
        void* probe = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(probe, nullptr) << dlerror();
        auto fn = reinterpret_cast<bool (*)(char*)>(dlsym(probe, "ProbeModulePath"));
        ASSERT_NE(fn, nullptr);
        char path[1024] = {};
        ASSERT_TRUE(fn(path));
        // Inside a drive folder of the machine the path reads as that drive's.
        EXPECT_EQ(std::string(path), with_machine
                                         ? "C:\\App\\driver\\bin\\win64\\module_probe.dll"
                                         : std::filesystem::canonical(copy).string());
        dlclose(probe);
    }
}

}  // namespace
