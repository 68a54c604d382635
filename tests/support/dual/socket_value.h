// For tests of a stop that must wake the receive a thread waits in before it closes the socket:
// Windows gives a closed socket's value to the next socket at once, so a stop that closed first
// could leave its thread receiving on another component's socket. Looked at until it holds.
#pragma once

#include <winsock2.h>

#include "dual/pending_bytes.h"

namespace dual {

// True once a datagram waits on `receiving` (the stop woke the receive to come) or once a new
// socket has been given the value `receiving` had (the stop closed it first: *taken is then that
// socket, which the caller closes). False while neither has happened.
inline bool WokenOrValueGivenAway(SOCKET receiving, SOCKET* taken) {
    if (PendingBytes(receiving) > 0) return true;
    const SOCKET other = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (other == receiving) {
        *taken = other;
        return true;
    }
    closesocket(other);
    return false;
}

}  // namespace dual
