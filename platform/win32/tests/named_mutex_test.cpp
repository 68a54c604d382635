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

TEST(NamedMutexObjects, WithoutAMachineTheyAreTheUsersOnThisHost) {
    unsetenv("VEMO_PLATFORM_ROOT");
    const std::wstring name = L"Local\\vemo-objects-" + std::to_wstring(getpid()) + L"-plain";
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    const auto folder = std::filesystem::temp_directory_path() / ("vemo-objects-" + std::to_string(getuid()));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ((std::filesystem::status(folder).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(CloseHandle(mutex));
}

}  // namespace
