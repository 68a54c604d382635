// A peer on the loopback network for tests of the programs' UDP roads: one Winsock datagram
// socket bound to an address of 127.0.0.0/8, which sends datagrams and receives them.
// The caller has started Winsock.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

namespace portable {

class UdpPeer {
public:
    // Bound to address:port (0: a port the system picks). With share_port the port may also be
    // another socket's that shares it (SO_REUSEADDR), as a sender bound to 0.0.0.0 on the
    // port of its own destination.
    explicit UdpPeer(const char* address, uint16_t port = 0, bool share_port = false);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool ok() const { return socket_ != INVALID_SOCKET; }
    uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }

    bool SendTo(const char* address, uint16_t port, const std::string& bytes);
    // The next datagram that arrives within timeout_ms; false after the time-out.
    bool Receive(std::string* bytes, DWORD timeout_ms = 20000);

private:
    SOCKET socket_ = INVALID_SOCKET;
    std::string address_;
    uint16_t port_ = 0;
};

// The address in network byte order.
uint32_t Ipv4(const char* dotted);

}  // namespace portable
