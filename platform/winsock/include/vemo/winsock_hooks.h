// For tests of code that stops a receiving thread: a hook that recvfrom calls on the receiving
// thread as it begins, before it waits, so that a test can hold a thread between its decision
// to receive on a socket and the receive itself, where a stop may find it.
#pragma once

#include <winsock2.h>

#include <functional>
#include <utility>

namespace vemo::winsock {

// Called with the socket; an empty function removes the hook.
void SetBeforeReceive(std::function<void(SOCKET)> hook);

// Sets the hook for its own life, so that a test that fails early leaves none behind.
class BeforeReceive {
public:
    explicit BeforeReceive(std::function<void(SOCKET)> hook) { SetBeforeReceive(std::move(hook)); }
    ~BeforeReceive() { SetBeforeReceive(nullptr); }
    BeforeReceive(const BeforeReceive&) = delete;
    BeforeReceive& operator=(const BeforeReceive&) = delete;
};

}  // namespace vemo::winsock
