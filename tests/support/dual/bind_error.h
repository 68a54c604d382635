// What a program gets that binds a UDP port on every address: 0 when the bind succeeds, the
// Winsock error otherwise. With an option (SO_REUSEADDR, SO_EXCLUSIVEADDRUSE) the socket turns
// it on first, as a program that would share the port (on Windows, take its datagrams) or keep
// it to itself does. And what a socket reads back of SO_EXCLUSIVEADDRUSE. The caller has
// started Winsock.
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace dual {

inline int BindError(uint16_t port, int option = 0) {
    const SOCKET other = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (other == INVALID_SOCKET) return WSAGetLastError();
    const BOOL on = TRUE;
    if (option != 0) setsockopt(other, SOL_SOCKET, option, reinterpret_cast<const char*>(&on), sizeof(on));
    SOCKADDR_IN local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    const int error =
        bind(other, reinterpret_cast<const SOCKADDR*>(&local), sizeof(local)) == 0 ? 0 : WSAGetLastError();
    closesocket(other);
    return error;
}

// The socket's SO_EXCLUSIVEADDRUSE as it reads back: TRUE or FALSE, a BOOL of four bytes; -1
// when it cannot be read as one.
inline int ExclusiveAddressUse(SOCKET s) {
    BOOL on = -1;
    int size = sizeof(on);
    if (getsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&on), &size) != 0 ||
        size != static_cast<int>(sizeof(BOOL))) {
        return -1;
    }
    return on;
}

}  // namespace dual
