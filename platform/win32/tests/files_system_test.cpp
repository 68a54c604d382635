// How file attributes and shared opening sit on the host's files (Windows' answers themselves
// are pinned in platform/conformance); the machine's processor and the system clock.
#include <windows.h>
#include <io.h>
#include <share.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "temp_dir.h"

namespace {

// A file's read-only attribute is its owner's write permission on the host. The layer refuses
// writers, deleters and replacers of such a file by that bit itself, as a process running as
// root would not be refused by the host.
TEST(FileFunctions, TheOwnersWritePermissionIsTheReadOnlyAttribute) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    const std::string host = machine.Write("drives/c/data/file.txt", "kept");
    machine.Write("drives/c/data/new.txt", "new");
    ASSERT_EQ(chmod(host.c_str(), 0444), 0);
    const wchar_t* path = L"C:\\data\\file.txt";
    EXPECT_EQ(GetFileAttributesW(path), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(_waccess(path, 2), -1);
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_FALSE(ReplaceFileW(path, L"C:\\data\\new.txt", nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(MoveFileExW(L"C:\\data\\new.txt", path, MOVEFILE_REPLACE_EXISTING));
    std::ifstream in(host);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "kept");

    // Clearing the attribute gives the owner write permission; setting it takes every write away.
    EXPECT_TRUE(SetFileAttributesW(path, 0));
    struct stat info {};
    ASSERT_EQ(stat(host.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(stat(host.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
}

// A plain file carries FILE_ATTRIBUTE_ARCHIVE unless its sticky bit says that SetFileAttributesW
// took it away; a write through a handle, emptying it on opening and a private-profile write
// give it back. A folder's sticky bit is not touched.
TEST(FileFunctions, TheStickyBitIsAClearedArchiveAttribute) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    const std::string host = machine.Write("drives/c/data/file.ini", "[a]\nb=1\n");
    const wchar_t* path = L"C:\\data\\file.ini";
    auto sticky = [&] {
        struct stat info {};
        return stat(host.c_str(), &info) == 0 && (info.st_mode & S_ISVTX) != 0;
    };
    EXPECT_EQ(GetFileAttributesW(path), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(sticky());
    EXPECT_EQ(GetFileAttributesW(path), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(sticky());

    struct Change {
        const char* what;
        std::function<bool()> make;
    } changes[] = {
        {"a write", [&] {
             HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             DWORD written = 0;
             const bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, "[", 1, &written, nullptr);
             CloseHandle(file);
             return ok;
         }},
        {"emptied on opening", [&] {
             HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             CloseHandle(file);
             return file != INVALID_HANDLE_VALUE;
         }},
        {"a private-profile write", [&] { return WritePrivateProfileStringW(L"a", L"b", L"2", path) != FALSE; }},
    };
    for (const Change& c : changes) {
        ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) << c.what;
        ASSERT_TRUE(c.make()) << c.what;
        EXPECT_FALSE(sticky()) << c.what;
        EXPECT_EQ(GetFileAttributesW(path), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) << c.what;
    }

    const std::filesystem::path folder = machine.path() / "drives/c/data";
    ASSERT_TRUE(SetFileAttributesW(L"C:\\data", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::sticky_bit, std::filesystem::perms::none);
    EXPECT_EQ(GetFileAttributesW(L"C:\\data"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

// CopyFileW gives the copy the source's permissions, so that a copied program is one. Over an
// existing file it meets the share modes of the target's holders.
TEST(FileFunctions, CopyFileKeepsPermissionsAndMeetsTheTargetsHolders) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    const std::string program = machine.Write("drives/c/data/program.exe", "#!/bin/sh\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string held = machine.Write("drives/c/data/held.txt", "held");
    auto content = [](const std::string& host) {
        std::ifstream in(host, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    ASSERT_TRUE(CopyFileW(L"C:\\data\\program.exe", L"C:\\data\\copy.exe", TRUE));
    EXPECT_EQ(content(machine.path().string() + "/drives/c/data/copy.exe"), "#!/bin/sh\n");
    struct stat info {};
    ASSERT_EQ(stat((machine.path() / "drives/c/data/copy.exe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    HANDLE holder = CreateFileW(L"C:\\data\\held.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CopyFileW(L"C:\\data\\program.exe", L"C:\\data\\held.txt", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(content(held), "held");
    CloseHandle(holder);
    EXPECT_TRUE(CopyFileW(L"C:\\data\\program.exe", L"C:\\data\\held.txt", FALSE));
    EXPECT_EQ(content(held), "#!/bin/sh\n");
}

TEST(FileFunctions, SharedOpenReachesTheMachinesDrive) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    machine.Write("drives/d/in.bin", "abc");
    FILE* f = _fsopen("D:\\in.bin", "rb", _SH_DENYNO);
    ASSERT_NE(f, nullptr);
    char buffer[4] = {};
    EXPECT_EQ(fread(buffer, 1, 3, f), 3u);
    EXPECT_STREQ(buffer, "abc");
    fclose(f);
}

TEST(SystemInfo, NativeArchitectureFromTheMachine) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    struct Case {
        const char* setting;
        WORD code;
    };
    for (const Case& c : {Case{nullptr, PROCESSOR_ARCHITECTURE_AMD64}, Case{"amd64", PROCESSOR_ARCHITECTURE_AMD64},
                          Case{"x86", PROCESSOR_ARCHITECTURE_INTEL}, Case{"IA64", PROCESSOR_ARCHITECTURE_IA64},
                          Case{"arm64", PROCESSOR_ARCHITECTURE_ARM64}, Case{"z80", PROCESSOR_ARCHITECTURE_UNKNOWN}}) {
        machine.Write("machine.ini", c.setting ? std::string("[system]\narchitecture=") + c.setting + "\n" : "");
        SYSTEM_INFO info;
        GetNativeSystemInfo(&info);
        EXPECT_EQ(info.wProcessorArchitecture, c.code) << (c.setting ? c.setting : "(none)");
        EXPECT_GE(info.dwNumberOfProcessors, 1u);
    }
}

TEST(SystemInfo, FileTimeCountsFrom1601) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    const int64_t unix_from_ft = static_cast<int64_t>((ticks - 116444736000000000ull) / 10000000ull);
    EXPECT_LE(std::llabs(unix_from_ft - unix_now), 2);
}

}  // namespace
