// The real bridge program, vemo_mic.exe, started as the driver starts it, on a machine that has
// no audio device at all: its player cannot be made, so it sets up its log tool alone and then
// lives as long as SteamVR's server runs (a stand-in under its name, vrserver.exe). Built twice:
// against our layers here (the program built for Linux, on an empty simulated machine), and as a
// Windows program run under wine that starts the bridge's Windows build (windows.cmake).
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "dual/end_now.h"
#include "dual/named_child.h"
#include "dual/own_processes.h"
#include "support/child_process.h"
#include "support/windows_folder.h"

namespace {

using conformance::ReadWholeFile;
using conformance::WaitUntil;
using conformance::WindowsFolder;
using conformance::WriteWholeFile;

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Every case runs in folders of its own in the test's folder: the driver's folder with the
// program, SteamVR's working folder and the server's folder.
class BridgeProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dual::KeepSnapshotsToOwnProcesses()); }
    void TearDown() override { Close(); }
    // Fresh folders for the next case, with the program in the driver's folder.
    void NextCase() {
        Close();
        const std::wstring n = std::to_wstring(++cases_);
        driver_ = folder_ / (L"driver-" + n);
        working_ = folder_ / (L"work-" + n);
        steamvr_ = folder_ / (L"steamvr-" + n);
        for (const std::wstring* folder : {&driver_, &working_, &steamvr_}) {
            ASSERT_TRUE(CreateDirectoryW(folder->c_str(), nullptr)) << GetLastError();
        }
        ASSERT_TRUE(CopyFileW(L"" BRIDGE_PROGRAM_PATH, (driver_ + L"\\vemo_mic.exe").c_str(), FALSE)) << GetLastError();
    }
    // Started from the driver's folder with SteamVR's working folder, as the watchdog starts it.
    void Start() {
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessA(dual::AnsiPath(driver_ + L"\\vemo_mic.exe").c_str(), nullptr, nullptr, nullptr,
                                   FALSE, 0, nullptr, dual::AnsiPath(working_).c_str(), &startup, &info))
            << GetLastError();
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
    }
    bool Ended(DWORD within_ms) const { return WaitForSingleObject(process_, within_ms) == WAIT_OBJECT_0; }
    DWORD ExitCode() const {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_, &code);
        return code;
    }
    std::wstring Logs() const { return driver_ + L"\\Logs"; }
    std::wstring Log() const { return driver_ + L"\\Logs\\AudioPlugin.log"; }

    WindowsFolder folder_;
    int cases_ = 0;
    std::wstring driver_, working_, steamvr_;

private:
    // A bridge that did not end by itself is ended.
    void Close() {
        if (!process_) return;
        if (!Ended(0)) dual::EndNow(process_, pid_);
        WaitForSingleObject(process_, 20000);
        CloseHandle(process_);
        process_ = nullptr;
    }

    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// Without SteamVR's server it ends by itself, with exit code 0, once set up: "logmic.txt" lies
// in its working folder, and its log tool's file, emptied, in Logs beside the program, which it
// makes when it is missing. Where a file stands in the folder's place it runs on all the same.
TEST_F(BridgeProgram, WithoutSteamVRsServerItSetsUpItsLogAndEnds) {
    struct Case {
        const char* what;
        const char* logs_file;  // the content of a file named Logs, or null
        const char* old_log;    // the log of an earlier run in the folder Logs, or null
    };
    const Case cases[] = {
        {"no folder Logs", nullptr, nullptr},
        {"an earlier run's log", nullptr, "[INFO ][10:00:00][x.cpp:1] an old line\n"},
        {"a file where the folder would be", "a file where the folder would be", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        if (c.logs_file) {
            ASSERT_TRUE(WriteWholeFile(Logs(), c.logs_file));
        }
        if (c.old_log) {
            ASSERT_TRUE(CreateDirectoryW(Logs().c_str(), nullptr));
            ASSERT_TRUE(WriteWholeFile(Log(), c.old_log));
        }
        Start();
        ASSERT_TRUE(Ended(60000)) << "the bridge did not end by itself";
        EXPECT_EQ(ExitCode(), 0u);
        bool made = false;
        ReadWholeFile(working_ + L"\\logmic.txt", &made);
        EXPECT_TRUE(made) << "no logmic.txt in the working folder";
        if (c.logs_file) {
            EXPECT_FALSE(IsFolder(Logs()));
            EXPECT_EQ(ReadWholeFile(Logs()), c.logs_file);
        } else {
            EXPECT_TRUE(IsFolder(Logs()));
            bool logged = false;
            EXPECT_EQ(ReadWholeFile(Log(), &logged), "");
            EXPECT_TRUE(logged) << "no Logs\\AudioPlugin.log beside the program";
        }
    }
}

// While SteamVR's server runs the bridge runs; once the server has ended, whatever its exit code
// (259, the value of STILL_ACTIVE, too), the bridge ends soon after, with exit code 0.
TEST_F(BridgeProgram, EndsSoonAfterSteamVRsServerWhateverItsExitCode) {
    for (const DWORD server_exit_code : {0u, 259u}) {
        SCOPED_TRACE("the server's exit code " + std::to_string(server_exit_code));
        NextCase();
        dual::NamedChild server(L"" CHILD_PROGRAM_PATH, steamvr_, L"vrserver.exe", server_exit_code);
        ASSERT_NE(server.pid(), 0u) << "the server did not start";
        Start();
        // Its log tool is made first in its set-up; the server still runs, and so does the bridge.
        ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesW(Log().c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000))
            << "the bridge did not set up";
        EXPECT_FALSE(Ended(0)) << "the bridge ended while SteamVR's server ran";
        ASSERT_TRUE(server.End());
        ASSERT_TRUE(server.Ended(20000));
        EXPECT_EQ(server.ExitCode(), server_exit_code);
        EXPECT_TRUE(Ended(20000)) << "the bridge went on after SteamVR's server ended";
        EXPECT_EQ(ExitCode(), 0u);
    }
}

}  // namespace
