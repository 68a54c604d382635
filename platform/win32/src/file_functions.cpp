// File attributes, folders, access checks and shared opening, on the host's files: Windows
// paths are mapped to host paths where the file is reached.
#include <direct.h>
#include <fileapi.h>
#include <io.h>
#include <share.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "read_only.h"
#include "vemo/machine.h"

namespace {

// An empty host path fails without reaching stat, and errno is left as it was.
bool Stat(const std::string& path, struct stat* st) {
    return !path.empty() && ::stat(path.c_str(), st) == 0;
}

void SetErrorFromErrno() {
    // Every errno other than ENOENT and ENOTDIR is reported as ERROR_ACCESS_DENIED.
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                 : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                    : ERROR_ACCESS_DENIED);
}

int Access(const std::string& path, int mode) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // The Windows modes are 0 (existence), 2 (write), 4 (read) and 6 (both); for example, 6
    // becomes F_OK | W_OK | R_OK.
    int how = F_OK;
    if (mode & 2) how |= W_OK;
    if (mode & 4) how |= R_OK;
    if (::access(path.c_str(), how) != 0) return -1;
    // A read-only file may not be written, even by a process the host would let write it (root).
    struct stat st {};
    if ((mode & 2) && Stat(path, &st) && vemo::win32::ReadOnly(st)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR file_name) {
    struct stat st {};
    if (!file_name || !Stat(vemo::machine::HostPath(std::wstring(file_name)), &st)) {
        SetErrorFromErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Read-only comes from the owner's write bit alone. With no attribute found, the call returns
    // FILE_ATTRIBUTE_NORMAL, as Windows does.
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    if (vemo::win32::Archive(st)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesW(LPCWSTR file_name, DWORD attributes) {
    const std::string path = file_name ? vemo::machine::HostPath(std::wstring(file_name)) : "";
    struct stat st {};
    if (!Stat(path, &st)) {
        SetErrorFromErrno();
        return FALSE;
    }
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears all three write bits, but clearing it restores only the owner's:
    // 0664 becomes 0444 and then 0644.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    // The attributes are set as given: FILE_ATTRIBUTE_ARCHIVE too, on a plain file.
    if (S_ISREG(st.st_mode)) {
        // On a regular file, the sticky bit is cleared when FILE_ATTRIBUTE_ARCHIVE is given and
        // set when it is not.
        if (attributes & FILE_ATTRIBUTE_ARCHIVE) {
            mode &= ~static_cast<mode_t>(S_ISVTX);
        } else {
            mode |= S_ISVTX;
        }
    }
    if (::chmod(path.c_str(), mode) != 0) {
        SetErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
    const std::string host = path ? vemo::machine::HostPath(std::wstring(path)) : "";
    if (host.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (::mkdir(host.c_str(), 0777) != 0) {
        // EEXIST, ENOENT and any other errno map to the last error as ERROR_ALREADY_EXISTS,
        // ERROR_PATH_NOT_FOUND and ERROR_ACCESS_DENIED.
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

int _mkdir(const char* path) {
    const std::string host = path ? vemo::machine::HostPath(std::string(path)) : "";
    if (host.empty()) {
        errno = ENOENT;
        return -1;
    }
    // On failure, errno from mkdir is left for the caller.
    return ::mkdir(host.c_str(), 0777) == 0 ? 0 : -1;
}

int _access(const char* path, int mode) {
    return Access(path ? vemo::machine::HostPath(std::string(path)) : "", mode);
}

int _waccess(const wchar_t* path, int mode) {
    return Access(path ? vemo::machine::HostPath(std::wstring(path)) : "", mode);
}

FILE* _fsopen(const char* path, const char* mode, int) {
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string host = vemo::machine::HostPath(std::string(path));
    if (host.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // The share flag takes no part; the host path is opened with a plain fopen.
    return std::fopen(host.c_str(), mode);
}
