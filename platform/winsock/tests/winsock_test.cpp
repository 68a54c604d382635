// What the Winsock layer does with Linux's descriptors; the Windows facts of Winsock are in
// platform/conformance.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <set>

namespace {

// A closed socket's handle value goes to the next socket at once, as Windows reuses handle
// values: a thread that still holds a closed socket's value may reach another socket with it.
TEST(WinsockLayer, AClosedSocketsValueGoesToTheNextSocket) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET first = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(first, INVALID_SOCKET);
    ASSERT_EQ(closesocket(first), 0);
    const SOCKET next = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_EQ(next, first);
    closesocket(next);
    WSACleanup();
}

// The exclusive-use mark belongs to the socket, not to its handle value: a new socket on a
// closed exclusive socket's value starts without it.
TEST(WinsockLayer, ANewSocketOnAnOldValueStartsWithoutTheOldOptions) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET first = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const BOOL on = TRUE;
    ASSERT_EQ(setsockopt(first, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof(on)), 0);
    ASSERT_EQ(closesocket(first), 0);
    const SOCKET next = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_EQ(next, first);
    int value = -1;
    int size = sizeof(value);
    ASSERT_EQ(getsockopt(next, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&value), &size), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(setsockopt(next, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on)), 0);
    closesocket(next);
    WSACleanup();
}

}  // namespace
