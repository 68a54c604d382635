// Where the private-profile functions find their files on the simulated machine. How Windows
// reads the files themselves is pinned in platform/conformance.
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A folder that refuses new files while the file itself may be written (the folder read-only,
// the file writable by all) gets the file written in place. When that write fails (here the
// process may not make the file larger), the file keeps its old content: a reader finds the
// settings as they were, not the new text cut short. The write runs in a child process that has
// given up root (for whom no folder refuses a new file), as the unprivileged user nobody.
TEST(ProfileFiles, AFailedWriteInPlaceLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string original = "; driver\r\n[VEMO]\r\nMicWork=0\r\n[NET]\r\ndstip=192.168.1.20\r\n";
    const std::string file = dir.Write("config/WyxPlugin.ini", original);
    const std::string folder = (dir.path() / "config").string();
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    struct Case {
        const char* what;
        const wchar_t* value;
        int exit_code;  // 0: written, 1: failed with ERROR_DISK_FULL
        std::string after;
    } cases[] = {
        {"a longer file does not fit", L"1234567890", 1, original},
        {"a file of the same size fits", L"1", 0, "; driver\r\n[VEMO]\r\nMicWork=1\r\n[NET]\r\ndstip=192.168.1.20\r\n"},
    };
    for (const Case& c : cases) {
        dir.Write("config/WyxPlugin.ini", original);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t kNobody = 65534;
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
            // Proof that the folder refuses a new file to this process.
            if (open((folder + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666) >= 0) _exit(4);
            FileSizeLimit limit(original.size());
            const BOOL written = WritePrivateProfileStringW(L"VEMO", L"MicWork", c.value, Wide(file).c_str());
            _exit(written ? 0 : GetLastError() == ERROR_DISK_FULL ? 1 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.what << " (2: could not give up root, 3: another error, 4: the folder took a new file)";
        std::string content;
        ASSERT_TRUE(vemo::machine::ReadWholeFile(file, &content));
        EXPECT_EQ(content, c.after) << c.what;
    }
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// A file named without a folder lies in the Windows folder.
TEST(ProfileFiles, ABareFileNameIsInTheWindowsFolder) {
    TempDir dir;
    dir.Write("drives/c/Windows/vemo.ini", "[a]\nk=3\n");
    MachineRoot root(dir.path().string());
    EXPECT_EQ(GetPrivateProfileIntW(L"a", L"k", 7, L"vemo.ini"), 3u);
}

}  // namespace
