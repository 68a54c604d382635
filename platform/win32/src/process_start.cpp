// CreateProcessA: starts a program as a real process, in the shape ShellExecuteA uses
// (shell.cpp): a shell starts a background shell that runs the program and waits for it,
// so the program never lingers as a zombie under its own name, and the first shell is
// reaped before the call returns. The background shell reports the program's process id
// through a pipe.
#include <windows.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "kernel_objects.h"
#include "vemo/machine.h"

extern char** environ;

namespace {

// The handles are for closing only; nothing here waits for the program.
class StartedProcess : public vemo::win32::KernelObject {};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// An ELF image or a script, as the host can run them; anything else is no program.
bool LooksRunnable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[4] = {};
    const ssize_t n = read(fd, head, sizeof(head));
    close(fd);
    return (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
           (n >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace

BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD creation_flags, LPVOID environment,
                    LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                    LPPROCESS_INFORMATION process_information) {
    if (!application_name || !*application_name || !startup_info || !process_information)
        return Fail(ERROR_INVALID_PARAMETER);
    // What the suite does not use is refused rather than ignored.
    if ((command_line && *command_line) || creation_flags != 0 || environment) return Fail(ERROR_NOT_SUPPORTED);

    std::string path = vemo::machine::HostPath(std::string(application_name));
    if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    if (path[0] != '/') {
        // Relative to the caller's current folder, whatever folder the program gets.
        char cwd[PATH_MAX] = {};
        if (!getcwd(cwd, sizeof(cwd))) return Fail(ERROR_PATH_NOT_FOUND);
        path = std::string(cwd) + "/" + path;
    }
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return Fail(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    if (!S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0) return Fail(ERROR_ACCESS_DENIED);
    if (!LooksRunnable(path)) return Fail(ERROR_BAD_EXE_FORMAT);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (current_directory && *current_directory) {
        const std::string folder = vemo::machine::HostPath(std::string(current_directory));
        struct stat folder_info{};
        if (folder.empty() || stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) {
            posix_spawn_file_actions_destroy(&actions);
            return Fail(ERROR_PATH_NOT_FOUND);
        }
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    posix_spawn_file_actions_adddup2(&actions, report[1], 4);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    // The program keeps the caller's standard output and error (fd 3 carries the error past
    // the waiting shell's own, which goes nowhere); fd 4 carries its process id back.
    char script[] =
        "( (exec \"$0\" 2>&3 3>&- 4>&-) & echo $! >&4; exec 4>&-; wait ) 3>&2 2>/dev/null & exit 0";
    char* argv[] = {shell, option, script, path.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, shell, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (rc != 0) {
        close(report[0]);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::string reported;
    char chunk[32];
    for (;;) {
        const ssize_t n = read(report[0], chunk, sizeof(chunk));
        if (n > 0) {
            reported.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const DWORD program = static_cast<DWORD>(std::strtoul(reported.c_str(), nullptr, 10));
    if (program == 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);

    process_information->hProcess = vemo::win32::MakeHandle(new StartedProcess);
    process_information->hThread = vemo::win32::MakeHandle(new StartedProcess);
    process_information->dwProcessId = program;
    process_information->dwThreadId = program;
    return TRUE;
}
