/*
 * Wraps one bound Winsock UDP socket for tests: the constructor binds and records the bound port,
 * SendTo sends one datagram to a dotted IPv4 address, and Receive waits for the next datagram up
 * to a time-out.
 */
#include "portable/udp_peer.h"

#include <ws2tcpip.h>

#include <vector>

namespace portable {

namespace {

SOCKADDR_IN Address(const char* dotted, uint16_t port) {
    SOCKADDR_IN a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

}  // namespace

// The address's bytes stay in network byte order, as inet_pton wrote them.
uint32_t Ipv4(const char* dotted) { return Address(dotted, 0).sin_addr.s_addr; }

UdpPeer::UdpPeer(const char* address, uint16_t port, bool share_port) : address_(address) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return;
    if (share_port) {
        const BOOL on = TRUE;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
    }
    const SOCKADDR_IN local = Address(address, port);
    if (bind(s, reinterpret_cast<const SOCKADDR*>(&local), sizeof(local)) != 0) {
        closesocket(s);
        return;
    }
    // Reads the bound port back, so a peer asked for port 0 reports the port the system picked.
    SOCKADDR_IN bound{};
    int size = sizeof(bound);
    getsockname(s, reinterpret_cast<SOCKADDR*>(&bound), &size);
    port_ = ntohs(bound.sin_port);
    // socket_ is set only after bind succeeds, so ok() is false after any failed step.
    socket_ = s;
}

UdpPeer::~UdpPeer() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

bool UdpPeer::SendTo(const char* address, uint16_t port, const std::string& bytes) {
    const SOCKADDR_IN to = Address(address, port);
    // True only when the whole datagram was sent.
    return sendto(socket_, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<const SOCKADDR*>(&to),
                  sizeof(to)) == static_cast<int>(bytes.size());
}

bool UdpPeer::Receive(std::string* bytes, DWORD timeout_ms) {
    // Set on each call, so each Receive uses its own timeout_ms.
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
    // 65536 bytes is larger than any UDP datagram's payload.
    std::vector<char> buffer(65536);
    SOCKADDR_IN from{};
    int from_size = sizeof(from);
    const int n = recvfrom(socket_, buffer.data(), static_cast<int>(buffer.size()), 0,
                           reinterpret_cast<SOCKADDR*>(&from), &from_size);
    if (n == SOCKET_ERROR) return false;
    bytes->assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

}  // namespace portable
