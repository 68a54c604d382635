// Winsock 2 subset on BSD sockets.
//
// The BSD declarations that Winsock shares (socket, htons, inet_addr, sockaddr_in, AF_INET,
// SOCK_DGRAM, SOL_SOCKET, SO_REUSEADDR, ...) come from the system's headers. What Windows
// does differently is declared here as overloads taking a SOCKET, so that Windows code calls
// them without a cast:
// - setsockopt takes a BOOL option's value as a single byte (Linux wants an int; an integer
//   option's value shorter than an int fails with WSAEFAULT, as on Windows), and
//   SO_RCVTIMEO/SO_SNDTIMEO as a DWORD of milliseconds, which getsockopt gives back;
// - SO_EXCLUSIVEADDRUSE (Windows' value): no other socket binds the port while this one
//   holds it, whatever its options; the option and SO_REUSEADDR exclude each other on one
//   socket (WSAEINVAL). A socket with SO_REUSEADDR binds a port in use only when the
//   port's socket has SO_REUSEADDR too (then the later socket takes the datagrams), and is
//   refused with WSAEACCES otherwise; any other socket gets WSAEADDRINUSE;
// - recvfrom fails with WSAEMSGSIZE when a datagram is longer than the buffer (Linux cuts
//   it silently); the buffer then holds its first bytes, as on Windows;
// - closesocket fails a receive blocked on the socket in another thread (WSAEINTR), which
//   Linux's close would leave waiting;
// - errors are read with WSAGetLastError, as WSAE* codes.
// Sockets are always blocking (there is no ioctlsocket).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <windows.h>

typedef UINT_PTR SOCKET;
typedef unsigned short u_short;
typedef unsigned long u_long;
typedef struct sockaddr SOCKADDR, *PSOCKADDR, *LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN, *PSOCKADDR_IN, *LPSOCKADDR_IN;
typedef struct in_addr IN_ADDR, *PIN_ADDR;

#define INVALID_SOCKET ((SOCKET)(~0))
// Windows defines it as ~SO_REUSEADDR, where SO_REUSEADDR is 4.
#define SO_EXCLUSIVEADDRUSE ((int)(~4))
#define SOCKET_ERROR (-1)

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#ifndef MAKEWORD
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | (((WORD)((BYTE)(high))) << 8)))
#endif
#ifndef LOBYTE
#define LOBYTE(w) ((BYTE)((w) & 0xff))
#endif
#ifndef HIBYTE
#define HIBYTE(w) ((BYTE)(((w) >> 8) & 0xff))
#endif

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

// The 64-bit layout.
typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

// Versions 1.0 to 2.2 are offered: a request of at least 2.0 gets 2.2, a 1.x request itself.
int WSAStartup(WORD version_requested, LPWSADATA data);
int WSACleanup();
// The error of the calling thread's last failed socket call, as a WSAE* code.
int WSAGetLastError();

int setsockopt(SOCKET s, int level, int option, const char* value, int length);
int getsockopt(SOCKET s, int level, int option, char* value, int* length);
int bind(SOCKET s, const struct sockaddr* address, int length);
int getsockname(SOCKET s, struct sockaddr* address, int* length);
int recvfrom(SOCKET s, char* buffer, int length, int flags, struct sockaddr* from,
             int* from_length);
int sendto(SOCKET s, const char* buffer, int length, int flags, const struct sockaddr* to,
           int to_length);
// On a datagram socket, later receives (SD_RECEIVE) or sends (SD_SEND) fail with
// WSAESHUTDOWN; as on Windows, a receive that waits already is not woken (Linux's shutdown
// would wake it): closesocket ends a blocked receive.
int shutdown(SOCKET s, int how);
// Also fails a receive blocked on the socket in another thread, as on Windows.
int closesocket(SOCKET s);
