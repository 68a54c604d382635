// Share modes as Windows keeps them: an open is refused with ERROR_SHARING_VIOLATION when it asks
// for access that an open handle does not share, or does not share what an open handle has; and a
// file held open without FILE_SHARE_DELETE is neither deleted, moved nor replaced. They hold
// between the handles of one process and between processes alike.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/windows_folder.h"

namespace {

using conformance::ReadWholeFile;
using conformance::WindowsFolder;
using conformance::WriteWholeFile;

constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kWrite = GENERIC_WRITE;
constexpr DWORD kShareRead = FILE_SHARE_READ;
constexpr DWORD kShareWrite = FILE_SHARE_WRITE;
constexpr DWORD kShareDelete = FILE_SHARE_DELETE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenShared(const std::wstring& name, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
    return CreateFileW(name.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Exists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A second process holding a file of the folder open (file_holder.cpp), for as long as the
// object lives.
class OtherProcess {
public:
    OtherProcess(const WindowsFolder& folder, const std::wstring& file_name, DWORD access, DWORD share)
        : folder_(folder) {
        WriteWholeFile(folder_ / L"request.txt",
                       std::to_string(access) + " " + std::to_string(share) + " " + conformance::Narrow(file_name) + "\n");
        const std::string program = conformance::Narrow(conformance::BesideThisProgram(L"layer_conformance_file_holder.exe"));
        const std::string current = conformance::Narrow(folder_.path());
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        started_ = CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, current.c_str(),
                                  &startup, &info) != FALSE;
        if (!started_) {
            answer_ = "not started: " + std::to_string(GetLastError());
            return;
        }
        process_ = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.dwProcessId);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        const std::wstring answer = folder_ / L"answer.txt";
        if (conformance::WaitUntil([&] { return Exists(answer); })) {
            answer_ = ReadWholeFile(answer);
        } else {
            answer_ = "no answer";
        }
    }
    ~OtherProcess() {
        if (!started_) return;
        WriteWholeFile(folder_ / L"release.txt", "");
        // Gone before the folder is removed: a process's current folder cannot be.
        if (process_) {
            conformance::WaitUntil([&] {
                DWORD code = 0;
                return !GetExitCodeProcess(process_, &code) || code != STILL_ACTIVE;
            });
            CloseHandle(process_);
        }
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    // "opened", or "failed <error>" with the error of the other process's open.
    const std::string& answer() const { return answer_; }

private:
    const WindowsFolder& folder_;
    bool started_ = false;
    HANDLE process_ = nullptr;
    std::string answer_;
};

struct Opening {
    DWORD access;
    DWORD share;
};

struct SharingCase {
    const char* name;
    Opening first;
    Opening second;
    bool opens;
};

// Whether a second open is let through depends on both handles' access and share modes; a
// handle without read or write access (attributes only) takes no part.
const SharingCase kSharingCases[] = {
    {"readers sharing reading", {kRead, kShareRead}, {kRead, kShareRead}, true},
    {"a writer where reading alone is shared", {kRead, kShareRead}, {kWrite, kShareAll}, false},
    {"a writer where writing is shared", {kRead, kShareRead | kShareWrite}, {kWrite, kShareRead | kShareWrite}, true},
    {"a writer denying the reading that is going on", {kRead, kShareAll}, {kWrite, kShareWrite}, false},
    {"a reader denying reading to a reader", {kRead, kShareRead}, {kRead, kShareWrite}, false},
    {"anything after an exclusive writer", {kWrite, 0}, {kRead, kShareAll}, false},
    {"readers and writers sharing everything", {kRead | kWrite, kShareAll}, {kRead | kWrite, kShareAll}, true},
    {"reading and writing where both are shared", {kRead, kShareAll}, {kRead | kWrite, kShareRead | kShareWrite}, true},
    {"sharing delete alone", {kRead, kShareDelete}, {kRead, kShareRead}, false},
    {"attributes only after an exclusive writer", {kWrite, 0}, {0, 0}, true},
    {"a writer after an attributes-only handle that shares nothing", {0, 0}, {kWrite, 0}, true},
};

TEST(FileSharing, ASecondOpenMeetsTheFirstOnesShareMode) {
    WindowsFolder folder;
    const std::wstring name = folder / L"shared.txt";
    ASSERT_TRUE(WriteWholeFile(name, "content"));
    for (const SharingCase& c : kSharingCases) {
        HANDLE first = OpenShared(name, c.first.access, c.first.share);
        ASSERT_NE(first, INVALID_HANDLE_VALUE) << c.name;
        SetLastError(12345);
        HANDLE second = OpenShared(name, c.second.access, c.second.share);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.opens) << c.name;
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << c.name;
        }
        CloseHandle(first);
        // Once the first handle is closed, nothing stands in the way.
        second = OpenShared(name, c.second.access, c.second.share);
        EXPECT_NE(second, INVALID_HANDLE_VALUE) << c.name;
        CloseHandle(second);
    }
    EXPECT_EQ(ReadWholeFile(name), "content");
}

TEST(FileSharing, ARefusedOpenLeavesTheFileAsItWas) {
    WindowsFolder folder;
    const std::wstring name = folder / L"shared.txt";
    ASSERT_TRUE(WriteWholeFile(name, "content"));
    HANDLE reader = OpenShared(name, kRead, kShareRead);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING, OPEN_ALWAYS}) {
        HANDLE writer = OpenShared(name, kWrite, kShareAll, disposition);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << disposition;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << disposition;
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    }
    CloseHandle(reader);
    EXPECT_EQ(ReadWholeFile(name), "content");
}

// What deletes, moves or replaces a file opens it for deletion: every handle on it must share
// delete. ReplaceFileW also reads the replaced file, and opens the replacement sharing nothing.
TEST(FileSharing, AFileHeldWithoutShareDeleteIsNotDeletedMovedOrReplaced) {
    WindowsFolder folder;
    const std::wstring held = folder / L"held.txt";
    const std::wstring other = folder / L"other.txt";
    ASSERT_TRUE(WriteWholeFile(held, "held"));
    ASSERT_TRUE(WriteWholeFile(other, "other"));
    HANDLE file = OpenShared(held, kRead, kShareRead | kShareWrite);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    EXPECT_FALSE(DeleteFileW(held.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExW(held.c_str(), (folder / L"moved.txt").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(ReplaceFileW(held.c_str(), other.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                              nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(ReplaceFileW(other.c_str(), held.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                              nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Nor is another file moved over it (the error differs between Windows versions).
    EXPECT_FALSE(MoveFileExW(other.c_str(), held.c_str(), MOVEFILE_REPLACE_EXISTING));

    EXPECT_EQ(ReadWholeFile(held), "held");
    EXPECT_EQ(ReadWholeFile(other), "other");
    EXPECT_FALSE(Exists(folder / L"moved.txt"));
    CloseHandle(file);

    // Closed, it may go.
    EXPECT_TRUE(ReplaceFileW(held.c_str(), other.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                             nullptr));
    EXPECT_EQ(ReadWholeFile(held), "other");
    EXPECT_TRUE(MoveFileExW(held.c_str(), (folder / L"moved.txt").c_str(), 0));
    EXPECT_TRUE(DeleteFileW((folder / L"moved.txt").c_str()));
}

TEST(FileSharing, AFileHeldWithShareDeleteMayBeReplacedMovedAndDeleted) {
    WindowsFolder folder;
    const std::wstring held = folder / L"held.txt";
    const std::wstring replacement = folder / L"held.txt.tmp";
    const std::wstring moved = folder / L"moved.txt";
    ASSERT_TRUE(WriteWholeFile(held, "old"));
    ASSERT_TRUE(WriteWholeFile(replacement, "held"));
    HANDLE reader = OpenShared(held, kRead, kShareAll);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The name takes the new content; the handle keeps reading what it opened.
    EXPECT_TRUE(ReplaceFileW(held.c_str(), replacement.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                             nullptr));
    EXPECT_EQ(ReadWholeFile(held), "held");
    char old[8] = {};
    DWORD old_read = 0;
    EXPECT_TRUE(ReadFile(reader, old, sizeof(old), &old_read, nullptr));
    EXPECT_EQ(std::string(old, old_read), "old");
    CloseHandle(reader);

    HANDLE file = OpenShared(held, kRead, kShareAll);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(MoveFileExW(held.c_str(), moved.c_str(), 0));
    EXPECT_FALSE(Exists(held));
    // The handle stays with the file under its new name.
    char buffer[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "held");
    EXPECT_TRUE(DeleteFileW(moved.c_str()));
    CloseHandle(file);
    EXPECT_FALSE(Exists(moved));
}

TEST(FileSharing, ShareModesHoldBetweenProcesses) {
    WindowsFolder folder;
    const std::wstring held = folder / L"held.txt";
    const std::wstring other = folder / L"other.txt";
    ASSERT_TRUE(WriteWholeFile(held, "held"));
    ASSERT_TRUE(WriteWholeFile(other, "other"));
    {
        // The other process reads, sharing reading only.
        OtherProcess holder(folder, L"held.txt", kRead, kShareRead);
        ASSERT_EQ(holder.answer(), "opened");
        HANDLE file = OpenShared(held, kRead, kShareAll);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        file = OpenShared(held, kWrite, kShareAll);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        EXPECT_FALSE(DeleteFileW(held.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(ReplaceFileW(held.c_str(), other.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                  nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(MoveFileExW(held.c_str(), (folder / L"moved.txt").c_str(), 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(ReadWholeFile(held), "held");
        EXPECT_EQ(ReadWholeFile(other), "other");
    }
    // Once it has let go, the file is free.
    HANDLE file = OpenShared(held, kWrite, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
        // Now this process writes, sharing nothing: the other process's open is refused.
        DeleteFileW((folder / L"answer.txt").c_str());
        DeleteFileW((folder / L"release.txt").c_str());
        OtherProcess refused(folder, L"held.txt", kRead, kShareAll);
        EXPECT_EQ(refused.answer(), "failed " + std::to_string(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(file);
    EXPECT_TRUE(ReplaceFileW(held.c_str(), other.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                             nullptr));
    EXPECT_EQ(ReadWholeFile(held), "other");
}

}  // namespace
