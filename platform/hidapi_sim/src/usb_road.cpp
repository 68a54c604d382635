/*
 * Finds and names the Unix sockets through which simulated USB devices are reached. SocketFileName
 * and UsbFolder together build the path that Connect uses for a handle and Listen uses for a
 * device. Both wrap socket creation around WithAddress, which fills a sockaddr_un and falls back
 * to a /proc/self/fd path when the full path does not fit in sun_path. Only Listen removes an
 * existing file before binding.
 */
#include "hidapi_sim/usb_road.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "vemo/machine.h"

namespace vemo::usb {

namespace {

// Binds or connects by path. A path longer than sun_path is reached through its folder's
// descriptor (/proc/self/fd/N/name), so deep temporary machine folders work too.
template <typename Op>
int WithAddress(const std::string& socket_path, Op op) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int folder = -1;
    std::string path = socket_path;
    // sun_path is 108 bytes on Linux and also needs room for the terminator, so a path of that
    // length or longer cannot be used as it is.
    if (path.size() >= sizeof(address.sun_path)) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return -1;
        // O_PATH opens the folder only to name it. The descriptor must stay open until op has
        // finished binding or connecting.
        folder = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return -1;
        // For example, "/long/dir/5a3c_0016.sock" becomes "/proc/self/fd/7/5a3c_0016.sock" when
        // the folder's descriptor is 7.
        path = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
        if (path.size() >= sizeof(address.sun_path)) {
            close(folder);
            return -1;
        }
    }
    // This cannot overflow: the size check above leaves room for the string plus its terminator.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int result = op(reinterpret_cast<sockaddr*>(&address), sizeof(address), path);
    if (folder >= 0) close(folder);
    return result;
}

}  // namespace

std::string SocketFileName(uint16_t vendor_id, uint16_t product_id) {
    char name[32];
    // %04x writes lower-case hex padded to four digits: 0x5A3C and 0x0016 give "5a3c_0016.sock".
    std::snprintf(name, sizeof(name), "%04x_%04x.sock", vendor_id, product_id);
    return name;
}

std::string UsbFolder() {
    const std::string root = vemo::machine::Root();
    return root.empty() ? std::string() : root + "/usb";
}

int Connect(const std::string& socket_path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int rc = WithAddress(socket_path, [fd](const sockaddr* address, socklen_t size,
                                                 const std::string&) {
        return connect(fd, address, size);
    });
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int Listen(const std::string& socket_path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int rc = WithAddress(socket_path, [fd](const sockaddr* address, socklen_t size,
                                                 const std::string& path) {
        // bind fails when the path already exists, so a file left by an earlier device is removed
        // first.
        unlink(path.c_str());
        if (bind(fd, address, size) != 0) return -1;
        // The backlog lets hid_open's connect succeed before the device has called accept.
        return listen(fd, 8);
    });
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace vemo::usb
