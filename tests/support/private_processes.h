// Tests that watch processes by name (the bridge watchdog starts vemo_mic.exe only when none
// runs) run in a process namespace of their own when the machine allows it: another
// program's vemo_mic.exe on this machine (another build's tests, a running main job) is then
// out of the driver's sight, as it would be on a PC of its own. Call once, from a static
// initialiser, before any thread starts.
//
// The test program goes on as process 2 of the new namespace, under a small init (process 1)
// that reaps what the tests' programs leave behind, with a /proc of that namespace. Where the
// machine refuses (no privilege for namespaces or for mounting /proc), the program runs as it
// is, with a note.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace private_processes {

// The exit code of a process that could not set the namespace up.
constexpr int kRefused = 125;

inline int ExitCodeOf(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Process 1: reaps every process that ends in the namespace until the tests have ended.
[[noreturn]] inline void Init(pid_t tests) {
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended == tests) {
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
        }
        if (ended < 0 && errno != EINTR) _exit(1);
    }
}

}  // namespace private_processes

inline bool EnterPrivateProcesses() {
    using namespace private_processes;
    std::fflush(nullptr);
    // A first child tries; this process stays as it is until that child has succeeded.
    const pid_t setup = fork();
    if (setup < 0) return false;
    if (setup > 0) {
        const int code = ExitCodeOf(setup);
        if (code != kRefused) _exit(code);
        std::fprintf(stderr, "note: no private process namespace; other programs' processes are in sight\n");
        return false;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        _exit(kRefused);
    }
    const pid_t init = fork();
    if (init < 0) _exit(kRefused);
    if (init > 0) _exit(ExitCodeOf(init));
    // Process 1 of the namespace: its own /proc, then the tests as process 2.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(kRefused);
    const pid_t tests = fork();
    if (tests < 0) _exit(kRefused);
    if (tests > 0) Init(tests);
    // The namespace ends with process 1, taking every process of the tests with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return true;
}
