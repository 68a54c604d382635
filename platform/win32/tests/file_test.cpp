// The file calls on the simulated machine's drives, with Windows' answers.
#include <windows.h>

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vemo/machine.h"

namespace {

std::string ReadHost(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

class FileTest : public ::testing::Test {
protected:
    HANDLE Open(const wchar_t* name, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, flags, nullptr);
    }
    std::filesystem::path C(const std::string& rest) const { return machine_.path() / "drives/c" / rest; }

    TempDir machine_;
    MachineRoot root_{machine_.path().string()};
};

TEST_F(FileTest, WrittenBytesReadBackAndTheEndReadsAsZeroBytes) {
    std::filesystem::create_directories(C("Data"));
    const int descriptors = OpenDescriptors();
    HANDLE file = Open(L"C:\\Data\\a.bin", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "hello\0world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    EXPECT_TRUE(FlushFileBuffers(file));
    char byte = 0;
    DWORD read = 7;
    EXPECT_FALSE(ReadFile(file, &byte, 1, &read, nullptr));  // opened for writing only
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(OpenDescriptors(), descriptors);  // the handle's file is closed with it
    EXPECT_EQ(ReadHost(C("Data/a.bin")), std::string("hello\0world", 11));

    file = Open(L"C:\\Data\\a.bin", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 11);
    char buffer[32] = {};
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), std::string("hello\0world", 11));
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
    CloseHandle(file);
    EXPECT_FALSE(ReadFile(file, buffer, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileTest, DispositionsAndFailuresGiveWindowsErrors) {
    machine_.Write("drives/c/Data/old.txt", "old content");
    std::filesystem::create_directories(C("Folder"));
    struct Case {
        const char* name;
        const wchar_t* path;
        DWORD access;
        DWORD disposition;
        DWORD flags;
        bool opens;
        DWORD error;  // the last error after the call
    } cases[] = {
        {"new file", L"C:\\Data\\new.txt", GENERIC_WRITE, CREATE_NEW, 0, true, ERROR_SUCCESS},
        {"new over existing", L"C:\\Data\\old.txt", GENERIC_WRITE, CREATE_NEW, 0, false, ERROR_FILE_EXISTS},
        {"missing file", L"C:\\Data\\none.txt", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_FILE_NOT_FOUND},
        {"missing folder", L"C:\\None\\x.txt", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_PATH_NOT_FOUND},
        {"create in a missing folder", L"C:\\None\\x.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, false, ERROR_PATH_NOT_FOUND},
        {"always, new", L"C:\\Data\\always.txt", GENERIC_WRITE, OPEN_ALWAYS, 0, true, ERROR_SUCCESS},
        {"always, existing", L"C:\\Data\\always.txt", GENERIC_WRITE, OPEN_ALWAYS, 0, true, ERROR_ALREADY_EXISTS},
        {"truncate without write access", L"C:\\Data\\old.txt", GENERIC_READ, TRUNCATE_EXISTING, 0, false, ERROR_INVALID_PARAMETER},
        {"unknown disposition", L"C:\\Data\\old.txt", GENERIC_READ, 9, 0, false, ERROR_INVALID_PARAMETER},
        {"a folder is no file", L"C:\\Folder", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_ACCESS_DENIED},
        {"a folder with backup semantics", L"C:\\Folder", 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, true, ERROR_SUCCESS},
        {"the long-path prefix", L"\\\\?\\C:\\Data\\old.txt", GENERIC_READ, OPEN_EXISTING, 0, true, ERROR_SUCCESS},
        {"doubled separators", L"C://Data//old.txt", GENERIC_READ, OPEN_EXISTING, 0, true, ERROR_SUCCESS},
        {"an unknown device", L"\\\\.\\NoSuchDevice", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_FILE_NOT_FOUND},
        {"no name", L"", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(12345);
        HANDLE file = Open(c.path, c.access, c.disposition, c.flags);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    // CREATE_ALWAYS empties an existing file.
    HANDLE file = Open(L"C:\\Data\\old.txt", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(file);
    EXPECT_EQ(ReadHost(C("Data/old.txt")), "");
}

TEST(Files, DrivePathsNeedAMachine) {
    const HANDLE file = CreateFileW(L"C:\\x.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileTest, FinalPathFollowsLinksToTheFileItself) {
    machine_.Write("drives/c/Real/settings.json", "{}");
    std::filesystem::create_directories(C("Config"));
    std::filesystem::create_symlink("../Real/settings.json", C("Config/settings.json"));
    HANDLE file = Open(L"C:\\Config\\settings.json", 0, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::wstring expected = L"\\\\?\\C:\\Real\\settings.json";
    wchar_t small[8];
    EXPECT_EQ(GetFinalPathNameByHandleW(file, small, 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS),
              expected.size() + 1);  // the size needed, terminator included
    wchar_t path[MAX_PATH];
    EXPECT_EQ(GetFinalPathNameByHandleW(file, path, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS),
              expected.size());
    EXPECT_EQ(std::wstring(path), expected);
    char byte;
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(file, &byte, 1, &read, nullptr));  // opened without access
    CloseHandle(file);
    // The final path opens the same file.
    file = Open(path, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[4] = {};
    ASSERT_TRUE(ReadFile(file, buffer, 4, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "{}");
    CloseHandle(file);
}

// Windows' rename refuses an existing target; MoveFileExW replaces it only when asked to.
TEST_F(FileTest, MovingOntoAnExistingFileNeedsReplaceExisting) {
    machine_.Write("drives/c/D/from.txt", "new");
    machine_.Write("drives/c/D/to.txt", "old");
    EXPECT_FALSE(MoveFileExW(L"C:\\D\\from.txt", L"C:\\D\\to.txt", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadHost(C("D/to.txt")), "old");
    EXPECT_EQ(ReadHost(C("D/from.txt")), "new");
    EXPECT_TRUE(MoveFileExW(L"C:\\D\\from.txt", L"C:\\D\\to.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(ReadHost(C("D/to.txt")), "new");
    EXPECT_FALSE(std::filesystem::exists(C("D/from.txt")));
    EXPECT_TRUE(MoveFileExW(L"C:\\D\\to.txt", L"C:\\D\\moved.txt", 0));  // no target: no flag needed
    EXPECT_FALSE(MoveFileExW(L"C:\\D\\to.txt", L"C:\\D\\again.txt", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    std::filesystem::create_directories(C("D/sub"));
    EXPECT_FALSE(MoveFileExW(L"C:\\D\\moved.txt", L"C:\\D\\sub", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FileTest, ReplaceFileKeepsTheReplacedFilesPermissions) {
    const std::string replaced = machine_.Write("drives/c/D/settings.json", "old");
    const std::string replacement = machine_.Write("drives/c/D/settings.json.tmp", "new");
    ASSERT_EQ(chmod(replaced.c_str(), 0640), 0);
    ASSERT_EQ(chmod(replacement.c_str(), 0666), 0);
    ASSERT_TRUE(ReplaceFileW(L"C:\\D\\settings.json", L"C:\\D\\settings.json.tmp", nullptr,
                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr));
    EXPECT_EQ(ReadHost(replaced), "new");
    EXPECT_FALSE(std::filesystem::exists(replacement));
    struct stat info {};
    ASSERT_EQ(stat(replaced.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // Both files must exist; a failure leaves the replacement where it was.
    machine_.Write("drives/c/D/lonely.tmp", "x");
    EXPECT_FALSE(ReplaceFileW(L"C:\\D\\absent.json", L"C:\\D\\lonely.tmp", nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(std::filesystem::exists(C("D/lonely.tmp")));
    EXPECT_FALSE(ReplaceFileW(L"C:\\D\\settings.json", L"C:\\D\\absent.tmp", nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(ReadHost(replaced), "new");
    EXPECT_FALSE(ReplaceFileW(L"C:\\D\\settings.json", L"C:\\D\\lonely.tmp", L"C:\\D\\backup", 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A machine can make ReplaceFileW fail as Windows may; each error leaves the two files as
// Microsoft documents it for a call without a backup name.
TEST_F(FileTest, InjectedReplaceFileFailuresLeaveTheDocumentedState) {
    struct Case {
        const char* name;
        const char* setting;
        DWORD error;
        bool replaced_there;     // the replaced file still under its name, with its old content
        bool old_kept_aside;     // the replaced file under another name beside it
    } cases[] = {
        {"unable to remove the replaced file", "1175", ERROR_UNABLE_TO_REMOVE_REPLACED, true, false},
        {"unable to move the replacement", "1176", ERROR_UNABLE_TO_MOVE_REPLACEMENT, false, false},
        {"unable to move the replacement, the replaced one moved aside", "0x499",
         ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, false, true},
        {"any other error", "32", 32, true, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(C("D"));
        const std::string replaced = machine_.Write("drives/c/D/settings.json", "old");
        const std::string replacement = machine_.Write("drives/c/D/settings.json.tmp", "new");
        ASSERT_EQ(chmod(replaced.c_str(), 0640), 0);
        machine_.Write("machine.ini", std::string("[files]\nfail.ReplaceFile=") + c.setting + "\n");
        SetLastError(0);
        EXPECT_FALSE(ReplaceFileW(L"C:\\D\\settings.json", L"C:\\D\\settings.json.tmp", nullptr,
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        // The replacement keeps its name and its content in every case.
        EXPECT_EQ(ReadHost(replacement), "new") << c.name;
        EXPECT_EQ(std::filesystem::exists(replaced), c.replaced_there) << c.name;
        if (c.replaced_there) {
            EXPECT_EQ(ReadHost(replaced), "old") << c.name;
        }
        std::vector<std::string> aside;
        for (const auto& e : std::filesystem::directory_iterator(C("D"))) {
            const std::string name = e.path().filename().string();
            if (name != "settings.json" && name != "settings.json.tmp") aside.push_back(name);
        }
        if (c.old_kept_aside) {
            ASSERT_EQ(aside.size(), 1u) << c.name;
            EXPECT_EQ(aside[0].rfind("settings.json.replaced-", 0), 0u) << aside[0];
            EXPECT_EQ(ReadHost(C("D/" + aside[0])), "old") << c.name;
        } else {
            EXPECT_TRUE(aside.empty()) << c.name;
        }
    }
    // Without the setting the replacement is made.
    std::filesystem::remove_all(C("D"));
    const std::string replaced = machine_.Write("drives/c/D/settings.json", "old");
    machine_.Write("drives/c/D/settings.json.tmp", "new");
    machine_.Write("machine.ini", "[files]\n");
    EXPECT_TRUE(ReplaceFileW(L"C:\\D\\settings.json", L"C:\\D\\settings.json.tmp", nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(ReadHost(replaced), "new");
}

TEST_F(FileTest, DeleteFileRemovesFilesOnly) {
    machine_.Write("drives/c/D/x.txt", "x");
    std::filesystem::create_directories(C("D/sub"));
    EXPECT_TRUE(DeleteFileW(L"C:\\D\\x.txt"));
    EXPECT_FALSE(std::filesystem::exists(C("D/x.txt")));
    EXPECT_FALSE(DeleteFileW(L"C:\\D\\x.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(L"C:\\D\\sub"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(std::filesystem::exists(C("D/sub")));
}

}  // namespace
