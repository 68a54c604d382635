// The program's hidden window and its message loop, which ends with SteamVR's server. Runs in
// a private process space where the machine allows it, so that the only vrserver.exe the loop
// can see is the test's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bridge_machine.h"
#include "bridge_process.h"
#include "mic_settings.h"
#include "pidfd_held.h"
#include "processes_of_test.h"
#include "private_space_tests.h"
#include "task_control.h"
#include "temp_dir.h"
#include "vemo_mic.h"

namespace {

using Clock = std::chrono::steady_clock;

class BridgeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InPrivateSpace()) GTEST_SKIP() << "needs a process space of its own: other vrserver.exe may run";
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
    void StartServer() { ASSERT_TRUE(server_.Start(IdleProgramNamed(dir_.path(), "vrserver.exe"))); }
    // Runs the loop on this thread (the window's) and returns how long it ran.
    Clock::duration Loop() {
        const auto start = Clock::now();
        RunMessageLoop();
        return Clock::now() - start;
    }

    TempDir dir_;
    TestProcess server_;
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

TEST_F(BridgeWindow, TheLoopEndsSoonAfterTheServer) {
    StartServer();
    std::thread ender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server_.Kill();
    });
    const auto ran = Loop();
    ender.join();
    EXPECT_GE(ran, std::chrono::milliseconds(100));
    EXPECT_LT(ran, std::chrono::milliseconds(2100));  // about 10 ms after it; room for a loaded machine
}

// A server that ends with the exit code 259, the value of STILL_ACTIVE, has ended all the same:
// the loop, which holds the server it found, ends. The server here is the conformance tests'
// child program under the server's name: it runs until "<pid>.end" appears in its folder, then
// ends with the exit code it is given.
TEST_F(BridgeWindow, TheLoopEndsWhenTheServerEndsWithTheExitCode259) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    const std::filesystem::path folder = machine.path() / "drives" / "c" / "child";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(CHILD_PROGRAM_PATH, folder / "vrserver.exe");
    setenv("CONFORMANCE_CHILD_FOLDER", "C:\\child", 1);
    setenv("CONFORMANCE_CHILD_EXIT_CODE", "259", 1);
    ASSERT_TRUE(server_.Start((folder / "vrserver.exe").string()));
    unsetenv("CONFORMANCE_CHILD_FOLDER");
    unsetenv("CONFORMANCE_CHILD_EXIT_CODE");
    std::atomic<bool> loop_ended{false};
    std::atomic<bool> held{false};
    std::atomic<bool> closed_by_test{false};
    const pid_t server = server_.pid();
    std::thread ender([&] {
        // Once the loop holds the server, it ends; a loop that misses the end is closed.
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (!(held = HoldsPidfdOf(server)) && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::ofstream(folder / (std::to_string(server) + ".end")).close();
        const auto ended_by = Clock::now() + std::chrono::seconds(10);
        while (!loop_ended && Clock::now() < ended_by) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!loop_ended) {
            closed_by_test = true;
            PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        }
    });
    Loop();
    loop_ended = true;
    ender.join();
    EXPECT_TRUE(held) << "the loop did not hold the server";
    EXPECT_FALSE(closed_by_test) << "the loop went on after the server ended with exit code 259";
    ASSERT_TRUE(server_.Wait(std::chrono::seconds(10)));
    EXPECT_EQ(server_.exit_code(), 259 & 0xFF);  // what Linux keeps of it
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

// A program not named vemo_mic.exe keeps its whole path before "WyxPlugin.ini", finds no
// settings and forwards nothing; the task is set up and stopped all the same.
TEST(Task, StartedUnderAnotherNameAndStopped) {
    if (!InPrivateSpace()) GTEST_SKIP() << "binds the bridge's port: needs a network of its own";
    TempDir machine;
    MachineRoot root(machine.path().string());
    bridge_machine::SetUp(machine.path());
    ASSERT_EQ(chdir(machine.path().c_str()), 0);
    ASSERT_TRUE(StartTask(nullptr, 29712));
    const std::wstring& path = g_settings.iniPath;
    ASSERT_GT(path.size(), 13u);
    EXPECT_EQ(path.substr(path.size() - 13), L"WyxPlugin.ini");
    EXPECT_NE(path.find(L"mic_space_tests"), std::wstring::npos);
    EXPECT_EQ(g_settings.MicWork.load(), 0);
    EXPECT_EQ(g_settings.SystemName, "vemo");
    EXPECT_TRUE(StopTask());
    EXPECT_EQ(g_task, nullptr);
    bridge_process::Clear();
}

}  // namespace

int main(int argc, char** argv) { return RunTestsInPrivateSpace(argc, argv); }
