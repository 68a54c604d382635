#include <windows.h>
#include <tlhelp32.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vemo/machine.h"

namespace {

std::vector<PROCESSENTRY32W> Snapshot() {
    std::vector<PROCESSENTRY32W> entries;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (Process32FirstW(snapshot, &entry)) {
        do entries.push_back(entry);
        while (Process32NextW(snapshot, &entry));
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    CloseHandle(snapshot);
    return entries;
}

// The Windows facts of snapshots and started programs are in platform/conformance; these are
// what the layer takes from /proc and its own way of starting programs.
TEST(Toolhelp, ListsEachProcessWithItsParentFromProc) {
    bool found = false;
    for (const auto& e : Snapshot()) {
        if (e.th32ProcessID == static_cast<DWORD>(getpid())) {
            found = true;
            EXPECT_EQ(std::wstring(e.szExeFile), L"win32_layer_tests");
            EXPECT_EQ(e.th32ParentProcessID, static_cast<DWORD>(getppid()));
        }
    }
    EXPECT_TRUE(found);
}

// A started program that is killed is reaped by the shell that waits for it: it does not
// stay in a snapshot as a zombie under its name, and the status the shell saw (128 + the
// signal) is its exit code on the machine.
TEST(Toolhelp, AKilledProgramIsReapedAndItsStatusRecorded) {
    TempDir dir;
    MachineRoot root(dir.path().string());
    const std::string name = "started_" + std::to_string(getpid()) + ".exe";
    const std::filesystem::path program = dir.path() / name;
    std::filesystem::copy_file(IDLE_PROGRAM_PATH, program);
    const std::wstring wide_name(name.begin(), name.end());
    auto listed = [&] {
        for (const auto& e : Snapshot()) {
            if (std::wstring(e.szExeFile) == wide_name) return e.th32ProcessID;
        }
        return DWORD{0};
    };
    struct Starter {
        const char* what;
        std::function<bool()> start;
    };
    const Starter starters[] = {
        {"ShellExecuteA",
         [&] {
             const HINSTANCE result = ShellExecuteA(nullptr, "open", program.c_str(), nullptr, nullptr, SW_HIDE);
             return reinterpret_cast<INT_PTR>(result) > 32;
         }},
        {"CreateProcessA",
         [&] {
             STARTUPINFOA startup{};
             startup.cb = sizeof(startup);
             PROCESS_INFORMATION info{};
             if (!CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &info)) {
                 return false;
             }
             CloseHandle(info.hThread);
             CloseHandle(info.hProcess);
             return true;
         }},
    };
    for (const Starter& starter : starters) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(starter.what) + " start " + std::to_string(i));
            ASSERT_TRUE(starter.start());
            const DWORD pid = listed();
            ASSERT_NE(pid, 0u);
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            ASSERT_NE(process, nullptr);
            kill(static_cast<pid_t>(pid), SIGKILL);
            ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
            DWORD code = 0;
            ASSERT_TRUE(GetExitCodeProcess(process, &code));
            EXPECT_EQ(code, 128u + SIGKILL);
            CloseHandle(process);
            // Its waiting shell reaps it; an ended process is no longer listed.
            for (int wait = 0; wait < 2000 && listed() == pid; ++wait) usleep(1000);
            ASSERT_EQ(listed(), 0u);
        }
    }
}

// A machine that keeps to its own processes lists those that run with its folder, and not a
// program started for another machine (or none).
TEST(Toolhelp, AMachineMayKeepToItsOwnProcesses) {
    TempDir machine;
    TempDir other;
    auto start = [](const char* root) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (root) {
                setenv("VEMO_PLATFORM_ROOT", root, 1);
            } else {
                unsetenv("VEMO_PLATFORM_ROOT");
            }
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    const pid_t mine = start(machine.path().c_str());
    const pid_t theirs = start(other.path().c_str());
    const pid_t nobodys = start(nullptr);
    auto listed = [](pid_t pid) {
        for (const auto& e : Snapshot()) {
            if (e.th32ProcessID == static_cast<DWORD>(pid)) return true;
        }
        return false;
    };
    // The children's environment is theirs once they run the program.
    auto execed = [](pid_t pid) {
        for (int i = 0; i < 500; ++i) {
            char exe[256] = {};
            if (readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof(exe) - 1) > 0 &&
                std::string(exe).find("sleep") != std::string::npos) {
                return true;
            }
            usleep(10000);
        }
        return false;
    };
    ASSERT_TRUE(execed(mine) && execed(theirs) && execed(nobodys));
    {
        MachineRoot root(machine.path().string());
        EXPECT_TRUE(listed(mine) && listed(theirs) && listed(nobodys));  // the host's processes, by default
        machine.Write("machine.ini", "[processes]\nscope=machine\n");
        EXPECT_TRUE(listed(mine));
        EXPECT_FALSE(listed(theirs));
        EXPECT_FALSE(listed(nobodys));
        const auto entries = Snapshot();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(std::wstring(entries[0].szExeFile), L"[System Process]");
    }
    for (pid_t pid : {mine, theirs, nobodys}) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace

namespace {

pid_t StartSleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

bool InSnapshot(DWORD pid) {
    for (const auto& e : Snapshot()) {
        if (e.th32ProcessID == pid) return true;
    }
    return false;
}

// A process that has ended and is not yet reaped (a zombie) has ended, as Windows sees it.
TEST(Processes, AZombieHasEnded) {
    const pid_t child = StartSleeper();
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
    ASSERT_NE(process, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    kill(child, SIGKILL);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_NE(code, STILL_ACTIVE);
    EXPECT_FALSE(InSnapshot(static_cast<DWORD>(child)));
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    EXPECT_FALSE(QueryFullProcessImageNameW(process, 0, path, &size));
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child)), nullptr);
    waitpid(child, nullptr, 0);
    // Reaped, and its id free for another process: the handle still knows it has ended.
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_NE(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(process));
}

}  // namespace
