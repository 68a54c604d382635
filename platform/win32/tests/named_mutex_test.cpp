// Where named mutexes live on the simulated machine. How Windows answers for mutexes is pinned
// in platform/conformance.
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace {

size_t FilesIn(const std::filesystem::path& folder) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

TEST(NamedMutexObjects, NamesAreFilesOfTheMachinesObjectsFolder) {
    TempDir dir;
    MachineRoot root(dir.path().string());
    const std::wstring name = L"Local\\vemo-objects-" + std::to_wstring(getpid());
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_GT(FilesIn(dir.path() / "objects"), 0u);
    // Files of the name alone, never a name to the host: a name with a folder's separator is refused.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"Local\\a\\..\\b"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
}

// The name's files go with its last handle on the machine, so that the folder holds the names in
// use only, however many names come and go.
TEST(NamedMutexObjects, TheFilesGoWithTheLastHandle) {
    TempDir dir;
    MachineRoot root(dir.path().string());
    const auto objects = dir.path() / "objects";
    for (int round = 0; round < 3; ++round) {
        const std::wstring name = L"Local\\vemo-files-" + std::to_wstring(getpid()) + L"-" + std::to_wstring(round);
        HANDLE first = CreateMutexW(nullptr, TRUE, name.c_str());
        ASSERT_NE(first, nullptr);
        HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
        ASSERT_NE(second, nullptr);
        const size_t held = FilesIn(objects);
        EXPECT_GT(held, 0u);
        EXPECT_TRUE(ReleaseMutex(first));
        EXPECT_TRUE(CloseHandle(first));
        EXPECT_EQ(FilesIn(objects), held) << "one handle is still open";
        EXPECT_TRUE(CloseHandle(second));
        EXPECT_EQ(FilesIn(objects), 0u) << "round " << round;
        // Made again, the name is new.
        HANDLE again = CreateMutexW(nullptr, TRUE, name.c_str());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);  // owned, not abandoned
        EXPECT_TRUE(ReleaseMutex(again));
        EXPECT_TRUE(ReleaseMutex(again));
        // Closed while owned: the name goes all the same (no handle is left to find it abandoned).
        WaitForSingleObject(again, 0);
        EXPECT_TRUE(CloseHandle(again));
        EXPECT_EQ(FilesIn(objects), 0u) << "round " << round;
    }
}

// A process that switches machines (a test does) meets each machine's names: one it holds on one
// machine is new on the other, and another process of that machine finds it there.
TEST(NamedMutexObjects, EachMachineHasNamesOfItsOwn) {
    TempDir first_dir;
    TempDir second_dir;
    const std::wstring name = L"Local\\vemo-machines-" + std::to_wstring(getpid());
    HANDLE first;
    {
        MachineRoot root(first_dir.path().string());
        first = CreateMutexW(nullptr, TRUE, name.c_str());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    }
    MachineRoot root(second_dir.path().string());
    HANDLE second = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the first machine's name was taken for the second's";
    EXPECT_GT(FilesIn(second_dir.path() / "objects"), 0u);
    EXPECT_TRUE(ReleaseMutex(second));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ(FilesIn(second_dir.path() / "objects"), 0u);
    // The first machine's object is still held (and owned) by its handle.
    EXPECT_GT(FilesIn(first_dir.path() / "objects"), 0u);
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ(FilesIn(first_dir.path() / "objects"), 0u);
}

TEST(NamedMutexObjects, WithoutAMachineTheyAreTheUsersOnThisHost) {
    unsetenv("VEMO_PLATFORM_ROOT");
    const std::wstring name = L"Local\\vemo-objects-" + std::to_wstring(getpid()) + L"-plain";
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    const auto folder = std::filesystem::temp_directory_path() / ("vemo-objects-" + std::to_string(getuid()));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ((std::filesystem::status(folder).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
    const size_t held = FilesIn(folder);
    EXPECT_TRUE(CloseHandle(mutex));
    // Nothing of the name stays behind in the host's temporary folder.
    EXPECT_LT(FilesIn(folder), held);
}

}  // namespace
