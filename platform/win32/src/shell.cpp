// ShellExecuteA: starts a program as a real process. The Windows path is mapped to the
// simulated machine's host path; the program gets no arguments and inherits the
// environment, the current folder (unless a folder is given) and the standard streams, but
// no other descriptor of the caller.
//
// No started program may linger as a zombie under its own name, where a process snapshot
// would still list it as running, and the program may well outlive its starter. So a shell
// starts a background shell that runs the program and waits for it (reaping it whoever has
// ended first), and the first shell, which ends at once, is reaped here before returning.
// Nothing is left to reap later, so no thread of this code outlives the call.
#include <windows.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <strings.h>

#include "vemo/machine.h"

extern char** environ;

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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // ShellExecute hands the program none of the caller's handles (its sockets, its files):
    // only the standard streams go with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (directory && *directory) {
        const std::string folder = vemo::machine::HostPath(std::string(directory));
        struct stat folder_info{};
        if (folder.empty() || stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) {
            posix_spawn_file_actions_destroy(&actions);
            return Result(kPathNotFound);
        }
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    if (access(path.c_str(), X_OK) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Result(kAccessDenied);
    }
    // "( (exec ...); : ) &": a background shell that waits for the program rather than
    // becoming it; the program itself runs in an inner subshell that execs it.
    char shell[] = "/bin/sh";
    char option[] = "-c";
    // The program keeps the standard error it inherits (fd 3 here); the waiting shell's own
    // notices ("Killed") go to its standard error, which is nowhere.
    char script[] = "( (exec \"$0\" 2>&3 3>&-); : ) 3>&2 2>/dev/null & exit 0";
    // A bare file name is the one in the current folder, not one searched for on PATH.
    std::string program = path.find('/') == std::string::npos ? "./" + path : path;
    char* argv[] = {shell, option, script, program.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, shell, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Result(ErrorFromErrno(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Result(kStarted);
}
