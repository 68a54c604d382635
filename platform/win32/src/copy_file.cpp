// CopyFileW on the host's files: the content and the permissions go with the copy, so that a
// copied program can be started as on Windows, where a copy keeps the file's attributes. Only
// a copy to a new file is offered: nothing here copies over an existing file, which would have
// to be refused as Windows refuses it (a read-only target, one held open, the source itself).
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "vemo/machine.h"

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOSPC: return ERROR_DISK_FULL;
        default: return ERROR_ACCESS_DENIED;
    }
}

}  // namespace

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists) {
    if (!existing || !target || !fail_if_exists) return Fail(ERROR_INVALID_PARAMETER);
    const std::string from = vemo::machine::HostPath(std::wstring(existing));
    const std::string to = vemo::machine::HostPath(std::wstring(target));
    if (from.empty() || to.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(ErrorFromErrno(errno));
    struct stat info {};
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(in);
        return Fail(ERROR_ACCESS_DENIED);  // what Windows says of a folder
    }
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    const int out = open(to.c_str(), flags, info.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        close(in);
        return Fail(ErrorFromErrno(error));
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
        if (!ok) break;
    }
    int error = errno;
    // The new file's permissions are the source's whatever the process's file mode mask.
    if (ok && fchmod(out, info.st_mode & 07777) != 0) {
        ok = false;
        error = errno;
    }
    close(in);
    if (close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // A copy that failed leaves no part of itself behind.
    if (!ok) unlink(to.c_str());
    return ok ? TRUE : Fail(ErrorFromErrno(error));
}
