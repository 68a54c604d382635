#include <windows.h>
#include <tlhelp32.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(Toolhelp, ListsTheIdleEntryFirstAndThisProcessByItsFileName) {
    const auto entries = Snapshot();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].th32ProcessID, 0u);
    EXPECT_EQ(std::wstring(entries[0].szExeFile), L"[System Process]");
    bool found = false;
    for (const auto& e : entries) {
        if (e.th32ProcessID == static_cast<DWORD>(getpid())) {
            found = true;
            EXPECT_EQ(std::wstring(e.szExeFile), L"win32_layer_tests");
            EXPECT_EQ(e.th32ParentProcessID, static_cast<DWORD>(getppid()));
        }
    }
    EXPECT_TRUE(found);
}

TEST(Toolhelp, RejectsASmallEntryAndOtherSnapshots) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = 8;
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    CloseHandle(snapshot);
    EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
    entry.dwSize = sizeof(entry);
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));  // closed
}

}  // namespace
