// Winsock 2 on BSD sockets: the calls keep the BSD behaviour except where Windows differs
// in a way the suite's code relies on (see winsock2.h).
#include <winsock2.h>

#include "vemo/winsock_hooks.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>

namespace {

std::atomic<int> g_startups{0};

int Fd(SOCKET s) { return s > static_cast<SOCKET>(INT32_MAX) ? -1 : static_cast<int>(s); }

constexpr int kShutReceive = 1;
constexpr int kShutSend = 2;

std::mutex g_states_mutex;
std::condition_variable g_receive_left;
// Datagram sockets shut down in one direction, by inode (a socket's descriptor number is
// soon reused, its inode is not).
std::map<ino_t, int> g_shut;          // kShutReceive | kShutSend
std::atomic<bool> g_any_shut{false};  // spares the common send a look-up
// Receives in progress by descriptor, and the descriptors closesocket is closing: the socket
// is closed only once the receives its closing woke have left, and no new one starts on it.
struct Receives {
    int in_progress = 0;
    bool closing = false;
};
std::map<int, Receives> g_receives;
// Sockets with SO_EXCLUSIVEADDRUSE, by inode. On Linux a socket without SO_REUSEADDR (and
// SO_REUSEPORT) already keeps every other socket off its port, whatever that one's options:
// what is kept here is the option's value and its conflict with SO_REUSEADDR.
std::set<ino_t> g_exclusive;

ino_t Inode(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

bool IsDatagram(int fd) {
    int type = 0;
    socklen_t size = sizeof(type);
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_DGRAM;
}

bool IsShut(ino_t inode, int direction) {
    if (inode == 0) return false;
    std::lock_guard<std::mutex> lock(g_states_mutex);
    const auto it = g_shut.find(inode);
    return it != g_shut.end() && (it->second & direction) != 0;
}

// False when the socket is being closed: the receive does not start.
bool BeginReceive(int fd) {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    Receives& receives = g_receives[fd];
    if (receives.closing) return false;
    ++receives.in_progress;
    return true;
}

// True when the socket was closed while the receive waited.
bool EndReceive(int fd) {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    Receives& receives = g_receives[fd];
    --receives.in_progress;
    const bool closing = receives.closing;
    if (closing) {
        g_receive_left.notify_all();
    } else if (receives.in_progress == 0) {
        g_receives.erase(fd);
    }
    return closing;
}

std::mutex g_hook_mutex;
std::shared_ptr<const std::function<void(SOCKET)>> g_before_receive;
std::atomic<bool> g_any_hook{false};

void RunBeforeReceiveHook(SOCKET s) {
    if (!g_any_hook.load()) return;
    std::shared_ptr<const std::function<void(SOCKET)>> hook;
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        hook = g_before_receive;
    }
    if (hook) (*hook)(s);
}

}  // namespace

namespace vemo::winsock {

void SetBeforeReceive(std::function<void(SOCKET)> hook) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    if (hook) {
        g_before_receive = std::make_shared<const std::function<void(SOCKET)>>(std::move(hook));
    } else {
        g_before_receive.reset();
    }
    g_any_hook.store(g_before_receive != nullptr);
}

}  // namespace vemo::winsock

int WSAStartup(WORD version_requested, LPWSADATA data) {
    if (!data) return WSAEFAULT;
    const BYTE major = LOBYTE(version_requested);
    // Windows' Winsock 2 offers every version from 1.0 on.
    if (major < 1) return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof(*data));
    data->wVersion = major >= 2 ? MAKEWORD(2, 2) : version_requested;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    g_startups.fetch_add(1);
    return 0;
}

int WSACleanup() {
    int current = g_startups.load();
    while (current > 0 && !g_startups.compare_exchange_weak(current, current - 1)) {
    }
    if (current <= 0) {
        errno = ENOTRECOVERABLE;  // reported as WSANOTINITIALISED
        return SOCKET_ERROR;
    }
    return 0;
}

int WSAGetLastError() {
    switch (errno) {
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EBADF:
        case ENOTSOCK: return WSAENOTSOCK;
        case EACCES:
        case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE:
        case ENFILE: return WSAEMFILE;
        // Sockets here only block, so "try again" is the end of a receive time-out.
        case EAGAIN: return WSAETIMEDOUT;
        case EDESTADDRREQ: return WSAEDESTADDRREQ;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        // Windows reports a port-unreachable answer to an earlier datagram this way.
        case ECONNREFUSED:
        case ECONNRESET: return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM: return WSAENOBUFS;
        case ENOTCONN: return WSAENOTCONN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        case ENOTRECOVERABLE: return WSANOTINITIALISED;
        case ESHUTDOWN: return WSAESHUTDOWN;
        default: return WSAEINVAL;
    }
}

namespace {

// The options whose value is a BOOL, which Windows also takes as a single byte.
bool IsBoolean(int level, int option) {
    return level == SOL_SOCKET && (option == SO_REUSEADDR || option == SO_EXCLUSIVEADDRUSE || option == SO_BROADCAST ||
                                   option == SO_KEEPALIVE || option == SO_DONTROUTE || option == SO_OOBINLINE);
}

bool Exclusive(ino_t inode) {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    return g_exclusive.count(inode) != 0;
}

bool ReuseAddress(int fd) {
    int on = 0;
    socklen_t size = sizeof(on);
    return ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, &size) == 0 && on != 0;
}

}  // namespace

int setsockopt(SOCKET s, int level, int option, const char* value, int length) {
    const int fd = Fd(s);
    if (length < 0 || (length > 0 && !value)) {
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    if (length > 0 && length < static_cast<int>(sizeof(int)) && !IsBoolean(level, option)) {
        // Too short for an integer option; only a BOOL may be given as one byte.
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    if (level == SOL_SOCKET && (option == SO_EXCLUSIVEADDRUSE || option == SO_REUSEADDR)) {
        if (length < 1) {
            errno = EFAULT;
            return SOCKET_ERROR;
        }
        bool on = false;
        for (int i = 0; i < length && i < static_cast<int>(sizeof(int)); ++i) on = on || value[i] != 0;
        const ino_t inode = Inode(fd);
        if (inode == 0) return SOCKET_ERROR;  // errno from fstat: not a socket
        // The two options exclude each other: the second one set fails.
        if (on && (option == SO_EXCLUSIVEADDRUSE ? ReuseAddress(fd) : Exclusive(inode))) {
            errno = EINVAL;
            return SOCKET_ERROR;
        }
        if (option == SO_EXCLUSIVEADDRUSE) {
            std::lock_guard<std::mutex> lock(g_states_mutex);
            if (on) {
                g_exclusive.insert(inode);
            } else {
                g_exclusive.erase(inode);
            }
            return 0;
        }
    }
    if (level == SOL_SOCKET && (option == SO_RCVTIMEO || option == SO_SNDTIMEO)) {
        // Windows takes a DWORD of milliseconds, Linux a timeval.
        if (length < static_cast<int>(sizeof(DWORD))) {
            errno = EFAULT;
            return SOCKET_ERROR;
        }
        DWORD ms = 0;
        std::memcpy(&ms, value, sizeof(ms));
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(ms / 1000);
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
        return ::setsockopt(fd, level, option, &tv, sizeof(tv)) == 0 ? 0 : SOCKET_ERROR;
    }
    if (length > 0 && length < static_cast<int>(sizeof(int))) {
        // Windows reads a shorter value of an integer or boolean option as it is; Linux
        // wants a whole int.
        unsigned int widened = 0;
        for (int i = length - 1; i >= 0; --i) {
            widened = (widened << 8) | static_cast<unsigned char>(value[i]);
        }
        const int as_int = static_cast<int>(widened);
        return ::setsockopt(fd, level, option, &as_int, sizeof(as_int)) == 0 ? 0 : SOCKET_ERROR;
    }
    return ::setsockopt(fd, level, option, static_cast<const void*>(value),
                        static_cast<socklen_t>(length)) == 0
               ? 0
               : SOCKET_ERROR;
}

int getsockopt(SOCKET s, int level, int option, char* value, int* length) {
    const int fd = Fd(s);
    if (!value || !length || *length < static_cast<int>(sizeof(int))) {
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    if (level == SOL_SOCKET && (option == SO_RCVTIMEO || option == SO_SNDTIMEO)) {
        timeval tv{};
        socklen_t size = sizeof(tv);
        if (::getsockopt(fd, level, option, &tv, &size) != 0) return SOCKET_ERROR;
        const DWORD ms = static_cast<DWORD>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        std::memcpy(value, &ms, sizeof(ms));
        *length = sizeof(ms);
        return 0;
    }
    if (level == SOL_SOCKET && option == SO_EXCLUSIVEADDRUSE) {
        const ino_t inode = Inode(fd);
        if (inode == 0) return SOCKET_ERROR;
        const int on = Exclusive(inode) ? 1 : 0;
        std::memcpy(value, &on, sizeof(on));
        *length = sizeof(on);
        return 0;
    }
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getsockopt(fd, level, option, value, &size) != 0) return SOCKET_ERROR;
    *length = static_cast<int>(size);
    return 0;
}

int bind(SOCKET s, const struct sockaddr* address, int length) {
    if (length < 0) {
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    const int fd = Fd(s);
    if (::bind(fd, address, static_cast<socklen_t>(length)) == 0) return 0;
    // A socket with SO_REUSEADDR that cannot share the port is refused access on Windows (the
    // port's socket did not allow sharing it), where any other socket finds it in use.
    if (errno == EADDRINUSE && ReuseAddress(fd)) errno = EACCES;
    return SOCKET_ERROR;
}

int getsockname(SOCKET s, struct sockaddr* address, int* length) {
    if (!address || !length || *length < 0) {
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getsockname(Fd(s), address, &size) != 0) return SOCKET_ERROR;
    *length = static_cast<int>(size);
    return 0;
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, struct sockaddr* from,
             int* from_length) {
    RunBeforeReceiveHook(s);
    const int fd = Fd(s);
    if (length < 0 || (from && (!from_length || *from_length < 0))) {
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    const bool datagram = IsDatagram(fd);
    socklen_t address_size = from ? static_cast<socklen_t>(*from_length) : 0;
    if (datagram && g_any_shut.load() && IsShut(Inode(fd), kShutReceive)) {
        errno = ESHUTDOWN;
        return SOCKET_ERROR;
    }
    if (!BeginReceive(fd)) {
        errno = ENOTSOCK;
        return SOCKET_ERROR;
    }
    // With MSG_TRUNC a datagram socket reports the datagram's real length.
    const ssize_t n = ::recvfrom(fd, static_cast<void*>(buffer), static_cast<size_t>(length),
                                 flags | (datagram ? MSG_TRUNC : 0), from,
                                 from ? &address_size : nullptr);
    const int error = errno;
    if (EndReceive(fd) && n <= 0) {
        // The socket was closed while this receive waited: it fails.
        errno = EINTR;
        return SOCKET_ERROR;
    }
    errno = error;
    if (n < 0) return SOCKET_ERROR;
    if (from) *from_length = static_cast<int>(address_size);
    if (datagram && n > length) {
        errno = EMSGSIZE;
        return SOCKET_ERROR;
    }
    return static_cast<int>(n);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const struct sockaddr* to,
           int to_length) {
    if (length < 0 || to_length < 0) {
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    const int fd = Fd(s);
    if (g_any_shut.load() && IsShut(Inode(fd), kShutSend) && IsDatagram(fd)) {
        errno = ESHUTDOWN;
        return SOCKET_ERROR;
    }
    // MSG_NOSIGNAL: a Windows program gets an error, never a signal.
    const ssize_t n = ::sendto(fd, static_cast<const void*>(buffer), static_cast<size_t>(length),
                               flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(to_length));
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
    const int fd = Fd(s);
    if (how < SD_RECEIVE || how > SD_BOTH) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    if (!IsDatagram(fd)) return ::shutdown(fd, how) == 0 ? 0 : SOCKET_ERROR;
    // A datagram socket: later receives or sends fail, but unlike Linux's shutdown nothing
    // wakes a receive that waits already, as on Windows.
    const ino_t inode = Inode(fd);
    if (inode == 0) return SOCKET_ERROR;  // errno from fstat
    std::lock_guard<std::mutex> lock(g_states_mutex);
    g_any_shut.store(true);
    g_shut[inode] |= how == SD_RECEIVE ? kShutReceive : how == SD_SEND ? kShutSend : kShutReceive | kShutSend;
    return 0;
}

int closesocket(SOCKET s) {
    const int fd = Fd(s);
    if (fd < 0) {
        errno = EBADF;
        return SOCKET_ERROR;
    }
    // On Windows, closing a socket fails a receive that waits on it in another thread. Linux's
    // close leaves such a receive waiting; shutting the socket down first wakes it (an
    // unconnected datagram socket answers "not connected" but is shut down all the same), and
    // the descriptor is closed once the woken receives have left it.
    const ino_t inode = Inode(fd);
    std::unique_lock<std::mutex> lock(g_states_mutex);
    g_shut.erase(inode);
    g_exclusive.erase(inode);
    g_receives[fd].closing = true;
    const int saved = errno;
    ::shutdown(fd, SHUT_RDWR);
    errno = saved;
    g_receive_left.wait(lock, [&] { return g_receives[fd].in_progress == 0; });
    g_receives.erase(fd);
    return ::close(fd) == 0 ? 0 : SOCKET_ERROR;
}
