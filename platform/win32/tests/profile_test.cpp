// Where the private-profile functions find their files on the simulated machine. How Windows
// reads the files themselves is pinned in platform/conformance.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "file_size_limit.h"
#include "temp_dir.h"
#include "vemo/machine.h"

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(ProfileFiles, DrivePathsMapIntoTheMachine) {
    TempDir dir;
    dir.Write("drives/c/App/driver/bin/win64/WyxPlugin.ini", "[VEMO]\ncontrollertype=1\n");
    const wchar_t* path = L"C:\\App\\driver\\bin\\win64\\WyxPlugin.ini";
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"controllertype", 7, path), 7u);  // no machine
    MachineRoot root(dir.path().string());
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"controllertype", 7, path), 1u);
    EXPECT_EQ(vemo::machine::WindowsPath(dir.path().string() + "/drives/c/App/x.dll"),
              L"C:\\App\\x.dll");
}

TEST(ProfileFiles, WritesReachTheMachinesDrives) {
    TempDir dir;
    MachineRoot root(dir.path().string());
    dir.Write("drives/c/App/driver/bin/win64/WyxPlugin.ini", "[VEMO]\r\nMicWork=0\r\n");
    const wchar_t* path = L"C:\\App\\driver\\bin\\win64\\WyxPlugin.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", path));
    std::string content;
    ASSERT_TRUE(vemo::machine::ReadWholeFile(dir.path().string() + "/drives/c/App/driver/bin/win64/WyxPlugin.ini",
                                             &content));
    EXPECT_EQ(content, "[VEMO]\r\nMicWork=1\r\n");
    // A bare file name is the Windows folder's.
    std::filesystem::create_directories(dir.path() / "drives/c/Windows");
    ASSERT_TRUE(WritePrivateProfileStringW(L"a", L"b", L"c", L"bare.ini"));
    EXPECT_EQ(GetPrivateProfileIntW(L"a", L"b", 5, L"C:\\Windows\\bare.ini"), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "drives/c/Windows/bare.ini"));
}

TEST(ProfileFiles, AFailedWriteLeavesTheFileAsItWas) {
    // The file is written whole into a new file first: when that write fails (here the
    // process may not make a file that large), the old content and permissions stay.
    TempDir dir;
    const std::string original = "[VEMO]\r\ncontrollertype=2\r\nMicWork=0\r\n[NET]\r\ndstip=192.168.1.20\r\n";
    const std::string file = dir.Write("WyxPlugin.ini", original);
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    BOOL written;
    DWORD error;
    {
        FileSizeLimit limit(16);
        written = WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", Wide(file).c_str());
        error = GetLastError();
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DISK_FULL));
    std::string content;
    ASSERT_TRUE(vemo::machine::ReadWholeFile(file, &content));
    EXPECT_EQ(content, original);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    // And a write that succeeds keeps the file's permissions.
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", Wide(file).c_str()));
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"MicWork", 7, Wide(file).c_str()), 1u);
}

// A file named without a folder lies in the Windows folder.
TEST(ProfileFiles, ABareFileNameIsInTheWindowsFolder) {
    TempDir dir;
    dir.Write("drives/c/Windows/vemo.ini", "[a]\nk=3\n");
    MachineRoot root(dir.path().string());
    EXPECT_EQ(GetPrivateProfileIntW(L"a", L"k", 7, L"vemo.ini"), 3u);
}

}  // namespace
