// Process snapshots, process handles, waits on a process and exit codes, as Windows answers
// them. The programs started here are the tests' own child program (support/child.cpp).
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using conformance::Child;
using conformance::Starter;
using conformance::WaitUntil;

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

std::wstring FileName(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring ThisProgram() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

TEST(Snapshots, ListTheIdleEntryFirst) {
    if (conformance::RunningOnWine()) GTEST_SKIP() << "wine has no idle process to list";
    const auto entries = Snapshot();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].th32ProcessID, 0u);
    EXPECT_EQ(std::wstring(entries[0].szExeFile), L"[System Process]");
}

TEST(Snapshots, ListThisProcessByItsFileName) {
    const auto entries = Snapshot();
    ASSERT_GE(entries.size(), 2u);
    bool found = false;
    for (const auto& e : entries) {
        if (e.th32ProcessID == GetCurrentProcessId()) {
            found = true;
            EXPECT_EQ(std::wstring(e.szExeFile), FileName(ThisProgram()));
        }
    }
    EXPECT_TRUE(found);
}

TEST(Snapshots, RejectASmallEntryAndOtherSnapshots) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = 8;
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    CloseHandle(snapshot);
    EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
    entry.dwSize = sizeof(entry);
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));  // closed
}

// Both ways of starting a program return once it runs its own image: a snapshot taken at
// once lists it under its name. (The driver's watchdog looks again 10 ms after it started
// the bridge, and would start a second one otherwise.) An ended program is no longer listed.
TEST(Processes, AStartedProgramIsListedByItsNameAsSoonAsTheStartReturns) {
    for (const Starter starter : {Starter::kShellExecuteA, Starter::kCreateProcessA}) {
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(std::string(conformance::StarterName(starter)) + " start " + std::to_string(i));
            Child child(starter, 0);
            ASSERT_NE(child.pid(), 0u) << "not started, or not listed when the start returned";
            bool named = false;
            for (const auto& e : Snapshot()) {
                if (e.th32ProcessID == child.pid()) named = child.name() == e.szExeFile;
            }
            EXPECT_TRUE(named);
            ASSERT_TRUE(child.End());
            EXPECT_TRUE(WaitUntil([&] { return !conformance::Listed(child.pid()); }));
        }
    }
}

TEST(Processes, AHandleFollowsItsProcessUntilItEnds) {
    HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(self, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(self, 0, path, &size));
    const std::wstring expected = ThisProgram();
    EXPECT_EQ(std::wstring(path), expected);
    EXPECT_EQ(size, expected.size());
    size = 4;
    EXPECT_FALSE(QueryFullProcessImageNameW(self, 0, path, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    CloseHandle(self);

    Child child(Starter::kCreateProcessA, 0);
    ASSERT_NE(child.pid(), 0u);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.pid());
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(child.End());
    ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    // Ended: no longer running, and no longer in a snapshot.
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_NE(code, STILL_ACTIVE);
    EXPECT_TRUE(WaitUntil([&] { return !conformance::Listed(child.pid()); }));
    EXPECT_TRUE(CloseHandle(process));

    EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0), nullptr);  // the idle entry
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
}

// No image name for a process that has ended, as the layer has always answered (Windows'
// documentation says nothing of it).
TEST(Processes, AnEndedProcessHasNoImageName) {
    if (conformance::RunningOnWine()) GTEST_SKIP() << "wine still gives the name an ended process had";
    Child child(Starter::kCreateProcessA, 0);
    ASSERT_NE(child.pid(), 0u);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.pid());
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(child.End());
    ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    EXPECT_FALSE(QueryFullProcessImageNameW(process, 0, path, &size));
    CloseHandle(process);
}

// A process's exit code is its own, STILL_ACTIVE (259) included: only a wait on the process
// tells for certain that it has ended.
TEST(Processes, TheExitCodeIsTheProcesssOwnAndOnlyAWaitTellsItHasEnded) {
    for (const Starter starter : {Starter::kCreateProcessA, Starter::kShellExecuteA}) {
        for (const DWORD exit_code : {0u, 1u, 42u, 255u, 256u, 259u, 1000000u}) {
            SCOPED_TRACE(std::string(conformance::StarterName(starter)) + " exit code " + std::to_string(exit_code));
            Child child(starter, exit_code);
            ASSERT_NE(child.pid(), 0u);
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.pid());
            ASSERT_NE(process, nullptr);
            DWORD code = 0;
            ASSERT_TRUE(GetExitCodeProcess(process, &code));
            EXPECT_EQ(code, STILL_ACTIVE);
            EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
            ASSERT_TRUE(child.End());
            ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
            EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);  // it stays signalled
            ASSERT_TRUE(GetExitCodeProcess(process, &code));
            EXPECT_EQ(code, exit_code);
            if (child.handle()) {
                // The handle CreateProcessA gave answers the same.
                EXPECT_EQ(WaitForSingleObject(child.handle(), 0), WAIT_OBJECT_0);
                ASSERT_TRUE(GetExitCodeProcess(child.handle(), &code));
                EXPECT_EQ(code, exit_code);
            }
            CloseHandle(process);
        }
    }
}

// A wait on several objects returns for the process once it has ended.
TEST(Processes, AWaitOnSeveralObjectsSeesTheProcessEnd) {
    Child child(Starter::kCreateProcessA, 3);
    ASSERT_NE(child.pid(), 0u);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE objects[2] = {event, child.handle()};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(child.End());
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 20000), WAIT_OBJECT_0 + 1);
    SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

// What a process handle may be used for is what it was opened for.
TEST(Processes, AHandleAnswersOnlyWhatItWasOpenedFor) {
    Child child(Starter::kCreateProcessA, 0);
    ASSERT_NE(child.pid(), 0u);
    HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.pid());
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(WaitForSingleObject(query, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE synchronize = OpenProcess(SYNCHRONIZE, FALSE, child.pid());
    ASSERT_NE(synchronize, nullptr);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(synchronize, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WaitForSingleObject(synchronize, 0), WAIT_TIMEOUT);
    HANDLE full = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, child.pid());
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(GetExitCodeProcess(full, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    for (HANDLE h : {query, synchronize, full}) CloseHandle(h);
}

}  // namespace
