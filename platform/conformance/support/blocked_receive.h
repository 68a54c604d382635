// A receive that waits in another thread, for the tests of what wakes it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

namespace conformance {

// Its socket is closed from a third thread, so that a closing which neither wakes the receive
// nor returns fails the test instead of hanging it: the receive is released at the end by a
// datagram to its address.
class BlockedReceive {
public:
    BlockedReceive(SOCKET s, const SOCKADDR_IN& address);
    ~BlockedReceive();
    BlockedReceive(const BlockedReceive&) = delete;
    BlockedReceive& operator=(const BlockedReceive&) = delete;

    // True once the thread waits in the receive. Linux shows a thread's system call, so the
    // build against our layers knows it for certain; a Windows program cannot see another
    // thread's wait (wine shows not even its state), so there the thread has said it is about
    // to receive and has not returned for a while.
    bool Waiting();
    bool Ended(DWORD within_ms);
    // {result, WSAGetLastError()} of the receive.
    std::pair<int, int> Outcome();
    void CloseSocket();
    // What closesocket returned; it has returned once the receive has ended.
    int CloseResult();

private:
    void Release();

    SOCKET socket_;
    SOCKADDR_IN address_;
    std::atomic<long> thread_id_{0};  // the system's id of the receiving thread, once it runs
    std::promise<std::pair<int, int>> done_;
    std::shared_future<std::pair<int, int>> outcome_;
    std::thread thread_;
    std::future<int> closing_;
};

}  // namespace conformance
