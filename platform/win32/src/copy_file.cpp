// CopyFileW on the host's files, through this layer's own CreateFileW, so that a copy meets the
// same share modes and read-only attribute as any other open: the source is opened for reading
// sharing reading and deletion, the target for writing sharing nothing, which refuses a copy onto the
// source itself (ERROR_SHARING_VIOLATION), onto a read-only file (ERROR_ACCESS_DENIED) or onto
// one another handle holds without sharing writes. The permissions go with the copy, so that a
// copied program can be started as on Windows, where a copy keeps the file's attributes.
#include <windows.h>

#include <sys/stat.h>

#include <string>

#include "vemo/machine.h"

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    bool Close() {
        const bool ok = handle_ == INVALID_HANDLE_VALUE || CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE handle_;
};

}  // namespace

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists) {
    if (!existing || !target) return Fail(ERROR_INVALID_PARAMETER);
    const std::string from = vemo::machine::HostPath(std::wstring(existing));
    const std::string to = vemo::machine::HostPath(std::wstring(target));
    if (from.empty() || to.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    Handle in(CreateFileW(existing, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!in.valid()) return FALSE;
    struct stat info {};
    if (stat(from.c_str(), &info) != 0) return Fail(ERROR_ACCESS_DENIED);
    Handle out(CreateFileW(target, GENERIC_WRITE, 0, nullptr, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS, 0,
                           nullptr));
    if (!out.valid()) return FALSE;
    bool ok = true;
    DWORD error = ERROR_SUCCESS;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(in.get(), buffer, sizeof(buffer), &read, nullptr)) {
            ok = false;
            error = GetLastError();
            break;
        }
        if (read == 0) break;
        DWORD written = 0;
        if (!WriteFile(out.get(), buffer, read, &written, nullptr) || written != read) {
            ok = false;
            error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_DISK_FULL;
            break;
        }
    }
    in.Close();
    if (!out.Close() && ok) {
        ok = false;
        error = GetLastError();
    }
    // A copy that failed leaves no part of itself behind.
    if (!ok) {
        DeleteFileW(target);
        return Fail(error);
    }
    // The copy's permissions are the source's whatever the process's file mode mask.
    if (chmod(to.c_str(), info.st_mode & 07777) != 0) return Fail(ERROR_ACCESS_DENIED);
    return TRUE;
}
