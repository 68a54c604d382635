// Tests that bind the fixed heartbeat port run in a network namespace of their own when the
// machine allows it, so that no other program on the machine (another build's tests, a
// running main job) can take their heartbeats. Call before any thread starts: a namespace
// belongs to the thread that enters it and the threads it starts afterwards.
#pragma once

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "loopback.h"

inline bool EnterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "note: no private network namespace (%s); using the host's\n",
                     std::strerror(errno));
        return false;
    }
    const bool up = BringLoopbackUp();
    if (!up) std::fprintf(stderr, "note: loopback of the private network is not up\n");
    return up;
}
