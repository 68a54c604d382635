// Programs that start real programs by the names other engineers' programs also carry
// (vemo_mic.exe, vrserver.exe) and bind the bridge's fixed UDP port run in a space of their
// own where the machine allows it: a process, network and mount namespace with its own /proc,
// so that process snapshots list only their own processes and port 29712 is theirs alone.
// (Their processes are still seen from outside the space.)
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loopback.h"

// True while the program runs inside its own space.
inline bool& InPrivateSpace() {
    static bool inside = false;
    return inside;
}

// Runs body (returning the program's exit code) in a space of its own, or where the machine
// does not allow one, as it is. Call before any thread starts. In a space, this function does
// not return: the program ends with body's code.
template <typename Body>
int RunInPrivateSpace(Body body) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "note: no private process and network space (%s); using the host's\n",
                     std::strerror(errno));
        return body();
    }
    const pid_t init = fork();
    if (init < 0) return 1;
    if (init == 0) {
        // Process 1 of the new space: a /proc of its own, the loopback up, then body in a
        // child of its own, while this process reaps every orphan of the space. When it ends,
        // whatever still runs in the space ends with it.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            std::fprintf(stderr, "private space: /proc could not be mounted (%s)\n", std::strerror(errno));
            _exit(1);
        }
        if (!BringLoopbackUp()) std::fprintf(stderr, "private space: the loopback is not up\n");
        const pid_t worker = fork();
        if (worker == 0) {
            InPrivateSpace() = true;
            // A normal exit: the sanitizers' checks at exit run for body.
            std::exit(body());
        }
        int code = 1;
        for (;;) {
            int status = 0;
            const pid_t ended = waitpid(-1, &status, 0);
            if (ended == worker) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
                break;
            }
            if (ended < 0 && errno != EINTR) break;
        }
        _exit(code);
    }
    int status = 0;
    while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    // This process can start no more processes (its children's space has ended), which the
    // leak checker at a normal exit would need; it has run nothing to check.
    std::fflush(nullptr);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}
