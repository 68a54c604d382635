// Files as Windows answers them.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/windows_folder.h"

namespace {

using conformance::ReadWholeFile;
using conformance::WindowsFolder;
using conformance::WriteWholeFile;

TEST(Files, AFolderDoesNotOpenAsAFile) {
    WindowsFolder folder;
    HANDLE file = CreateFileW(folder.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Files, MoveFileExReplacesAnExistingTargetOnlyWhenTold) {
    WindowsFolder folder;
    const std::wstring source = folder / L"new.txt";
    const std::wstring target = folder / L"old.txt";
    ASSERT_TRUE(WriteWholeFile(source, "new"));
    ASSERT_TRUE(WriteWholeFile(target, "old"));

    EXPECT_FALSE(MoveFileExW(source.c_str(), target.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadWholeFile(target), "old");

    EXPECT_TRUE(MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadWholeFile(target), "new");
    bool readable = true;
    ReadWholeFile(source, &readable);
    EXPECT_FALSE(readable);
}

}  // namespace
