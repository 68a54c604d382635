// Files as Windows answers them: dispositions and their errors, reads and writes on a handle, the
// final path of a handle, moves, replaces, deletes, attributes and read-only files.
#include <windows.h>
#include <io.h>
#include <share.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/windows_folder.h"

namespace {

using conformance::ReadWholeFile;
using conformance::ReadOnlyFilesRefuseWriters;
using conformance::RunningOnWine;
using conformance::WindowsFolder;
using conformance::WriteWholeFile;

// CreateFileW sharing reading and writing, so the tests' own handles never refuse one another
// unless a test asks for that. flags carries attributes and flags alike, such as
// FILE_FLAG_BACKUP_SEMANTICS.
HANDLE Open(const std::wstring& name, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, flags,
                       nullptr);
}

// Any answer other than INVALID_FILE_ATTRIBUTES counts as present, so a folder counts as well as a
// file.
bool Exists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file's attributes once SetFileAttributesW has set them without FILE_ATTRIBUTE_ARCHIVE.
// Windows then reports the attributes set (FILE_ATTRIBUTE_NORMAL when there are none) until the
// file is written to; wine reports every plain file with FILE_ATTRIBUTE_ARCHIVE whatever was
// set, which is allowed on wine alone (and recorded as the test's property "wine_archive").
DWORD AttributesAfterSet(const std::wstring& name) {
    DWORD attributes = GetFileAttributesW(name.c_str());
    // Only on wine is the archive bit taken away. On Windows the attributes are returned
    // unchanged, so an archive bit that stayed makes the caller's check fail.
    if (RunningOnWine() && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_ARCHIVE)) {
        ::testing::Test::RecordProperty("wine_archive", "kept after SetFileAttributesW cleared it");
        attributes &= ~FILE_ATTRIBUTE_ARCHIVE;
        // With the archive bit removed, a file that had nothing else set is left at 0. That is
        // reported as FILE_ATTRIBUTE_NORMAL, as Windows reports it. For example, archive alone
        // becomes NORMAL, and READONLY with archive becomes READONLY.
        if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    }
    return attributes;
}

// A folder opened without FILE_FLAG_BACKUP_SEMANTICS fails with ERROR_ACCESS_DENIED, not with a
// not-found error. The table in DispositionsAndFailuresGiveWindowsErrors shows the same folder
// opening once that flag is set.
TEST(Files, AFolderDoesNotOpenAsAFile) {
    WindowsFolder folder;
    HANDLE file = CreateFileW(folder.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Files, WrittenBytesReadBackAndTheEndReadsAsZeroBytes) {
    WindowsFolder folder;
    const std::wstring name = folder / L"a.bin";
    HANDLE file = Open(name, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A CREATE_NEW that made the file sets the last error to ERROR_SUCCESS itself.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    DWORD written = 0;
    // 11 bytes with a zero in the middle. The comparisons below use std::string with an explicit
    // length, because a C string would stop after "hello".
    ASSERT_TRUE(WriteFile(file, "hello\0world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    EXPECT_TRUE(FlushFileBuffers(file));
    char byte = 0;
    // read starts at 7, so the check below proves that the failed ReadFile set it to 0.
    DWORD read = 7;
    EXPECT_FALSE(ReadFile(file, &byte, 1, &read, nullptr));  // opened for writing only
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(ReadWholeFile(name), std::string("hello\0world", 11));

    file = Open(name, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 11);
    char buffer[32] = {};
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), std::string("hello\0world", 11));
    // A read at the end of the file succeeds and reports 0 bytes; end of file is not an error
    // here.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));  // opened for reading only
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(written, 0u);
    CloseHandle(file);
    EXPECT_FALSE(ReadFile(file, buffer, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Files, DispositionsAndFailuresGiveWindowsErrors) {
    WindowsFolder folder;
    ASSERT_TRUE(WriteWholeFile(folder / L"old.txt", "old content"));
    ASSERT_TRUE(CreateDirectoryW((folder / L"Folder").c_str(), nullptr));
    std::wstring doubled = folder / L"old.txt";
    for (size_t at = doubled.find(L'\\'); at != std::wstring::npos; at = doubled.find(L'\\', at + 2)) {
        doubled.replace(at, 1, L"//");
    }
    // One open to try, with its expected outcome. The error is checked for successful opens too,
    // because OPEN_ALWAYS and CREATE_NEW set the last error even when they succeed.
    struct Case {
        const char* name;
        std::wstring path;
        DWORD access;
        DWORD disposition;
        DWORD flags;
        bool opens;
        DWORD error;  // the last error after the call
    } cases[] = {
        {"new file", folder / L"new.txt", GENERIC_WRITE, CREATE_NEW, 0, true, ERROR_SUCCESS},
        {"new over existing", folder / L"old.txt", GENERIC_WRITE, CREATE_NEW, 0, false, ERROR_FILE_EXISTS},
        {"missing file", folder / L"none.txt", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_FILE_NOT_FOUND},
        {"missing folder", folder / L"None\\x.txt", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_PATH_NOT_FOUND},
        {"create in a missing folder", folder / L"None\\x.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, false,
         ERROR_PATH_NOT_FOUND},
        {"always, new", folder / L"always.txt", GENERIC_WRITE, OPEN_ALWAYS, 0, true, ERROR_SUCCESS},
        {"always, existing", folder / L"always.txt", GENERIC_WRITE, OPEN_ALWAYS, 0, true, ERROR_ALREADY_EXISTS},
        {"unknown disposition", folder / L"old.txt", GENERIC_READ, 9, 0, false, ERROR_INVALID_PARAMETER},
        {"a folder is no file", folder / L"Folder", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_ACCESS_DENIED},
        {"a folder with backup semantics", folder / L"Folder", 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, true,
         ERROR_SUCCESS},
        {"the long-path prefix", L"\\\\?\\" + (folder / L"old.txt"), GENERIC_READ, OPEN_EXISTING, 0, true,
         ERROR_SUCCESS},
        {"doubled separators", doubled, GENERIC_READ, OPEN_EXISTING, 0, true, ERROR_SUCCESS},
        {"an unknown device", L"\\\\.\\NoSuchDevice", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_FILE_NOT_FOUND},
        {"no name", L"", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_PATH_NOT_FOUND},
    };
    // The rows run in order and share the folder. "always, new" creates always.txt, and "always,
    // existing" then finds it and gets ERROR_ALREADY_EXISTS; swapping them would change both
    // results.
    for (const Case& c : cases) {
        // Setting a value first makes sure the error checked is the one this open set, not one
        // left by an earlier row.
        SetLastError(12345);
        HANDLE file = Open(c.path, c.access, c.disposition, c.flags);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    EXPECT_EQ(ReadWholeFile(folder / L"old.txt"), "old content");  // no failed open changed it
    // CREATE_ALWAYS empties an existing file.
    HANDLE file = Open(folder / L"old.txt", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS over an existing file succeeds but still reports ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(file);
    // An empty file that was read and a failed read both return "". The flag tells them apart.
    bool readable = false;
    EXPECT_EQ(ReadWholeFile(folder / L"old.txt", &readable), "");
    EXPECT_TRUE(readable);
}

// The caller must ask for writing to truncate; wine opens the file and empties it anyway.
TEST(Files, TruncatingAFileNeedsWriteAccess) {
    if (RunningOnWine()) GTEST_SKIP() << "wine truncates a file opened for reading with TRUNCATE_EXISTING";
    WindowsFolder folder;
    const std::wstring name = folder / L"old.txt";
    ASSERT_TRUE(WriteWholeFile(name, "old content"));
    SetLastError(12345);
    // TRUNCATE_EXISTING asked for with reading access only. Windows refuses it with
    // ERROR_INVALID_PARAMETER, and the content stays.
    HANDLE file = Open(name, GENERIC_READ, TRUNCATE_EXISTING);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    EXPECT_EQ(ReadWholeFile(name), "old content");
}

TEST(Files, FinalPathIsTheLongPathFormOfTheFile) {
    WindowsFolder folder;
    const std::wstring name = folder / L"settings.json";
    ASSERT_TRUE(WriteWholeFile(name, "{}"));
    // With access 0 the handle can still give the path, but it cannot read (see below).
    HANDLE file = Open(name, 0, OPEN_EXISTING);  // no access: attributes and the path only
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The normalized DOS form is "\\?\" followed by the path, so the check expects the folder's
    // path to come back unchanged after that prefix.
    const std::wstring expected = L"\\\\?\\" + name;
    wchar_t small[8];
    // When the buffer is too small, the return value is the size needed, terminator included. On
    // success it is the length without the terminator, so the two calls differ by one for the same
    // path.
    EXPECT_EQ(GetFinalPathNameByHandleW(file, small, 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS),
              expected.size() + 1);  // the size needed, terminator included
    wchar_t path[MAX_PATH];
    EXPECT_EQ(GetFinalPathNameByHandleW(file, path, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS),
              expected.size());  // the length, without the terminator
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

TEST(Files, MoveFileExReplacesAnExistingTargetOnlyWhenTold) {
    WindowsFolder folder;
    const std::wstring source = folder / L"new.txt";
    const std::wstring target = folder / L"old.txt";
    ASSERT_TRUE(WriteWholeFile(source, "new"));
    ASSERT_TRUE(WriteWholeFile(target, "old"));

    // Without MOVEFILE_REPLACE_EXISTING, an existing target gives ERROR_ALREADY_EXISTS and neither
    // file changes.
    EXPECT_FALSE(MoveFileExW(source.c_str(), target.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(ReadWholeFile(source), "new");

    EXPECT_TRUE(MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(ReadWholeFile(target), "new");
    EXPECT_FALSE(Exists(source));

    // Without a target no flag is needed; a source that is gone is missing.
    const std::wstring moved = folder / L"moved.txt";
    EXPECT_TRUE(MoveFileExW(target.c_str(), moved.c_str(), 0));
    EXPECT_EQ(ReadWholeFile(moved), "new");
    // target was moved away just before, so it is now the missing source.
    EXPECT_FALSE(MoveFileExW(target.c_str(), (folder / L"again.txt").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A folder is never replaced.
    const std::wstring sub = folder / L"sub";
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    // Even with MOVEFILE_REPLACE_EXISTING, a folder as target is refused with ERROR_ACCESS_DENIED.
    // The folder stays a folder and the source keeps its content.
    EXPECT_FALSE(MoveFileExW(moved.c_str(), sub.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetFileAttributesW(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(ReadWholeFile(moved), "new");
}

TEST(Files, ReplaceFileGivesTheReplacedFileTheNewContent) {
    WindowsFolder folder;
    const std::wstring replaced = folder / L"settings.json";
    const std::wstring replacement = folder / L"settings.json.tmp";
    ASSERT_TRUE(WriteWholeFile(replaced, "old"));
    ASSERT_TRUE(WriteWholeFile(replacement, "new"));
    // The IGNORE flags keep merge and ACL errors from failing the replace. The replacement's
    // content then stands under the replaced name, and the replacement's own name is gone.
    ASSERT_TRUE(ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr,
                             REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr));
    EXPECT_EQ(ReadWholeFile(replaced), "new");
    EXPECT_FALSE(Exists(replacement));

    // Both files must exist; a failure leaves both as they were.
    const std::wstring lonely = folder / L"lonely.tmp";
    ASSERT_TRUE(WriteWholeFile(lonely, "x"));
    // A missing replaced file fails with ERROR_FILE_NOT_FOUND. No file of that name is created,
    // and the replacement keeps its content.
    EXPECT_FALSE(ReplaceFileW((folder / L"absent.json").c_str(), lonely.c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ReadWholeFile(lonely), "x");
    EXPECT_FALSE(Exists(folder / L"absent.json"));
    // A missing replacement gives the same error and leaves the replaced file as it was.
    EXPECT_FALSE(ReplaceFileW(replaced.c_str(), (folder / L"absent.tmp").c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ReadWholeFile(replaced), "new");
}

TEST(Files, DeleteFileRemovesFilesOnly) {
    WindowsFolder folder;
    const std::wstring name = folder / L"x.txt";
    const std::wstring sub = folder / L"sub";
    ASSERT_TRUE(WriteWholeFile(name, "x"));
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    EXPECT_TRUE(DeleteFileW(name.c_str()));
    EXPECT_FALSE(Exists(name));
    // Deleting a second time finds nothing. A missing folder on the path, checked next, gives
    // ERROR_PATH_NOT_FOUND rather than ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(DeleteFileW(name.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW((folder / L"none\\x.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // DeleteFileW refuses a folder with ERROR_ACCESS_DENIED, and the folder stays.
    EXPECT_FALSE(DeleteFileW(sub.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(Exists(sub));
}

// Every new file is marked for archiving, however it was made, and so is every file written
// to: setting the attributes without FILE_ATTRIBUTE_ARCHIVE takes the mark away until the next
// write.
TEST(Files, NewAndWrittenFilesCarryTheArchiveAttribute) {
    WindowsFolder folder;
    const std::wstring made = folder / L"made.txt";
    HANDLE file = Open(made, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // The attributes are compared exactly: a new file carries FILE_ATTRIBUTE_ARCHIVE alone.
    EXPECT_EQ(GetFileAttributesW(made.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    const std::wstring written = folder / L"written.txt";
    ASSERT_TRUE(WriteWholeFile(written, "x"));
    EXPECT_EQ(GetFileAttributesW(written.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));

    // Setting FILE_ATTRIBUTE_NORMAL clears every attribute, the archive bit included. The check
    // goes through AttributesAfterSet because of wine.
    ASSERT_TRUE(SetFileAttributesW(written.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(AttributesAfterSet(written), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    file = Open(written, GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    EXPECT_TRUE(WriteFile(file, "y", 1, &count, nullptr));
    CloseHandle(file);
    // The one-byte write brings the archive bit back.
    EXPECT_EQ(GetFileAttributesW(written.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));

    ASSERT_TRUE(SetFileAttributesW(written.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesW(written.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    // Setting the archive bit alone also clears READONLY, because SetFileAttributesW replaces all
    // the attributes rather than adding to them.
    EXPECT_TRUE(SetFileAttributesW(written.c_str(), FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesW(written.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

TEST(Files, CreateDirectoryMakesOneFolder) {
    WindowsFolder folder;
    const std::wstring sub = folder / L"sub";
    EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    EXPECT_EQ(GetFileAttributesW(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(CreateDirectoryW(sub.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // CreateDirectoryW makes no missing parent: "none" is absent, so the call fails with
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryW((folder / L"none\\sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// CopyFileW makes the target a copy of the file, over an existing one unless told not to. A copy
// onto the file itself opens it for writing while the copy reads it, and is refused.
TEST(Files, CopyFileCopiesOntoANewFileOrOverAnExistingOne) {
    WindowsFolder folder;
    const std::wstring source = folder / L"source.txt";
    const std::wstring fresh = folder / L"fresh.txt";
    const std::wstring existing = folder / L"existing.txt";
    ASSERT_TRUE(WriteWholeFile(source, "source"));
    ASSERT_TRUE(WriteWholeFile(existing, "existing, and longer"));

    // Passing TRUE forbids overwriting a target, but a new name copies freely.
    EXPECT_TRUE(CopyFileW(source.c_str(), fresh.c_str(), TRUE));
    EXPECT_EQ(ReadWholeFile(fresh), "source");
    SetLastError(12345);
    // Onto an existing target with TRUE, the copy fails with ERROR_FILE_EXISTS, and the longer old
    // content is kept whole.
    EXPECT_FALSE(CopyFileW(source.c_str(), existing.c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(ReadWholeFile(existing), "existing, and longer");
    EXPECT_TRUE(CopyFileW(source.c_str(), existing.c_str(), FALSE));
    // The copy replaces the target entirely. The 20-byte old content leaves no tail after the 6
    // new bytes.
    EXPECT_EQ(ReadWholeFile(existing), "source");

    EXPECT_FALSE(CopyFileW(source.c_str(), source.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadWholeFile(source), "source");
    // A missing source fails with ERROR_FILE_NOT_FOUND, and the target already in place stays as
    // it was.
    EXPECT_FALSE(CopyFileW((folder / L"absent.txt").c_str(), fresh.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ReadWholeFile(fresh), "source");
}

// A read-only file reads, and refuses every change of its content or name until the attribute
// is cleared, whoever the program runs as. The file "kept", made read-only in the folder.
std::wstring ReadOnlyFile(const WindowsFolder& folder) {
    // EXPECT is used here rather than ASSERT, because gtest's ASSERT macros return from the
    // function and need it to return void. A failure is recorded and the test goes on with the
    // name.
    const std::wstring name = folder / L"file.txt";
    EXPECT_TRUE(WriteWholeFile(name, "kept"));
    EXPECT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
    // After setting READONLY alone, the archive bit is cleared as well, so READONLY is the only
    // attribute.
    EXPECT_EQ(AttributesAfterSet(name), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return name;
}

TEST(ReadOnlyFiles, OpenForReadingOnly) {
    // Runs only when ReadOnlyFilesRefuseWriters reports that writers are refused.
    if (!ReadOnlyFilesRefuseWriters()) GTEST_SKIP() << conformance::kWritersLetThrough;
    WindowsFolder folder;
    const std::wstring name = ReadOnlyFile(folder);
    struct Case {
        const char* name;
        DWORD access;
        DWORD disposition;
        bool opens;
    } cases[] = {
        {"read", GENERIC_READ, OPEN_EXISTING, true},
        {"write", GENERIC_WRITE, OPEN_EXISTING, false},
        {"read and write", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false},
        {"create always", GENERIC_WRITE, CREATE_ALWAYS, false},
        {"open always for writing", GENERIC_WRITE, OPEN_ALWAYS, false},
        {"truncate", GENERIC_WRITE, TRUNCATE_EXISTING, false},
    };
    for (const Case& c : cases) {
        SetLastError(12345);
        HANDLE file = Open(name, c.access, c.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.name;
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        } else {
            // Every refused open gives ERROR_ACCESS_DENIED, whatever the disposition, and
            // afterwards the file still reads "kept".
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.name;
        }
    }
    EXPECT_EQ(ReadWholeFile(name), "kept");
}

// The documentation: "If the destination file already exists and has the FILE_ATTRIBUTE_HIDDEN
// or FILE_ATTRIBUTE_READONLY attribute set, this function fails with ERROR_ACCESS_DENIED".
TEST(ReadOnlyFiles, RefuseACopyOntoThem) {
    if (!ReadOnlyFilesRefuseWriters()) GTEST_SKIP() << conformance::kWritersLetThrough;
    WindowsFolder folder;
    const std::wstring name = ReadOnlyFile(folder);
    const std::wstring source = folder / L"source.txt";
    ASSERT_TRUE(WriteWholeFile(source, "source"));
    SetLastError(12345);
    // Passing FALSE allows overwriting, yet the read-only target still refuses the copy.
    EXPECT_FALSE(CopyFileW(source.c_str(), name.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadWholeFile(name), "kept");
}

// MOVEFILE_REPLACE_EXISTING replaces no read-only file: ERROR_ACCESS_DENIED, as Windows'
// documentation has it. Wine renames over it whoever it runs as, a departure of its own.
TEST(ReadOnlyFiles, RefuseAMoveOntoThem) {
    if (RunningOnWine()) {
        GTEST_SKIP() << "wine moves a file onto a read-only one with MOVEFILE_REPLACE_EXISTING, where Windows "
                        "refuses it with ERROR_ACCESS_DENIED";
    }
    WindowsFolder folder;
    const std::wstring name = ReadOnlyFile(folder);
    const std::wstring replacement = folder / L"file.txt.tmp";
    ASSERT_TRUE(WriteWholeFile(replacement, "new"));
    SetLastError(12345);
    // The refused move leaves both files where they were, each with its own content.
    EXPECT_FALSE(MoveFileExW(replacement.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadWholeFile(replacement), "new");
    EXPECT_EQ(ReadWholeFile(name), "kept");
}

TEST(ReadOnlyFiles, RefuseDeletesAndReplacesAndMayBeMoved) {
    WindowsFolder folder;
    const std::wstring name = ReadOnlyFile(folder);
    EXPECT_EQ(AttributesAfterSet(name), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // No ReadOnlyFilesRefuseWriters check guards this test, so the refusals below are expected on
    // every machine it runs on.
    EXPECT_FALSE(DeleteFileW(name.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    const std::wstring replacement = folder / L"file.txt.tmp";
    ASSERT_TRUE(WriteWholeFile(replacement, "new"));
    // The IGNORE flags do not get past the read-only attribute. The refusal leaves both files as
    // they were.
    EXPECT_FALSE(ReplaceFileW(name.c_str(), replacement.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadWholeFile(replacement), "new");
    EXPECT_EQ(ReadWholeFile(name), "kept");

    // A read-only file itself may be moved; it stays read-only.
    const std::wstring moved = folder / L"moved.txt";
    // A move only renames the file. The read-only attribute goes with it to the new name.
    EXPECT_TRUE(MoveFileExW(name.c_str(), moved.c_str(), 0));
    EXPECT_EQ(AttributesAfterSet(moved), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ReadWholeFile(moved), "kept");

    // Once the attribute is cleared, the same file can be written and deleted.
    EXPECT_TRUE(SetFileAttributesW(moved.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(AttributesAfterSet(moved), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(WriteWholeFile(moved, "changed"));
    EXPECT_TRUE(DeleteFileW(moved.c_str()));
    EXPECT_FALSE(Exists(moved));
}

TEST(ReadOnlyFiles, ClearingTheAttributesWithZeroMakesAFileDeletable) {
    WindowsFolder folder;
    const std::wstring name = folder / L"file.txt";
    ASSERT_TRUE(WriteWholeFile(name, "x"));
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
    // 0 is accepted as "no attributes" and reported as FILE_ATTRIBUTE_NORMAL, so the file can then
    // be deleted.
    EXPECT_TRUE(SetFileAttributesW(name.c_str(), 0));
    EXPECT_EQ(AttributesAfterSet(name), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(name.c_str()));
    // On a missing file, both reading and setting the attributes fail with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(SetFileAttributesW(name.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The C runtime's checks: mode 0 asks whether the file is there, 2 whether it may be written,
// 4 whether it may be read.
TEST(ReadOnlyFiles, AccessChecksOfTheRuntimeFollowTheAttribute) {
    WindowsFolder folder;
    const std::wstring name = folder / L"file.txt";
    ASSERT_TRUE(WriteWholeFile(name, "x"));
    EXPECT_EQ(_waccess(name.c_str(), 2), 0);
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(_waccess(name.c_str(), 0), 0);
    // The narrow _access gives the same answer as the wide call for the same path.
    EXPECT_EQ(_access(conformance::Narrow(name).c_str(), 0), 0);
    EXPECT_EQ(_waccess(name.c_str(), 4), 0);
    // errno is cleared first, so the EACCES checked next comes from this call.
    errno = 0;
    EXPECT_EQ(_waccess(name.c_str(), 2), -1);
    EXPECT_EQ(errno, EACCES);
    // Mode 6 asks for reading and writing together, and it fails because of the writing part.
    EXPECT_EQ(_waccess(name.c_str(), 6), -1);
    // The read-only attribute is cleared first, because DeleteFileW refuses a read-only file (see
    // RefuseDeletesAndReplacesAndMayBeMoved).
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(DeleteFileW(name.c_str()));
    errno = 0;
    EXPECT_EQ(_waccess(name.c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_access(conformance::Narrow(name).c_str(), 0), -1);
}

TEST(RuntimeFiles, SharedOpenReadsAndWritesTheFile) {
    WindowsFolder folder;
    const std::string in = conformance::Narrow(folder / L"in.bin");
    ASSERT_TRUE(WriteWholeFile(folder / L"in.bin", "abc"));
    // _SH_DENYNO shares reading and writing with other handles.
    FILE* f = _fsopen(in.c_str(), "rb", _SH_DENYNO);
    ASSERT_NE(f, nullptr);
    char buffer[4] = {};
    EXPECT_EQ(fread(buffer, 1, 3, f), 3u);
    EXPECT_STREQ(buffer, "abc");
    fclose(f);

    f = _fsopen(conformance::Narrow(folder / L"out.bin").c_str(), "wb", _SH_DENYNO);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite("xyz", 1, 3, f), 3u);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(ReadWholeFile(folder / L"out.bin"), "xyz");

    // "wb" creates the file but not a missing folder, so the open returns null.
    EXPECT_EQ(_fsopen(conformance::Narrow(folder / L"missing\\x.bin").c_str(), "wb", _SH_DENYNO), nullptr);
}

}  // namespace
