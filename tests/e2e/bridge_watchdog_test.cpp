// The microphone-bridge watchdog through the real driver library in the SteamVR-like host.
// This test program runs as vrserver.exe, so the bridge it starts stays while it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "processes.h"
#include "pidfd_held.h"
#include "temp_dir.h"
#include "vrhost/host.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BridgeWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<vrhost::Host>();
        ASSERT_TRUE(host_->Load(DRIVER_LIBRARY_PATH)) << host_->LastError();
        ASSERT_NE(host_->CreateProvider(), nullptr);
    }
    void TearDown() override {
        host_.reset();
        e2e::EndBridges(Root());
    }
    std::string Root() const { return machine_.path().string(); }
    std::set<int> Bridges() const { return e2e::Processes("vemo_mic.exe", Root()); }
    int WaitForBridge(std::chrono::milliseconds timeout) {
        int pid = 0;
        e2e::WaitUntil([&] {
            const auto bridges = Bridges();
            pid = bridges.empty() ? 0 : *bridges.begin();
            return pid != 0;
        }, timeout);
        return pid;
    }

    TempDir machine_;
    MachineRoot root_{machine_.path().string()};
    std::unique_ptr<vrhost::Host> host_;
};

TEST_F(BridgeWatchdogTest, StartsTheBridgeFromTheDriverFolderAndRestartsItWhenItEnds) {
    ASSERT_EQ(host_->Init(), vr::VRInitError_None);
    const int first = WaitForBridge(10s);
    ASSERT_NE(first, 0) << "no vemo_mic.exe started";

    // From the driver's own folder, without arguments, in the server's current folder.
    const fs::path driver_folder = fs::canonical(fs::path(DRIVER_LIBRARY_PATH).parent_path());
    EXPECT_EQ(fs::path(e2e::ExePath(first)), driver_folder / "vemo_mic.exe");
    const std::string cmdline = e2e::ReadFile("/proc/" + std::to_string(first) + "/cmdline");
    EXPECT_EQ(cmdline, (driver_folder / "vemo_mic.exe").string() + std::string(1, '\0'));
    EXPECT_EQ(fs::canonical("/proc/" + std::to_string(first) + "/cwd"), fs::current_path());

    // Killed: a new one runs shortly after (the watchdog looks every 10 ms; the bound
    // leaves room for a loaded machine), and the killed one does not linger as a zombie.
    kill(first, SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    int second = 0;
    ASSERT_TRUE(e2e::WaitUntil([&] {
        for (int pid : e2e::Processes("vemo_mic.exe")) {
            if (pid != first) second = pid;
        }
        return second != 0;
    }, 10s));
    const auto restart = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    EXPECT_LT(restart, 2s) << "restart took " << restart.count() << " ms";
    RecordProperty("restart_ms", static_cast<int>(restart.count()));
    EXPECT_TRUE(e2e::WaitUntil([&] { return e2e::ProcessState(first) == 0; }, 10s))
        << "the killed bridge was not reaped";

    // The watchdog writes nothing to the driver log.
    for (const std::string& line : host_->LogLines()) EXPECT_EQ(line.find("vemo_mic"), std::string::npos) << line;

    // After Cleanup nothing starts it again.
    host_->Cleanup();
    e2e::EndBridges(Root());
    std::this_thread::sleep_for(300ms);  // thirty watchdog periods
    EXPECT_TRUE(Bridges().empty());
}

TEST_F(BridgeWatchdogTest, ACleanupBeforeTheFirstLookStartsNothing) {
    ASSERT_EQ(host_->Init(), vr::VRInitError_None);
    host_->Cleanup();
    e2e::EndBridges(Root());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Bridges().empty());
}

// A bridge that ends with the exit code 259, the value of STILL_ACTIVE, has ended all the
// same: the watchdog, which holds the bridge it found, starts a new one. The bridge here is
// the conformance tests' child program under the bridge's name, beside a copy of the driver:
// it runs until "<pid>.end" appears in its folder, then ends with the exit code it is given.
TEST(BridgeWatchdog, RestartsABridgeThatEndedWithTheExitCode259) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    fs::create_directories(machine.path() / "drives" / "c" / "child");
    const fs::path driver_folder = machine.path() / "driver";
    fs::create_directories(driver_folder);
    fs::copy_file(DRIVER_LIBRARY_PATH, driver_folder / "driver_vemozelt.dll");
    fs::copy_file(CHILD_PROGRAM_PATH, driver_folder / "vemo_mic.exe");
    setenv("CONFORMANCE_CHILD_FOLDER", "C:\\child", 1);
    setenv("CONFORMANCE_CHILD_EXIT_CODE", "259", 1);
    auto end = [&](int pid) {
        std::ofstream(machine.path() / "drives" / "c" / "child" / (std::to_string(pid) + ".end")).close();
    };
    {
        vrhost::Host host;
        ASSERT_TRUE(host.Load((driver_folder / "driver_vemozelt.dll").string())) << host.LastError();
        ASSERT_NE(host.CreateProvider(), nullptr);
        ASSERT_EQ(host.Init(), vr::VRInitError_None);
        int first = 0;
        ASSERT_TRUE(e2e::WaitUntil([&] {
            const auto bridges = e2e::Processes("vemo_mic.exe", machine.path().string());
            first = bridges.empty() ? 0 : *bridges.begin();
            return first != 0;
        }, 10s));
        ASSERT_TRUE(e2e::WaitUntil([&] { return HoldsPidfdOf(first); }, 10s)) << "the watchdog does not hold the bridge";
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(first));
        ASSERT_NE(process, nullptr);

        end(first);
        ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, STILL_ACTIVE);  // its own exit code
        CloseHandle(process);
        int second = 0;
        EXPECT_TRUE(e2e::WaitUntil([&] {
            for (int pid : e2e::Processes("vemo_mic.exe", machine.path().string())) {
                if (pid != first) second = pid;
            }
            return second != 0;
        }, 10s)) << "no new bridge after the first ended with exit code 259";
        host.Cleanup();
    }
    unsetenv("CONFORMANCE_CHILD_FOLDER");
    unsetenv("CONFORMANCE_CHILD_EXIT_CODE");
    e2e::EndBridges(machine.path().string());
}

// ShellExecuteA of the Win32 layer, which the watchdog starts the bridge with.
class ShellExecuteTest : public ::testing::Test {
protected:
    std::string Script(const std::string& name, const std::string& body, bool executable = true) {
        const std::string path = dir_.Write(name, "#!/bin/sh\n" + body);
        chmod(path.c_str(), executable ? 0755 : 0644);
        return path;
    }
    static bool NoZombieChildren() {
        const std::string self = std::to_string(getpid());
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = e2e::ReadFile(entry.path().string() + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 4 >= stat.size()) continue;
            if (stat[close + 2] == 'Z' && stat.compare(close + 4, self.size() + 1, self + " ") == 0) return false;
        }
        return true;
    }
    TempDir dir_;
};

TEST_F(ShellExecuteTest, StartsTheProgramWithTheEnvironmentAndFolder) {
    const std::string out = (dir_.path() / "out.txt").string();
    setenv("VEMO_SHELL_TOKEN", "token-42", 1);
    const std::string program = Script("prog.exe", "echo \"$VEMO_SHELL_TOKEN $# $(pwd)\" > " + out + ".tmp && mv " + out + ".tmp " + out + "\n");
    struct Case {
        const char* verb;
        const char* folder;
        std::string expected_folder;
    };
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    for (const Case& c : {Case{"open", nullptr, fs::current_path().string()},
                          Case{nullptr, elsewhere.c_str(), elsewhere.string()}}) {
        fs::remove(out);
        const auto result = reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, c.verb, program.c_str(), nullptr, c.folder, SW_SHOW));
        EXPECT_GT(result, 32);
        ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(out); }, 10s));
        EXPECT_EQ(e2e::ReadFile(out), "token-42 0 " + c.expected_folder + "\n");
    }
    unsetenv("VEMO_SHELL_TOKEN");
    EXPECT_TRUE(e2e::WaitUntil(NoZombieChildren, 10s));
}

// As on Windows, the program inherits none of the caller's handles: a socket of the driver
// (the heartbeat listener's) must not live on in the bridge.
TEST_F(ShellExecuteTest, TheProgramGetsOnlyTheStandardStreams) {
    const int inheritable = fcntl(1, F_DUPFD, 100);  // no close-on-exec
    ASSERT_GE(inheritable, 100);
    const std::string out = (dir_.path() / "fds.txt").string();
    const std::string program = Script("fds.exe", "ls /proc/self/fd > " + out + ".tmp && mv " + out + ".tmp " + out + "\n");
    EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", program.c_str(), nullptr, nullptr, SW_SHOW)), 32);
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(out); }, 10s));
    // What the program started from it holds: the standard streams and the folder it lists.
    std::istringstream listed(e2e::ReadFile(out));
    int count = 0;
    for (int fd; listed >> fd; ++count) EXPECT_LE(fd, 3) << e2e::ReadFile(out);
    EXPECT_EQ(count, 4) << e2e::ReadFile(out);
    close(inheritable);
}

TEST_F(ShellExecuteTest, FailuresAreResultsOfAtMost32) {
    const std::string plain = Script("plain.exe", "exit 0\n", false);
    const std::string program = Script("ok.exe", "exit 0\n");
    struct Case {
        const char* verb;
        std::string file;
        const char* parameters;
        const char* folder;
    };
    for (const Case& c : {Case{"open", (dir_.path() / "missing.exe").string(), nullptr, nullptr},
                          Case{"open", plain, nullptr, nullptr},
                          Case{"open", dir_.path().string(), nullptr, nullptr},
                          Case{"open", "", nullptr, nullptr},
                          Case{"print", program, nullptr, nullptr},
                          Case{"open", program, "--flag", nullptr},
                          Case{"open", program, nullptr, "/no/such/folder"}}) {
        const auto result = reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, c.verb, c.file.c_str(), c.parameters, c.folder, SW_SHOW));
        EXPECT_LE(result, 32) << c.file << " " << (c.verb ? c.verb : "") << " " << (c.parameters ? c.parameters : "");
    }
}

}  // namespace
