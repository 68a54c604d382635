// The program's hidden window and its message loop, which ends with SteamVR's server: the
// server is a stand-in program under its name, vrserver.exe, and process snapshots list only the
// test's own processes (dual/own_processes.h), so the loop sees no other. Built twice: against
// our layers here, and as a Windows program run under wine (windows.cmake).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "dual/named_child.h"
#include "dual/own_processes.h"
#include "support/child_process.h"
#include "support/windows_folder.h"
#include "utils.h"
#include "vemo_mic.h"

#ifndef _WIN32
#include "pidfd_held.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using conformance::WaitUntil;
using conformance::WindowsFolder;

// Whether the loop holds the server it found, looked at between two of its passes: this process
// holds one handle more than before the loop began (the test holds the server too), once the
// loop's look for the server has closed everything else it opened. Linux shows a process's
// handles (here pidfds) and the process each is on; a Windows program has no documented call
// that lists its handles, but it can count them.
#ifdef _WIN32
DWORD HandleCount() {
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}
// Wine counts no handles: it answers 0 for every process, which always has some.
bool SeesTheHold() { return HandleCount() > 0; }
DWORD g_handles_before = 0;
void BeforeTheLoop(DWORD) { g_handles_before = HandleCount(); }
bool HoldsTheServer() { return HandleCount() == g_handles_before + 1; }
#else
bool SeesTheHold() { return true; }
pid_t g_server_pid = 0;
int g_pidfds_before = 0;
void BeforeTheLoop(DWORD server_pid) {
    g_server_pid = static_cast<pid_t>(server_pid);
    g_pidfds_before = PidfdsOf(g_server_pid);
}
bool HoldsTheServer() { return PidfdsOf(g_server_pid) == g_pidfds_before + 1; }
#endif

// A window of the test's own on the loop's thread: a message posted to it before the loop starts
// is dispatched by the loop's first pass, after that pass's look for the server.
const UINT kPassMessage = WM_USER + 1;
std::atomic<bool> g_passed{false};
std::atomic<bool> g_held{false};

LRESULT CALLBACK PassProbeProc(HWND hwnd, UINT message, WPARAM w_param, LPARAM l_param) {
    if (message == kPassMessage) {
        g_held = HoldsTheServer();
        g_passed = true;
    }
    return DefWindowProcW(hwnd, message, w_param, l_param);
}

class BridgeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dual::KeepSnapshotsToOwnProcesses());
        hwnd_ = CreateVemoWindow();
        ASSERT_NE(hwnd_, nullptr);
    }
    void TearDown() override {
        if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        UnregisterClassW(L"vemo", GetModuleHandleW(nullptr));
    }
    // SteamVR's server, running until told to end, then ending with that exit code.
    void StartServer(DWORD exit_code = 0) {
        server_.emplace(CHILD_PROGRAM_PATH, folder_.path(), L"vrserver.exe", exit_code);
        ASSERT_NE(server_->pid(), 0u) << "the server did not start";
    }
    // Runs the loop on this thread (the window's) and returns how long it ran.
    Clock::duration Loop() {
        const auto start = Clock::now();
        RunMessageLoop();
        return Clock::now() - start;
    }

    // A run of the loop with a server that ends with that exit code once the loop's first pass is
    // seen, by a window of the test's own that also looks whether the loop holds the server. A
    // loop that misses the end is closed.
    struct ServedRun {
        bool passed = false;
        bool held = false;
        bool server_gone = false;     // when the loop ended
        bool closed_by_test = false;  // it went on after the server ended
        Clock::duration ended_after_told{};
        DWORD exit_code = 0;
    };
    void RunWithAServer(DWORD exit_code, ServedRun* run) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PassProbeProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"loop-pass-probe";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        // No server runs: the loop's thread lets go of one it held before (an earlier run's).
        ASSERT_FALSE(IsProcessRunning("vrserver.exe"));
        ASSERT_NO_FATAL_FAILURE(StartServer(exit_code));
        HWND probe = CreateWindowExW(0, L"loop-pass-probe", L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(probe, nullptr);
        g_passed = false;
        g_held = false;
        ASSERT_TRUE(PostMessageW(probe, kPassMessage, 0, 0));
        std::atomic<bool> loop_ended{false};
        std::atomic<bool> closed_by_test{false};
        Clock::time_point told{};
        std::thread ender([&] {
            WaitUntil([&] { return g_passed.load(); });
            told = Clock::now();
            server_->End();
            if (!WaitUntil([&] { return loop_ended.load(); }, 10000)) {
                closed_by_test = true;
                PostMessageW(hwnd_, WM_CLOSE, 0, 0);
            }
        });
        BeforeTheLoop(server_->pid());
        Loop();
        const auto ended = Clock::now();
        run->server_gone = server_->Ended(0);
        loop_ended = true;
        ender.join();
        run->passed = g_passed;
        run->held = g_held;
        run->closed_by_test = closed_by_test;
        run->ended_after_told = ended - told;
        run->exit_code = server_->ExitCode();
        DestroyWindow(probe);
        server_.reset();
        UnregisterClassW(L"loop-pass-probe", GetModuleHandleW(nullptr));
    }

    WindowsFolder folder_;
    std::optional<dual::NamedChild> server_;
    HWND hwnd_ = nullptr;
};

TEST_F(BridgeWindow, IsHiddenFoundByItsNamesAndItsClassIsTheProgramsOnly) {
    EXPECT_EQ(FindWindowW(L"vemo", L"vemo_mic"), hwnd_);
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    wchar_t title[16];
    GetWindowTextW(hwnd_, title, 16);
    EXPECT_STREQ(title, L"vemo_mic");
    EXPECT_EQ(CreateVemoWindow(), nullptr);  // the class is already registered
}

TEST_F(BridgeWindow, WithoutSteamVRsServerTheLoopEndsOnItsFirstPass) {
    EXPECT_LT(Loop(), std::chrono::milliseconds(500));
    EXPECT_TRUE(IsWindow(hwnd_));
}

TEST_F(BridgeWindow, ACloseFromElsewhereEndsTheLoop) {
    StartServer();
    std::thread closer([this] { PostMessageW(hwnd_, WM_CLOSE, 0, 0); });
    Loop();
    closer.join();
    EXPECT_FALSE(IsWindow(hwnd_));  // the default handling destroyed it
}

TEST_F(BridgeWindow, TheEscapeKeyEndsTheLoop) {
    StartServer();
    PostMessageW(hwnd_, WM_KEYDOWN, 'A', 0);  // another key does nothing
    PostMessageW(hwnd_, WM_KEYDOWN, VK_ESCAPE, 0);
    Loop();
    EXPECT_TRUE(IsWindow(hwnd_));
    EXPECT_FALSE(PeekMessageW(nullptr, nullptr, 0, 0, PM_NOREMOVE));
    // Painting draws nothing and passes on.
    EXPECT_EQ(VemoWindowProc(hwnd_, WM_PAINT, 0, 0), 0);
}

// The loop goes on while the server runs and ends once it has ended, whatever its exit code: 259,
// the value of STILL_ACTIVE, too, for the loop holds the server it found, and only a wait on it
// tells that it has ended.
TEST_F(BridgeWindow, TheLoopEndsSoonAfterTheServerWhateverItsExitCode) {
    for (const DWORD exit_code : {0u, 259u}) {
        SCOPED_TRACE("exit code " + std::to_string(exit_code));
        ServedRun run;
        ASSERT_NO_FATAL_FAILURE(RunWithAServer(exit_code, &run));
        EXPECT_TRUE(run.passed) << "the loop did not pass while the server ran";
        EXPECT_TRUE(run.server_gone) << "the loop ended before the server";
        EXPECT_FALSE(run.closed_by_test) << "the loop went on after the server ended";
        // About 10 ms after it; room for a loaded machine.
        EXPECT_LT(run.ended_after_told, std::chrono::milliseconds(2100));
        EXPECT_EQ(run.exit_code, exit_code);
    }
}

TEST_F(BridgeWindow, TheLoopHoldsTheServerItFound) {
    if (!SeesTheHold()) {
        GTEST_SKIP() << "wine counts no handles (GetProcessHandleCount answers 0); the Linux build of this test "
                        "sees the hold";
    }
    ServedRun run;
    ASSERT_NO_FATAL_FAILURE(RunWithAServer(0, &run));
    EXPECT_TRUE(run.passed) << "the loop did not pass while the server ran";
    EXPECT_TRUE(run.held) << "the loop did not hold the server";
}

TEST(VrMonitorWindow, TheFirstTopLevelWindowTitledExactlySo) {
    EXPECT_EQ(FindVrMonitorWindow(), nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"monitor-class";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND other = CreateWindowExW(0, L"monitor-class", L"VRMonitor", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(FindVrMonitorWindow(), nullptr);  // letter case counts
    HWND monitor = CreateWindowExW(0, L"monitor-class", L"vrmonitor", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(FindVrMonitorWindow(), monitor);
    DestroyWindow(monitor);
    DestroyWindow(other);
    UnregisterClassW(L"monitor-class", nullptr);
}

}  // namespace
