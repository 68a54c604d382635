#include "detached_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vemo::win32 {
namespace {

// Whether process `pid` still runs the shell that is to exec the program: its command name
// is the shell's ("sh") until the exec, the program's file name after it. A process that has
// ended, or cannot be read, runs no shell.
bool StillTheShell(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/comm", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char name[32] = {};
    ssize_t n;
    do n = read(fd, name, sizeof(name) - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    return n > 0 && std::strcmp(name, "sh\n") == 0;
}

// Waits (at most a few seconds, on a very busy machine) until the program's image runs.
void WaitForTheExec(pid_t pid) {
    const timespec pause{0, 500 * 1000};  // 0.5 ms
    for (int i = 0; i < 10000 && StillTheShell(pid); ++i) nanosleep(&pause, nullptr);
}

}  // namespace

DetachedStart StartDetached(const std::string& program, const std::string& folder, bool only_standard_streams) {
    DetachedStart result;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // fd 4 carries the program's process id back; the script closes it before the exec.
    posix_spawn_file_actions_adddup2(&actions, report[1], 4);
    // fd 3 is set anew by the script below, so that nothing above fd 4 is left either.
    if (only_standard_streams) posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    char shell[] = "/bin/sh";
    char option[] = "-c";
    // "( (exec ...) & ...; wait )": a background shell that waits for the program rather
    // than becoming it; the program runs in an inner subshell that execs it. The program
    // keeps the caller's standard error (fd 3 carries it past the waiting shell's own, whose
    // notices, "Killed", go nowhere).
    char script[] =
        "( (exec \"$0\" 2>&3 3>&- 4>&-) & echo $! >&4; exec 4>&-; wait ) 3>&2 2>/dev/null & exit 0";
    std::string path = program;
    char* argv[] = {shell, option, script, path.data(), nullptr};
    pid_t first = 0;
    const int rc = posix_spawn(&first, shell, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (rc != 0) {
        close(report[0]);
        result.error = rc;
        return result;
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
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    result.pid = static_cast<pid_t>(std::strtol(reported.c_str(), nullptr, 10));
    if (result.pid <= 0) {
        result.pid = 0;
        result.error = ENOMEM;
        return result;
    }
    WaitForTheExec(result.pid);
    return result;
}

}  // namespace vemo::win32
