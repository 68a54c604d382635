// File attributes, deletion, access checks and shared opening; the machine's processor and
// the system clock.
#include <windows.h>
#include <io.h>
#include <share.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(FileFunctions, ReadOnlyFilesRefuseDeletionUntilTheAttributeIsCleared) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    const std::string host = machine.Write("drives/c/data/file.txt", "x");
    chmod(host.c_str(), 0444);
    const wchar_t* path = L"C:\\data\\file.txt";
    EXPECT_EQ(GetFileAttributesW(path), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(_waccess(path, 0), 0);
    EXPECT_EQ(_access("C:\\data\\file.txt", 0), 0);
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(SetFileAttributesW(path, 0));
    EXPECT_EQ(GetFileAttributesW(path), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(path));
    EXPECT_FALSE(fs::exists(host));
    EXPECT_EQ(_waccess(path, 0), -1);
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(L"C:\\data"));  // a folder
    EXPECT_EQ(GetFileAttributesW(L"C:\\data") & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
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
    EXPECT_EQ(_fsopen("D:\\missing\\x.bin", "wb", _SH_DENYNO), nullptr);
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
