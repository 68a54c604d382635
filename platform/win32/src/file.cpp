// Files: CreateFileW and the calls on its handles, on the host files of the simulated
// machine's drives (vemo::machine::HostPath), with the Windows behaviour callers rely on:
// a folder does not open as a file, an existing target stops MoveFileExW unless it may be
// replaced, ReplaceFileW keeps the replaced file's permissions, share modes hold between
// handles and processes (file_sharing.h), and a read-only file (one its owner may not write)
// is refused to every writer, whoever the process runs as.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include <cerrno>
#include <climits>
#include <string>

#include "file_objects.h"
#include "file_sharing.h"
#include "read_only.h"
#include "vemo/machine.h"

namespace vemo::win32 {

namespace {

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        default: return ERROR_ACCESS_DENIED;  // EACCES, EPERM, EISDIR, EROFS, EBUSY, ...
    }
}

void SetErrorFromErrno() { SetLastError(ErrorFromErrno(errno)); }

// The host path of a Windows file name; "" (last error set) when it has none.
std::string HostFilePath(LPCWSTR file_name) {
    if (!file_name || !*file_name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::string();
    }
    std::wstring name = file_name;
    // "\\?\C:\..." is the same file as "C:\...".
    if (name.compare(0, 4, L"\\\\?\\") == 0) name.erase(0, 4);
    const std::string host = vemo::machine::HostPath(name);
    if (host.empty()) SetLastError(ERROR_PATH_NOT_FOUND);  // a drive without a machine
    return host;
}

// ENOENT means a missing file when its folder exists, a missing path otherwise.
DWORD MissingError(const std::string& host) {
    const size_t slash = host.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : host.substr(0, slash ? slash : 1);
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                      : ERROR_PATH_NOT_FOUND;
}

// Makes what was renamed into a folder survive a crash, as MOVEFILE_WRITE_THROUGH asks.
void SyncFolderOf(const std::string& host) {
    const size_t slash = host.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : host.substr(0, slash ? slash : 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}


class HostFile : public FileObject {
public:
    // share_lock: the descriptor holding the handle's share of the file (-1: none).
    HostFile(int fd, int share_lock) : fd_(fd), share_lock_(share_lock) {}
    ~HostFile() override { CloseFd(); }

    void OnHandleClosed() override { CloseFd(); }

    BOOL Read(void* buffer, DWORD size, DWORD* read) override {
        ssize_t n;
        do n = ::read(fd_, buffer, size);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            // A handle opened for attributes only (or for writing) cannot be read.
            SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
            return FALSE;
        }
        if (read) *read = static_cast<DWORD>(n);  // 0 at the end of the file, still TRUE
        return TRUE;
    }

    BOOL Write(const void* buffer, DWORD size, DWORD* written) override {
        // A disk file takes the whole buffer or the call fails.
        const char* bytes = static_cast<const char*>(buffer);
        DWORD done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, bytes + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (written) *written = done;
                SetLastError(n == 0 ? ERROR_DISK_FULL
                                    : errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
                return FALSE;
            }
            done += static_cast<DWORD>(n);
        }
        if (written) *written = done;
        if (done > 0 && !marked_) {
            vemo::win32::MarkForArchiving(fd_);
            marked_ = true;
        }
        return TRUE;
    }

    BOOL Size(LONGLONG* size) override {
        struct stat info {};
        if (fstat(fd_, &info) != 0) {
            SetErrorFromErrno();
            return FALSE;
        }
        *size = static_cast<LONGLONG>(info.st_size);
        return TRUE;
    }

    BOOL Flush() override {
        if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
            SetErrorFromErrno();
            return FALSE;
        }
        return TRUE;
    }

    bool FinalPath(std::wstring* path) override {
        char buffer[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd_);
        const ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
        if (n <= 0) return false;
        *path = vemo::machine::WindowsPath(std::string(buffer, static_cast<size_t>(n)));
        return true;
    }

private:
    void CloseFd() {
        if (fd_ >= 0) ::close(fd_);
        if (share_lock_ >= 0) ::close(share_lock_);
        fd_ = -1;
        share_lock_ = -1;
    }
    int fd_;
    int share_lock_;
    bool marked_ = false;  // given FILE_ATTRIBUTE_ARCHIVE again by a write
};

}  // namespace

FileObject* AcquireFile(HANDLE handle) {
    KernelObject* object = AcquireObject(handle);
    auto* file = dynamic_cast<FileObject*>(object);
    if (!file) {
        if (object) object->Release();
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return file;
}

}  // namespace vemo::win32

using vemo::win32::AcquireFile;
using vemo::win32::FileObject;
using vemo::win32::FileShareGate;
using vemo::win32::HostFilePath;
using vemo::win32::kShareAccessDelete;
using vemo::win32::kShareAccessRead;
using vemo::win32::kShareAccessWrite;
using vemo::win32::kShareAll;

HANDLE CreateFileW(LPCWSTR file_name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) {
    if (file_name && std::wstring(file_name).compare(0, 4, L"\\\\.\\") == 0) {
        return vemo::win32::OpenDevice(std::wstring(file_name).substr(4));
    }
    const std::string host = HostFilePath(file_name);
    if (host.empty()) return INVALID_HANDLE_VALUE;

    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    // Windows handles are not inherited by the programs a process starts unless asked to be.
    // O_NONBLOCK keeps a named pipe of the host from blocking the open; it is cleared below.
    int open_flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (read && write) {
        open_flags |= O_RDWR;
    } else if (write) {
        open_flags |= O_WRONLY;
    } else if (read || disposition != OPEN_EXISTING) {
        open_flags |= O_RDONLY;
    } else {
        open_flags |= O_PATH;  // attributes and the final path only
    }
    struct stat before {};
    const bool existed = stat(host.c_str(), &before) == 0;
    // An existing file is emptied only once the open is known to be allowed.
    bool truncate = false;
    switch (disposition) {
        case CREATE_NEW: open_flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS:
            open_flags |= O_CREAT;
            truncate = true;
            break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: open_flags |= O_CREAT; break;
        case TRUNCATE_EXISTING:
            if (!write) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            truncate = true;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    const int fd = open(host.c_str(), open_flags, 0666);
    if (fd < 0) {
        if (errno == ENOENT) {
            SetLastError(vemo::win32::MissingError(host));
        } else {
            vemo::win32::SetErrorFromErrno();
        }
        return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    // A folder is no file; the machine's files are plain files and folders only.
    if ((folder && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) || (!folder && !S_ISREG(info.st_mode))) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if ((write || truncate) && vemo::win32::ReadOnly(info)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD wanted = (read ? kShareAccessRead : 0) | (write ? kShareAccessWrite : 0);
    int share_lock = -1;
    if (!folder && !vemo::win32::JoinSharing(fd, wanted, share_mode, &share_lock)) {
        close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        vemo::win32::SetErrorFromErrno();
        close(fd);
        if (share_lock >= 0) close(share_lock);
        return INVALID_HANDLE_VALUE;
    }
    // An emptied file is a changed one.
    if (truncate && existed) vemo::win32::MarkForArchiving(fd);
    if (!(open_flags & O_PATH)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // CREATE_ALWAYS and OPEN_ALWAYS say whether the file was there already.
    const bool may_create = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    SetLastError(may_create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return vemo::win32::MakeHandle(new vemo::win32::HostFile(fd, share_lock));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read) *read = 0;
    FileObject* object = AcquireFile(file);
    if (!object) return FALSE;
    BOOL ok = FALSE;
    if (overlapped || (!buffer && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        ok = object->Read(buffer, size, read);
    }
    object->Release();
    return ok;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (written) *written = 0;
    FileObject* object = AcquireFile(file);
    if (!object) return FALSE;
    BOOL ok = FALSE;
    if (overlapped || (!buffer && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        ok = object->Write(buffer, size, written);
    }
    object->Release();
    return ok;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    FileObject* object = AcquireFile(file);
    if (!object) return FALSE;
    LONGLONG value = 0;
    BOOL ok = FALSE;
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if ((ok = object->Size(&value))) {
        size->QuadPart = value;
    }
    object->Release();
    return ok;
}

BOOL FlushFileBuffers(HANDLE file) {
    FileObject* object = AcquireFile(file);
    if (!object) return FALSE;
    const BOOL ok = object->Flush();
    object->Release();
    return ok;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags) {
    if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    FileObject* object = AcquireFile(file);
    if (!object) return 0;
    std::wstring name;
    const bool found = object->FinalPath(&name);
    object->Release();
    if (!found) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (name.size() >= 2 && name[1] == L':') name.insert(0, L"\\\\?\\");
    // Too small: the size needed, terminator included; otherwise the length without it.
    if (!path || size <= name.size()) return static_cast<DWORD>(name.size() + 1);
    name.copy(path, name.size());
    path[name.size()] = L'\0';
    return static_cast<DWORD>(name.size());
}

BOOL DeleteFileW(LPCWSTR file_name) {
    const std::string host = HostFilePath(file_name);
    if (host.empty()) return FALSE;
    struct stat info {};
    if (lstat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A read-only file (its owner may not write it) is not deleted, as on Windows.
    if (vemo::win32::ReadOnly(info)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Deleting opens the file for deletion, beside every handle on it.
    const FileShareGate gate(host);
    if (!gate.Allows(kShareAccessDelete, kShareAll)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (unlink(host.c_str()) != 0) {
        SetLastError(errno == ENOENT ? vemo::win32::MissingError(host) : vemo::win32::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
    const std::string from = HostFilePath(existing);
    if (from.empty()) return FALSE;
    const std::string to = HostFilePath(target);
    if (to.empty()) return FALSE;
    struct stat info {};
    if (lstat(from.c_str(), &info) != 0) {
        SetLastError(errno == ENOENT ? vemo::win32::MissingError(from) : vemo::win32::ErrorFromErrno(errno));
        return FALSE;
    }
    // Moving opens the file for deletion, beside every handle on it.
    const FileShareGate source_gate(from);
    if (!source_gate.Allows(kShareAccessDelete, kShareAll)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    int result;
    if (flags & MOVEFILE_REPLACE_EXISTING) {
        struct stat target_info {};
        const bool target_exists = stat(to.c_str(), &target_info) == 0;
        // Only a file is replaced, never a folder, nor a read-only file.
        if (target_exists && (S_ISDIR(target_info.st_mode) || vemo::win32::ReadOnly(target_info))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Nor one held open by a handle that does not share its deletion.
        const FileShareGate target_gate(to);
        if (!target_gate.Allows(kShareAccessDelete, kShareAll)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (vemo::win32::InjectedMoveFileFailure()) return FALSE;
        result = rename(from.c_str(), to.c_str());
    } else {
        if (vemo::win32::InjectedMoveFileFailure()) return FALSE;
        result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EEXIST) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
    }
    if (result != 0) {
        vemo::win32::SetErrorFromErrno();
        return FALSE;
    }
    if (flags & MOVEFILE_WRITE_THROUGH) vemo::win32::SyncFolderOf(to);
    return TRUE;
}

BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD, LPVOID exclude,
                  LPVOID reserved) {
    if (backup || exclude || reserved) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string to = HostFilePath(replaced);
    if (to.empty()) return FALSE;
    const std::string from = HostFilePath(replacement);
    if (from.empty()) return FALSE;
    struct stat old_file {};
    struct stat new_file {};
    if (stat(to.c_str(), &old_file) != 0 || stat(from.c_str(), &new_file) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : vemo::win32::ErrorFromErrno(errno));
        return FALSE;
    }
    if (!S_ISREG(old_file.st_mode) || !S_ISREG(new_file.st_mode) || vemo::win32::ReadOnly(old_file)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Windows opens the replaced file to read and delete it, beside every handle on it, and the
    // replacement sharing nothing.
    const FileShareGate replaced_gate(to);
    const FileShareGate replacement_gate(from);
    if (!replaced_gate.Allows(kShareAccessRead | kShareAccessDelete, kShareAll) ||
        !replacement_gate.Allows(kShareAccessRead | kShareAccessDelete, 0)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    // The replaced file's permissions and owner go to its new content. The owner can only be
    // kept where this process may give files away; like REPLACEFILE_IGNORE_ACL_ERRORS, a
    // refusal does not stop the replacement.
    if (chmod(from.c_str(), old_file.st_mode & 07777) != 0) {
        vemo::win32::SetErrorFromErrno();
        return FALSE;
    }
    if (old_file.st_uid != new_file.st_uid || old_file.st_gid != new_file.st_gid) {
        if (chown(from.c_str(), old_file.st_uid, old_file.st_gid) != 0) {
            // Kept as it is.
        }
    }
    if (vemo::win32::InjectedReplaceFileFailure(to)) return FALSE;
    if (rename(from.c_str(), to.c_str()) != 0) {
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
        return FALSE;
    }
    vemo::win32::SyncFolderOf(to);
    return TRUE;
}
