// How many bytes wait on a socket, without taking any (FIONREAD): for a datagram socket Windows
// counts every datagram waiting, Linux (and so wine) the first one only; both say 0 when none
// waits. -1 when the socket cannot be asked (closed).
#pragma once

#include <winsock2.h>

#ifndef _WIN32
#include <sys/ioctl.h>
#endif

namespace dual {

inline long PendingBytes(SOCKET s) {
#ifdef _WIN32
    u_long n = 0;
    return ioctlsocket(s, FIONREAD, &n) == 0 ? static_cast<long>(n) : -1;
#else
    // Our Winsock layer's sockets are the host's: a SOCKET is its descriptor.
    int n = 0;
    return ioctl(static_cast<int>(s), FIONREAD, &n) == 0 ? n : -1;
#endif
}

}  // namespace dual
