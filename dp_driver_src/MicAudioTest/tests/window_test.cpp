// The program's task started and stopped in-process, on the bridge's port, in a private process
// and network space where the machine allows it. (The window and its message loop, which need
// no simulated machine, are tested in window_loop_test.cpp, here and under wine.)
#include <gtest/gtest.h>

#include <windows.h>

#include <unistd.h>

#include <string>

#include "bridge_machine.h"
#include "bridge_process.h"
#include "mic_settings.h"
#include "private_space_tests.h"
#include "task_control.h"
#include "temp_dir.h"
#include "vemo_mic.h"

namespace {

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
