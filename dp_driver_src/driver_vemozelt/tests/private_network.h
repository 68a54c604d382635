// Tests that bind the fixed heartbeat port run in a network namespace of their own when the
// machine allows it, so that no other program on the machine (another build's tests, a
// running main job) can take their heartbeats. Call before any thread starts: a namespace
// belongs to the thread that enters it and the threads it starts afterwards.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

inline bool EnterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "note: no private network namespace (%s); using the host's\n",
                     std::strerror(errno));
        return false;
    }
    // The new namespace's loopback device starts down; up, it serves all of 127.0.0.0/8.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    if (s >= 0) close(s);
    if (!up) std::fprintf(stderr, "note: loopback of the private network is not up\n");
    return up;
}
