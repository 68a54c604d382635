// Winsock 2 on real UDP sockets over 127.0.0.1 (ports the system picks), as Windows answers.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/blocked_receive.h"
#include "support/windows_folder.h"

namespace {

using conformance::BlockedReceive;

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

    SOCKET NewSocket() {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        EXPECT_NE(s, INVALID_SOCKET);
        sockets_.push_back(s);
        return s;
    }
    // 0 or the WSAGetLastError() of the bind to 0.0.0.0 (or 127.0.0.1) on that port.
    static int Bind(SOCKET s, u_short port, bool loopback = false) {
        SOCKADDR_IN local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
        return bind(s, reinterpret_cast<SOCKADDR*>(&local), sizeof(local)) == 0 ? 0 : WSAGetLastError();
    }
    static u_short Port(SOCKET s) {
        SOCKADDR_IN local{};
        int size = sizeof(local);
        EXPECT_EQ(getsockname(s, reinterpret_cast<SOCKADDR*>(&local), &size), 0);
        return ntohs(local.sin_port);
    }
    // 0 or the WSAGetLastError() of setting a BOOL option.
    static int SetBool(SOCKET s, int option, BOOL on) {
        return setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&on), sizeof(on)) == 0
                   ? 0
                   : WSAGetLastError();
    }
    // A UDP socket bound to 127.0.0.1 on a port the system picks; its address in *address.
    SOCKET BoundSocket(SOCKADDR_IN* address) {
        SOCKET s = NewSocket();
        EXPECT_EQ(Bind(s, 0, true), 0);
        SOCKADDR_IN local{};
        int size = sizeof(local);
        getsockname(s, reinterpret_cast<SOCKADDR*>(&local), &size);
        if (address) *address = local;
        return s;
    }
    static int IntOption(SOCKET s, int level, int option) {
        int value = -1;
        int size = sizeof(value);
        getsockopt(s, level, option, reinterpret_cast<char*>(&value), &size);
        return value;
    }
    // The datagrams waiting on a socket, each read within 200 ms.
    static int Waiting(SOCKET s) {
        const DWORD timeout_ms = 200;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
        int count = 0;
        char buffer[16];
        while (recvfrom(s, buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, static_cast<int*>(nullptr)) > 0) {
            ++count;
        }
        return count;
    }
    static SOCKADDR_IN Loopback(u_short port) {
        SOCKADDR_IN to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return to;
    }

    std::vector<SOCKET> sockets_;
};

TEST_F(Winsock, StartupOffersVersionTwoAndCleanupPairsWithIt) {
    WSADATA data;
    // Winsock 2 offers every version from 1.0 to 2.2: a lower request fails, a higher one
    // gets 2.2, and each successful start is paired with a cleanup.
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 0));
    ASSERT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSACleanup(), 0);  // the two extra starts
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);  // the fixture's
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);  // for TearDown
}

// A BOOL option may be given as one byte; an integer option's value must be a whole one.
TEST_F(Winsock, OptionValuesShorterThanAnIntAreTakenAsWindowsTakesThem) {
    SOCKET s = NewSocket();
    const char on = 1;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)), 0);
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_REUSEADDR), 1);
    const char off = 0;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &off, sizeof(off)), 0);
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_REUSEADDR), 0);
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)), 0);
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_BROADCAST), 1);
    // The buffer size is a DWORD: one byte is too short.
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, &off, sizeof(off)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    const int size = 65536;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof(size)), 0);
    const int whole = 0;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&whole), sizeof(whole)), 0);
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_BROADCAST), 0);
}

TEST_F(Winsock, ReceiveTimeOutIsADwordOfMillisecondsAndFailsTheReceive) {
    SOCKET s = BoundSocket(nullptr);
    const DWORD timeout_ms = 300;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms)),
              0);
    DWORD read_back = 0;
    int size = sizeof(read_back);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&read_back), &size), 0);
    EXPECT_EQ(read_back, 300u);
    EXPECT_EQ(size, static_cast<int>(sizeof(DWORD)));

    char buffer[16];
    SOCKADDR_IN from{};
    int from_length = sizeof(from);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(recvfrom(s, buffer, sizeof(buffer), 0, reinterpret_cast<SOCKADDR*>(&from), &from_length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // It waited (the time-out is not taken as seconds or ignored); no upper bound is asserted.
    EXPECT_GE(GetTickCount64() - start, 250u);
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), 2), SOCKET_ERROR);
}

struct DatagramCase {
    int sent;
    int expected_result;  // SOCKET_ERROR or the length
    int expected_error;
};

class DatagramLength : public Winsock, public ::testing::WithParamInterface<DatagramCase> {};

// A datagram longer than the buffer fails the receive; the buffer still holds its first
// bytes and the sender's address is filled in.
TEST_P(DatagramLength, IntoFiftyNineBytes) {
    const DatagramCase c = GetParam();
    SOCKADDR_IN receiver_address{};
    SOCKADDR_IN sender_address{};
    SOCKET receiver = BoundSocket(&receiver_address);
    SOCKET sender = BoundSocket(&sender_address);
    std::string datagram(static_cast<size_t>(c.sent), '\0');
    for (int i = 0; i < c.sent; ++i) datagram[static_cast<size_t>(i)] = static_cast<char>(i + 1);
    ASSERT_EQ(sendto(sender, datagram.data(), c.sent, 0, reinterpret_cast<SOCKADDR*>(&receiver_address),
                     sizeof(receiver_address)),
              c.sent);

    char buffer[59];
    std::memset(buffer, 0x7F, sizeof(buffer));
    SOCKADDR_IN from{};
    int from_length = sizeof(from);
    const int n = recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<SOCKADDR*>(&from), &from_length);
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

// Closing a socket fails a receive that waits on it in another thread: with WSAEINTR, as
// Windows documents for a blocking call cancelled by closesocket (wine answers WSAEINVAL).
TEST_F(Winsock, ClosesocketFailsAReceiveWaitingInAnotherThread) {
    SOCKADDR_IN address{};
    SOCKET s = BoundSocket(&address);
    sockets_.clear();  // closed here
    BlockedReceive receive(s, address);
    ASSERT_TRUE(receive.Waiting());
    receive.CloseSocket();
    ASSERT_TRUE(receive.Ended(20000)) << "the closing did not wake the receive";
    EXPECT_EQ(receive.CloseResult(), 0);
    const auto outcome = receive.Outcome();
    EXPECT_EQ(outcome.first, SOCKET_ERROR);
    if (conformance::RunningOnWine() && outcome.second == WSAEINVAL) {
        GTEST_SKIP() << "wine fails the receive with WSAEINVAL, where Windows documents WSAEINTR";
    }
    EXPECT_EQ(outcome.second, WSAEINTR);
}

// The shutdown of a datagram socket wakes nobody: later calls fail, a receive that waits
// already goes on waiting until the socket is closed.
TEST_F(Winsock, ShutdownOfADatagramSocketStopsLaterCallsOnly) {
    SOCKADDR_IN address{};
    SOCKET s = BoundSocket(&address);
    sockets_.clear();
    {
        BlockedReceive receive(s, address);
        ASSERT_TRUE(receive.Waiting());
        EXPECT_EQ(shutdown(s, SD_BOTH), 0);
        // Linux's own shutdown wakes such a receive within microseconds.
        EXPECT_FALSE(receive.Ended(200));
        EXPECT_TRUE(receive.Waiting());
        receive.CloseSocket();
        ASSERT_TRUE(receive.Ended(20000)) << "the closing did not wake the receive";
        EXPECT_EQ(receive.CloseResult(), 0);
        EXPECT_EQ(receive.Outcome().first, SOCKET_ERROR);
    }

    SOCKADDR_IN other_address{};
    SOCKET receiving = BoundSocket(&other_address);
    SOCKET sending = BoundSocket(nullptr);
    EXPECT_EQ(shutdown(receiving, SD_RECEIVE), 0);
    char buffer[8];
    EXPECT_EQ(recvfrom(receiving, buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, nullptr), SOCKET_ERROR);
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
    SOCKET second = NewSocket();
    EXPECT_EQ(bind(second, reinterpret_cast<SOCKADDR*>(&first_address), sizeof(first_address)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);

    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    const char on = 1;
    EXPECT_EQ(setsockopt(INVALID_SOCKET, SOL_SOCKET, SO_REUSEADDR, &on, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    // Port 0 is no destination.
    SOCKADDR_IN nowhere = Loopback(0);
    EXPECT_EQ(sendto(second, "x", 1, 0, reinterpret_cast<SOCKADDR*>(&nowhere), sizeof(nowhere)), SOCKET_ERROR);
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

// SO_EXCLUSIVEADDRUSE keeps the port to its socket: every other bind of the port fails,
// whatever its options (one with SO_REUSEADDR is refused access, as Windows' table of the two
// options has it), to any address. A server's socket uses it so that no other program takes
// its datagrams.
TEST_F(Winsock, AnExclusiveSocketKeepsItsPortWhateverTheOtherAsks) {
    EXPECT_EQ(SO_EXCLUSIVEADDRUSE, -5);
    SOCKET exclusive = NewSocket();
    ASSERT_EQ(SetBool(exclusive, SO_EXCLUSIVEADDRUSE, TRUE), 0);
    EXPECT_EQ(IntOption(exclusive, SOL_SOCKET, SO_EXCLUSIVEADDRUSE), 1);
    ASSERT_EQ(Bind(exclusive, 0), 0);
    const u_short port = Port(exclusive);

    struct Other {
        const char* what;
        int option;  // 0: none
        bool loopback;
        int error;
    };
    const Other others[] = {
        {"no option", 0, false, WSAEADDRINUSE},
        {"no option, 127.0.0.1", 0, true, WSAEADDRINUSE},
        {"SO_REUSEADDR", SO_REUSEADDR, false, WSAEACCES},
        {"SO_REUSEADDR, 127.0.0.1", SO_REUSEADDR, true, WSAEACCES},
        {"SO_EXCLUSIVEADDRUSE", SO_EXCLUSIVEADDRUSE, false, WSAEADDRINUSE},
        {"SO_EXCLUSIVEADDRUSE, 127.0.0.1", SO_EXCLUSIVEADDRUSE, true, WSAEADDRINUSE},
    };
    for (const Other& other : others) {
        SCOPED_TRACE(other.what);
        SOCKET s = NewSocket();
        if (other.option != 0) {
            ASSERT_EQ(SetBool(s, other.option, TRUE), 0);
        }
        EXPECT_EQ(Bind(s, port, other.loopback), other.error);
    }

    // The datagrams to the port all reach the exclusive socket.
    SOCKET sender = NewSocket();
    const SOCKADDR_IN to = Loopback(port);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<const SOCKADDR*>(&to), sizeof(to)), 1);
    }
    EXPECT_EQ(Waiting(exclusive), 10);
}

// SO_EXCLUSIVEADDRUSE reads back as a BOOL of four bytes: FALSE on a socket that never set it,
// TRUE once set, before and after the bind. A server can so check it on its bound socket.
TEST_F(Winsock, ExclusiveAddressUseReadsBackAsAFourByteBool) {
    struct Case {
        const char* what;
        bool set;
        bool bound;
        BOOL value;
    } cases[] = {
        {"never set", false, false, FALSE},
        {"never set, bound", false, true, FALSE},
        {"set", true, false, TRUE},
        {"set, then bound", true, true, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SOCKET s = NewSocket();
        if (c.set) {
            ASSERT_EQ(SetBool(s, SO_EXCLUSIVEADDRUSE, TRUE), 0);
        }
        if (c.bound) {
            ASSERT_EQ(Bind(s, 0), 0);
        }
        BOOL value = 7;
        int size = sizeof(value);
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&value), &size), 0)
            << WSAGetLastError();
        EXPECT_EQ(size, 4);
        EXPECT_EQ(value, c.value);
    }
}

// The two options exclude each other on one socket, in either order.
TEST_F(Winsock, ExclusiveAddressUseAndAddressReuseExcludeEachOther) {
    SOCKET exclusive_first = NewSocket();
    ASSERT_EQ(SetBool(exclusive_first, SO_EXCLUSIVEADDRUSE, TRUE), 0);
    EXPECT_EQ(SetBool(exclusive_first, SO_REUSEADDR, TRUE), WSAEINVAL);
    EXPECT_EQ(IntOption(exclusive_first, SOL_SOCKET, SO_REUSEADDR), 0);
    ASSERT_EQ(SetBool(exclusive_first, SO_EXCLUSIVEADDRUSE, FALSE), 0);
    EXPECT_EQ(IntOption(exclusive_first, SOL_SOCKET, SO_EXCLUSIVEADDRUSE), 0);
    EXPECT_EQ(SetBool(exclusive_first, SO_REUSEADDR, TRUE), 0);

    SOCKET reuse_first = NewSocket();
    ASSERT_EQ(SetBool(reuse_first, SO_REUSEADDR, TRUE), 0);
    EXPECT_EQ(SetBool(reuse_first, SO_EXCLUSIVEADDRUSE, TRUE), WSAEINVAL);
    EXPECT_EQ(IntOption(reuse_first, SOL_SOCKET, SO_EXCLUSIVEADDRUSE), 0);

    // Like SO_REUSEADDR, it may be given as one byte.
    SOCKET one_byte = NewSocket();
    const char on = 1;
    EXPECT_EQ(setsockopt(one_byte, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &on, 1), 0);
    EXPECT_EQ(IntOption(one_byte, SOL_SOCKET, SO_EXCLUSIVEADDRUSE), 1);
}

// With SO_REUSEADDR on both, a second socket binds a port in use and may take its datagrams
// from the first: the way another program could take a port that a server binds so. Windows
// leaves it undetermined which of the two gets a datagram (Linux and wine give them all to the
// later one), so only that each reaches one of them is asserted.
TEST_F(Winsock, AddressReuseLetsASecondSocketTakeThePortsDatagrams) {
    SOCKET first = NewSocket();
    ASSERT_EQ(SetBool(first, SO_REUSEADDR, TRUE), 0);
    ASSERT_EQ(Bind(first, 0), 0);
    const u_short port = Port(first);
    SOCKET second = NewSocket();
    ASSERT_EQ(SetBool(second, SO_REUSEADDR, TRUE), 0);
    ASSERT_EQ(Bind(second, port), 0);
    // Without the option a third one finds the port in use.
    EXPECT_EQ(Bind(NewSocket(), port), WSAEADDRINUSE);

    SOCKET sender = NewSocket();
    const SOCKADDR_IN to = Loopback(port);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<const SOCKADDR*>(&to), sizeof(to)), 1);
    }
    EXPECT_EQ(Waiting(second) + Waiting(first), 10);
}

}  // namespace
