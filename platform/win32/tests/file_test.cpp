// The file calls on the simulated machine's drives: what is about this layer alone (host
// descriptors, links and permissions, what it does not offer). Windows' answers themselves are
// pinned in platform/conformance.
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

// Each handle holds host descriptors (the file's and the one holding its share of the file);
// closing the handle closes them, and a refused open leaves none behind.
TEST_F(FileTest, HandlesCloseTheirHostDescriptors) {
    std::filesystem::create_directories(C("Data"));
    const int descriptors = OpenDescriptors();
    HANDLE file = Open(L"C:\\Data\\a.bin", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "hello\0world", 11, &written, nullptr));
    HANDLE refused = CreateFileW(L"C:\\Data\\a.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);  // the writer is not shared
    EXPECT_EQ(refused, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(ReadHost(C("Data/a.bin")), std::string("hello\0world", 11));
    file = Open(L"C:\\Data\\a.bin", 0, OPEN_EXISTING);  // attributes only: no share of the file
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(Files, DrivePathsNeedAMachine) {
    const HANDLE file = CreateFileW(L"C:\\x.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A host link stands for the file it points to, as a Windows link does.
TEST_F(FileTest, FinalPathFollowsLinksToTheFileItself) {
    machine_.Write("drives/c/Real/settings.json", "{}");
    std::filesystem::create_directories(C("Config"));
    std::filesystem::create_symlink("../Real/settings.json", C("Config/settings.json"));
    HANDLE file = Open(L"C:\\Config\\settings.json", 0, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::wstring expected = L"\\\\?\\C:\\Real\\settings.json";
    wchar_t path[MAX_PATH];
    EXPECT_EQ(GetFinalPathNameByHandleW(file, path, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS),
              expected.size());
    EXPECT_EQ(std::wstring(path), expected);
    CloseHandle(file);
    // The final path opens the same file.
    file = Open(path, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[4] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, buffer, 4, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "{}");
    CloseHandle(file);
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

    // No backup is made here: a call that asks for one is refused.
    machine_.Write("drives/c/D/lonely.tmp", "x");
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

// A machine can make MoveFileExW fail too, with any error: nothing is moved, over an existing
// target or to a new name. A setting that is no error code fails nothing.
TEST_F(FileTest, InjectedMoveFileFailuresMoveNothing) {
    struct Case {
        const char* name;
        const char* setting;
        DWORD error;  // 0: the move is made
    } cases[] = {
        {"access denied", "5", ERROR_ACCESS_DENIED},
        {"sharing violation, in hex", "0x20", ERROR_SHARING_VIOLATION},
        {"no error code", "five", 0},
    };
    for (const Case& c : cases) {
        for (DWORD flags : {DWORD{MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH}, DWORD{0}}) {
            SCOPED_TRACE(std::string(c.name) + (flags ? ", over the target" : ", to a new name"));
            std::filesystem::remove_all(C("D"));
            const std::string source = machine_.Write("drives/c/D/settings.json.tmp", "new");
            const std::string target = flags ? machine_.Write("drives/c/D/settings.json", "old") : C("D/settings.json").string();
            machine_.Write("machine.ini", std::string("[files]\nfail.MoveFile=") + c.setting + "\n");
            SetLastError(0);
            EXPECT_EQ(MoveFileExW(L"C:\\D\\settings.json.tmp", L"C:\\D\\settings.json", flags) != FALSE, c.error == 0);
            if (c.error != 0) {
                EXPECT_EQ(GetLastError(), c.error);
                EXPECT_EQ(ReadHost(source), "new");
                EXPECT_EQ(std::filesystem::exists(target), flags != 0);
                if (flags) {
                    EXPECT_EQ(ReadHost(target), "old");
                }
            } else {
                EXPECT_FALSE(std::filesystem::exists(source));
                EXPECT_EQ(ReadHost(target), "new");
            }
        }
    }
}

}  // namespace
