#include "detached_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "process_records.h"

extern char** environ;

namespace vemo::win32 {
namespace {

// Whether process `pid` still runs the shell that is to exec the program: its command name
// is the shell's ("sh") until the exec, the program's file name after it. A process that has
// ended (a zombie: its shell is told to reap it only later), or cannot be read, runs no shell.
bool StillTheShell(pid_t pid) {
    ProcessStat stat;
    return ReadProcessStat(static_cast<DWORD>(pid), &stat) && stat.command == "sh" && stat.state != 'Z';
}

// Waits (at most a few seconds, on a very busy machine) until the program's image runs.
void WaitForTheExec(pid_t pid) {
    const timespec pause{0, 500 * 1000};  // 0.5 ms
    for (int i = 0; i < 10000 && StillTheShell(pid); ++i) nanosleep(&pause, nullptr);
}

// The process's parent; 0 when it cannot be read.
DWORD ParentOf(pid_t pid) {
    ProcessStat stat;
    return ReadProcessStat(static_cast<DWORD>(pid), &stat) ? stat.parent : 0;
}

}  // namespace

DetachedStart StartDetached(const std::string& program, const std::string& folder, bool only_standard_streams) {
    DetachedStart result;
    int report[2];
    int go[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    // A socket rather than a pipe: a shell that is gone must not end the caller by SIGPIPE.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
        result.error = errno;
        close(report[0]);
        close(report[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // fd 4 carries the program's process id back; fd 5 brings the word to reap it, with the
    // file for its exit status. The script closes both before the exec.
    posix_spawn_file_actions_adddup2(&actions, report[1], 4);
    posix_spawn_file_actions_adddup2(&actions, go[0], 5);
    // fd 3 is set anew by the script below, so that nothing above fd 5 is left either.
    if (only_standard_streams) posix_spawn_file_actions_addclosefrom_np(&actions, 6);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    char shell[] = "/bin/sh";
    char option[] = "-c";
    // "( (exec ...) & ...; wait )": a background shell that waits for the program rather
    // than becoming it; the program runs in an inner subshell that execs it. The program
    // keeps the caller's standard error (fd 3 carries it past the waiting shell's own, whose
    // notices, "Killed", go nowhere). The exit status is written to a new file renamed into
    // place, so that a reader never sees half of it, and never over the program's own record.
    char script[] =
        "( (exec \"$0\" 2>&3 3>&- 4>&- 5<&-) & echo $! >&4; exec 4>&-; read -r record <&5; exec 5<&-;"
        " wait $!; status=$?;"
        " if [ -n \"$record\" ]; then"
        "  [ -e \"$record\" ] || { echo $status >\"$record.new\" && mv -f \"$record.new\" \"$record\"; };"
        "  rm -f \"$record.pending\";"
        " fi ) 3>&2 2>/dev/null & exit 0";
    std::string path = program;
    char* argv[] = {shell, option, script, path.data(), nullptr};
    pid_t first = 0;
    const int rc = posix_spawn(&first, shell, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    close(go[0]);
    if (rc != 0) {
        close(report[0]);
        close(go[1]);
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
        close(go[1]);
        result.pid = 0;
        result.error = ENOMEM;
        return result;
    }
    // The program's process stays until its shell is told to reap it: these are its own.
    result.pidfd = static_cast<int>(syscall(SYS_pidfd_open, result.pid, 0));
    result.start_time = ProcessStartTime(static_cast<DWORD>(result.pid));
    WaitForTheExec(result.pid);
    // The exit record is pending while the waiting shell lives: its id and start time.
    std::string record = ExitRecordPath(static_cast<DWORD>(result.pid), result.start_time);
    if (!record.empty()) {
        std::error_code ec;
        // Only inside a machine folder that exists: a stale root is not made anew.
        std::filesystem::create_directory(std::filesystem::path(record).parent_path(), ec);
        const DWORD shell_pid = ParentOf(result.pid);
        FILE* pending = std::fopen((record + ".pending").c_str(), "we");
        if (pending) {
            std::fprintf(pending, "%u %llu\n", shell_pid, ProcessStartTime(shell_pid));
            std::fclose(pending);
        } else {
            record.clear();
        }
    }
    record += '\n';
    for (size_t written = 0; written < record.size();) {
        const ssize_t n = send(go[1], record.data() + written, record.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(go[1]);
    return result;
}

}  // namespace vemo::win32
