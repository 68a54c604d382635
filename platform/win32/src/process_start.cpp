// CreateProcessA: starts a program as a real process (detached_start.h), as ShellExecuteA
// does (shell.cpp), and gives its process id and a handle on its process.
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "detached_start.h"
#include "kernel_objects.h"
#include "process_records.h"
#include "vemo/machine.h"

namespace {

// The thread handle is for closing only.
class StartedThread : public vemo::win32::KernelObject {};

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

    std::string folder;
    if (current_directory && *current_directory) {
        folder = vemo::machine::HostPath(std::string(current_directory));
        struct stat folder_info{};
        if (folder.empty() || stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode))
            return Fail(ERROR_PATH_NOT_FOUND);
    }
    const vemo::win32::DetachedStart started = vemo::win32::StartDetached(path, folder, false);
    if (started.pid == 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    const DWORD program = static_cast<DWORD>(started.pid);

    process_information->hProcess =
        vemo::win32::MakeProcessHandle(program, started.start_time, started.pidfd, PROCESS_ALL_ACCESS);
    process_information->hThread = vemo::win32::MakeHandle(new StartedThread);
    process_information->dwProcessId = program;
    process_information->dwThreadId = program;
    return TRUE;
}
