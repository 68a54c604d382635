// The Winsock calls on real UDP sockets over 127.0.0.1 (ephemeral ports only).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "blocked_call.h"
#include "wait_until.h"

namespace {

class Winsock : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    }
    void TearDown() override {
        for (SOCKET s : sockets_) closesocket(s);
        WSACleanup();
    }

    // A UDP socket bound to 127.0.0.1 on a port the system picks; its address in *address.
    SOCKET BoundSocket(SOCKADDR_IN* address) {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        EXPECT_NE(s, INVALID_SOCKET);
        sockets_.push_back(s);
        SOCKADDR_IN local{};
        local.sin_family = AF_INET;
        local.sin_port = 0;
        inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        EXPECT_EQ(bind(s, reinterpret_cast<SOCKADDR*>(&local), sizeof(local)), 0);
        socklen_t size = sizeof(local);
        getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &size);
        if (address) *address = local;
        return s;
    }

    static int IntOption(SOCKET s, int level, int option) {
        int value = -1;
        socklen_t size = sizeof(value);
        getsockopt(static_cast<int>(s), level, option, &value, &size);
        return value;
    }

    std::vector<SOCKET> sockets_;
};

TEST_F(Winsock, StartupOffersVersionTwoAndCleanupPairsWithIt) {
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSACleanup(), 0);  // the extra start
    EXPECT_EQ(WSACleanup(), 0);  // the fixture's
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);  // for TearDown
}

TEST_F(Winsock, OptionValuesShorterThanAnIntAreTakenAsWindowsTakesThem) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    sockets_.push_back(s);
    const char on = 1;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)), 0);
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_REUSEADDR), 1);
    const char off = 0;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &off, sizeof(off)), 0);
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_REUSEADDR), 0);
    // A one-byte buffer size of 0 is accepted too (Linux then uses its smallest buffer).
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, &off, sizeof(off)), 0);
    const int whole = 1;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&whole),
                         sizeof(whole)),
              0);
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_BROADCAST), 1);
}

TEST_F(Winsock, ReceiveTimeOutIsADwordOfMillisecondsAndFailsTheReceive) {
    SOCKET s = BoundSocket(nullptr);
    const DWORD timeout_ms = 300;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
                         sizeof(timeout_ms)),
              0);
    timeval tv{};
    socklen_t size = sizeof(tv);
    getsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &tv, &size);
    EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, 300);

    char buffer[16];
    SOCKADDR_IN from{};
    int from_length = sizeof(from);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recvfrom(s, buffer, sizeof(buffer), 0, reinterpret_cast<SOCKADDR*>(&from),
                       &from_length),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // It waited (the time-out is not taken as seconds or ignored); no upper bound is asserted.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), 2),
              SOCKET_ERROR);
}

struct DatagramCase {
    int sent;
    int expected_result;  // SOCKET_ERROR or the length
    int expected_error;
};

class DatagramLength : public Winsock, public ::testing::WithParamInterface<DatagramCase> {};

// A datagram longer than the buffer fails the receive as on Windows; the buffer still holds
// its first bytes and the sender's address is filled in.
TEST_P(DatagramLength, IntoFiftyNineBytes) {
    const DatagramCase c = GetParam();
    SOCKADDR_IN receiver_address{};
    SOCKADDR_IN sender_address{};
    SOCKET receiver = BoundSocket(&receiver_address);
    SOCKET sender = BoundSocket(&sender_address);
    std::string datagram(static_cast<size_t>(c.sent), '\0');
    for (int i = 0; i < c.sent; ++i) datagram[static_cast<size_t>(i)] = static_cast<char>(i + 1);
    ASSERT_EQ(sendto(sender, datagram.data(), c.sent, 0,
                     reinterpret_cast<SOCKADDR*>(&receiver_address), sizeof(receiver_address)),
              c.sent);

    char buffer[59];
    std::memset(buffer, 0x7F, sizeof(buffer));
    SOCKADDR_IN from{};
    int from_length = sizeof(from);
    const int n = recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<SOCKADDR*>(&from),
                           &from_length);
    EXPECT_EQ(n, c.expected_result);
    if (n == SOCKET_ERROR) {
        EXPECT_EQ(WSAGetLastError(), c.expected_error);
    }
    EXPECT_EQ(from_length, static_cast<int>(sizeof(from)));
    EXPECT_EQ(from.sin_port, sender_address.sin_port);
    EXPECT_EQ(from.sin_addr.s_addr, sender_address.sin_addr.s_addr);
    const int filled = std::min(c.sent, 59);
    for (int i = 0; i < filled; ++i) EXPECT_EQ(buffer[i], static_cast<char>(i + 1)) << i;
    for (int i = filled; i < 59; ++i) EXPECT_EQ(buffer[i], 0x7F) << i;
}

INSTANTIATE_TEST_SUITE_P(Winsock, DatagramLength,
                         ::testing::Values(DatagramCase{58, 58, 0}, DatagramCase{59, 59, 0},
                                           DatagramCase{60, SOCKET_ERROR, WSAEMSGSIZE},
                                           DatagramCase{1000, SOCKET_ERROR, WSAEMSGSIZE}));

// A receive that waits in another thread, for the wake-up tests: it is waiting for certain
// (seen blocked in the system call) before anything is done to its socket. Its socket is
// closed from a third thread, so that a closing which neither wakes the receive nor returns
// fails the test instead of hanging it: the receive is released at the end.
class BlockedReceive {
public:
    BlockedReceive(SOCKET s, const SOCKADDR_IN& address) : socket_(s), address_(address) {
        thread_ = std::thread([this] {
            tid_.store(CurrentThreadId());
            char buffer[8];
            SOCKADDR_IN from{};
            int from_length = sizeof(from);
            const int result = recvfrom(socket_, buffer, sizeof(buffer), 0,
                                        reinterpret_cast<SOCKADDR*>(&from), &from_length);
            done_.set_value({result, result == SOCKET_ERROR ? WSAGetLastError() : 0});
        });
        outcome_ = done_.get_future().share();
    }
    ~BlockedReceive() {
        if (!Ended(std::chrono::milliseconds(0))) Release();
        thread_.join();
        if (closing_.valid()) closing_.wait();
    }
    bool Waiting() {
        return test_support::WaitUntil([&] { return tid_.load() != 0 && InReceive(tid_.load(), static_cast<int>(socket_)); },
                             std::chrono::seconds(20));
    }
    bool Ended(std::chrono::milliseconds within) {
        return outcome_.wait_for(within) == std::future_status::ready;
    }
    // {result, WSAGetLastError()} of the receive.
    std::pair<int, int> Outcome() { return outcome_.get(); }
    void CloseSocket() {
        closing_ = std::async(std::launch::async, [s = socket_] { return closesocket(s); });
    }
    // What closesocket returned; it has returned once the receive has ended.
    int CloseResult() { return closing_.get(); }

private:
    // A receive nothing else woke takes a datagram: the test fails rather than hangs.
    void Release() {
        const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sendto(s, "x", 1, 0, reinterpret_cast<const SOCKADDR*>(&address_), sizeof(address_));
        closesocket(s);
    }

    SOCKET socket_;
    SOCKADDR_IN address_;
    std::atomic<pid_t> tid_{0};
    std::promise<std::pair<int, int>> done_;
    std::shared_future<std::pair<int, int>> outcome_;
    std::thread thread_;
    std::future<int> closing_;
};

TEST_F(Winsock, ClosesocketFailsAReceiveWaitingInAnotherThread) {
    SOCKADDR_IN address{};
    SOCKET s = BoundSocket(&address);
    sockets_.clear();  // closed here
    BlockedReceive receive(s, address);
    ASSERT_TRUE(receive.Waiting());
    receive.CloseSocket();
    ASSERT_TRUE(receive.Ended(std::chrono::seconds(20))) << "the closing did not wake the receive";
    EXPECT_EQ(receive.CloseResult(), 0);
    EXPECT_EQ(receive.Outcome(), std::make_pair(static_cast<int>(SOCKET_ERROR), static_cast<int>(WSAEINTR)));
}

// Windows' shutdown of a datagram socket wakes nobody: later calls fail, a receive that
// waits already goes on waiting until the socket is closed.
TEST_F(Winsock, ShutdownOfADatagramSocketStopsLaterCallsOnly) {
    SOCKADDR_IN address{};
    SOCKET s = BoundSocket(&address);
    sockets_.clear();
    {
        BlockedReceive receive(s, address);
        ASSERT_TRUE(receive.Waiting());
        EXPECT_EQ(shutdown(s, SD_BOTH), 0);
        // Linux's own shutdown wakes such a receive within microseconds.
        EXPECT_FALSE(receive.Ended(std::chrono::milliseconds(200)));
        EXPECT_TRUE(receive.Waiting());
        receive.CloseSocket();
        ASSERT_TRUE(receive.Ended(std::chrono::seconds(20))) << "the closing did not wake the receive";
        EXPECT_EQ(receive.CloseResult(), 0);
        EXPECT_EQ(receive.Outcome().first, SOCKET_ERROR);
    }

    SOCKADDR_IN other_address{};
    SOCKET receiving = BoundSocket(&other_address);
    SOCKET sending = BoundSocket(nullptr);
    EXPECT_EQ(shutdown(receiving, SD_RECEIVE), 0);
    char buffer[8];
    EXPECT_EQ(recvfrom(receiving, buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, static_cast<int*>(nullptr)),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    EXPECT_EQ(shutdown(sending, SD_SEND), 0);
    EXPECT_EQ(sendto(sending, "x", 1, 0, reinterpret_cast<SOCKADDR*>(&other_address), sizeof(other_address)),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    EXPECT_EQ(shutdown(sending, 7), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(Winsock, FailuresAreReportedAsWinsockErrors) {
    SOCKADDR_IN first_address{};
    BoundSocket(&first_address);
    SOCKET second = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(second, INVALID_SOCKET);
    sockets_.push_back(second);
    EXPECT_EQ(bind(second, reinterpret_cast<SOCKADDR*>(&first_address), sizeof(first_address)),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);

    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    const char on = 1;
    EXPECT_EQ(setsockopt(INVALID_SOCKET, SOL_SOCKET, SO_REUSEADDR, &on, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    // Port 0 is no destination.
    SOCKADDR_IN nowhere{};
    nowhere.sin_family = AF_INET;
    nowhere.sin_port = htons(0);
    nowhere.sin_addr.s_addr = inet_addr("127.0.0.1");
    EXPECT_EQ(sendto(second, "x", 1, 0, reinterpret_cast<SOCKADDR*>(&nowhere), sizeof(nowhere)),
              SOCKET_ERROR);
}

TEST_F(Winsock, AddressTextsConvertBothWays) {
    IN_ADDR address{};
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.7", &address), 1);
    EXPECT_EQ(address.s_addr, htonl(0x7F000007u));
    char text[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &address, text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, "127.0.0.7");
    EXPECT_EQ(inet_addr("10.1.2.3"), htonl(0x0A010203u));
    EXPECT_EQ(htons(0x1234), 0x3412);
}

}  // namespace
