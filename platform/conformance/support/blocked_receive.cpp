/*
 * Runs one recvfrom on a thread of its own so that a test can see what wakes it. The thread stores
 * its system thread id, receives into an 8-byte buffer and fulfils done_ with the result and error
 * code. outcome_ shares that future for Ended and Outcome. CloseSocket closes from yet another
 * thread.
 */
#include "support/blocked_receive.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/child_process.h"

#ifndef _WIN32
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace conformance {

namespace {

// The kernel's id of the calling thread rather than std::thread's; on Linux it is the name of the
// thread's entry under /proc/self/task.
long SystemThreadId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentThreadId());
#else
    return static_cast<long>(syscall(SYS_gettid));
#endif
}

#ifndef _WIN32
// Whether the thread sleeps in recvfrom on that socket.
bool InReceive(long thread_id, SOCKET s) {
    // A sleeping thread's file holds its syscall number and then its arguments in hex with a 0x
    // prefix, which strtoull accepts in base 16. A running thread's file starts with a word and no
    // argument follows, so the read fails and the answer is false.
    std::ifstream in("/proc/self/task/" + std::to_string(thread_id) + "/syscall");
    std::string number, first_argument;
    if (!(in >> number >> first_argument)) return false;
    return number == std::to_string(SYS_recvfrom) &&
           std::strtoull(first_argument.c_str(), nullptr, 16) == static_cast<unsigned long long>(s);
}
#endif

}  // namespace

BlockedReceive::BlockedReceive(SOCKET s, const SOCKADDR_IN& address) : socket_(s), address_(address) {
    outcome_ = done_.get_future().share();
    thread_ = std::thread([this] {
        thread_id_.store(SystemThreadId());
        char buffer[8];
        SOCKADDR_IN from{};
        int from_length = sizeof(from);
        const int result =
            recvfrom(socket_, buffer, sizeof(buffer), 0, reinterpret_cast<SOCKADDR*>(&from), &from_length);
        done_.set_value({result, result == SOCKET_ERROR ? WSAGetLastError() : 0});
    });
}

// A receive that is still waiting is woken by a datagram so that join can return. A close that was
// started is waited for last.
BlockedReceive::~BlockedReceive() {
    if (!Ended(0)) Release();
    thread_.join();
    if (closing_.valid()) closing_.wait();
}

bool BlockedReceive::Waiting() {
#ifdef _WIN32
    // What a Windows program sees: the thread has come to its receive and not returned for a
    // while. (The build against our layers sees the thread in the receive itself.)
    return WaitUntil([&] { return thread_id_.load() != 0; }) && !Ended(200);
#else
    return WaitUntil([&] { return thread_id_.load() != 0 && InReceive(thread_id_.load(), socket_); });
#endif
}

bool BlockedReceive::Ended(DWORD within_ms) {
    return outcome_.wait_for(std::chrono::milliseconds(within_ms)) == std::future_status::ready;
}

std::pair<int, int> BlockedReceive::Outcome() { return outcome_.get(); }

void BlockedReceive::CloseSocket() {
    closing_ = std::async(std::launch::async, [s = socket_] { return closesocket(s); });
}

int BlockedReceive::CloseResult() { return closing_.get(); }

void BlockedReceive::Release() {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sendto(s, "x", 1, 0, reinterpret_cast<const SOCKADDR*>(&address_), sizeof(address_));
    closesocket(s);
}

}  // namespace conformance
