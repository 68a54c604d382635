// ShellExecuteA: starts a program as a real process (detached_start.h). The Windows path is
// mapped to the simulated machine's host path; the program gets no arguments and inherits
// the environment, the current folder (unless a folder is given) and the standard streams,
// but no other descriptor of the caller.
#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <strings.h>

#include "detached_start.h"
#include "vemo/machine.h"

namespace {

// ShellExecute's error results (all at most 32).
constexpr INT_PTR kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr INT_PTR kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
constexpr INT_PTR kAccessDenied = 5;  // SE_ERR_ACCESSDENIED
constexpr INT_PTR kBadFormat = 11;    // ERROR_BAD_FORMAT
constexpr INT_PTR kNoAssociation = 31;  // SE_ERR_NOASSOC
constexpr INT_PTR kStarted = 42;      // any value above 32 means success

INT_PTR ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return kFileNotFound;
        case ENOTDIR: return kPathNotFound;
        case EACCES:
        case EPERM: return kAccessDenied;
        case ENOEXEC: return kBadFormat;
        default: return kFileNotFound;
    }
}

HINSTANCE Result(INT_PTR value) { return reinterpret_cast<HINSTANCE>(value); }

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT) {
    if (verb && *verb && strcasecmp(verb, "open") != 0) return Result(kNoAssociation);
    // Programs are started without arguments; nothing of the suite passes any.
    if (parameters && *parameters) return Result(kNoAssociation);
    if (!file || !*file) return Result(kFileNotFound);
    const std::string path = vemo::machine::HostPath(std::string(file));
    if (path.empty()) return Result(kFileNotFound);
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return Result(ErrorFromErrno(errno));
    if (!S_ISREG(info.st_mode)) return Result(kAccessDenied);

    std::string folder;
    if (directory && *directory) {
        folder = vemo::machine::HostPath(std::string(directory));
        struct stat folder_info{};
        if (folder.empty() || stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode))
            return Result(kPathNotFound);
    }
    if (access(path.c_str(), X_OK) != 0) return Result(kAccessDenied);
    // A bare file name is the one in the current folder, not one searched for on PATH.
    const std::string program = path.find('/') == std::string::npos ? "./" + path : path;
    // ShellExecute hands the program none of the caller's handles (its sockets, its files):
    // only the standard streams go with it.
    const vemo::win32::DetachedStart started = vemo::win32::StartDetached(program, folder, true);
    if (started.pid == 0) return Result(ErrorFromErrno(started.error));
    if (started.pidfd >= 0) close(started.pidfd);
    return Result(kStarted);
}
