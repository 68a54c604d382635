// The Winsock calls on real UDP sockets over 127.0.0.1 (ephemeral ports only).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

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

TEST_F(Winsock, ShutdownWakesAReceiveBlockedInAnotherThread) {
    SOCKET s = BoundSocket(nullptr);
    int result = 0;
    std::thread receiver([&] {
        char buffer[8];
        SOCKADDR_IN from{};
        int from_length = sizeof(from);
        result = recvfrom(s, buffer, sizeof(buffer), 0, reinterpret_cast<SOCKADDR*>(&from),
                          &from_length);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // usually blocked by now
    EXPECT_EQ(shutdown(s, SD_BOTH), 0);
    receiver.join();  // would hang without the wake-up
    EXPECT_EQ(result, 0);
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
