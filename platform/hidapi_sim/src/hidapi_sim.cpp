// hidapi on the simulated machine: each device is a SOCK_SEQPACKET socket of
// $VEMO_PLATFORM_ROOT/usb (see hidapi_sim/usb_road.h).
#include <hidapi/hidapi.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "hidapi_sim/usb_road.h"

// One open handle: the connected socket and the last error text of this handle.
struct hid_device_ {
    int fd = -1;
    std::wstring error;
};

namespace {

// The error for calls that have no device, kept per thread so concurrent opens don't overwrite
// each other's message.
thread_local std::wstring g_library_error;
// Counts every hid_read_timeout entry. The value at the last hid_write is kept beside it so tests
// can order a write against reads.
std::atomic<uint64_t> g_reads_begun{0};
std::atomic<uint64_t> g_reads_begun_at_last_write{0};

// Widens byte by byte, with no multibyte decoding: each char becomes one wchar_t of the same
// unsigned value.
std::wstring Wide(const char* text) {
    std::wstring out;
    for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
    return out;
}

void SetError(hid_device* dev, const std::string& text) {
    (dev ? dev->error : g_library_error) = Wide(text.c_str());
}

// calloc leaves the terminator zeroed and lets hid_free_enumeration release the copy with free.
// The result is null if allocation fails.
wchar_t* CopyWide(const std::wstring& text) {
    auto* copy = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    if (copy) std::wmemcpy(copy, text.c_str(), text.size());
    return copy;
}

// "vvvv_pppp.sock", four hex digits each.
bool ParseSocketName(const char* name, unsigned* vendor, unsigned* product) {
    // 14 characters are 4 hex digits, '_', 4 hex digits and ".sock". Upper-case digits pass the
    // check too, while SocketFileName only writes lower-case ones.
    if (std::strlen(name) != 14 || name[4] != '_' || std::strcmp(name + 9, ".sock") != 0) return false;
    // Every position except 4, the underscore, must be a hex digit. This keeps strtoul from
    // stopping early.
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    *vendor = static_cast<unsigned>(std::strtoul(std::string(name, 4).c_str(), nullptr, 16));
    *product = static_cast<unsigned>(std::strtoul(std::string(name + 5, 4).c_str(), nullptr, 16));
    return true;
}

}  // namespace

extern "C" {

int hid_init(void) { return 0; }

int hid_exit(void) { return 0; }

// Entries are appended through tail in readdir order, which is not sorted. The caller owns the
// list and frees it with hid_free_enumeration.
struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    const std::string folder = vemo::usb::UsbFolder();
    if (folder.empty()) return nullptr;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return nullptr;
    hid_device_info* first = nullptr;
    hid_device_info** tail = &first;
    while (dirent* entry = readdir(dir)) {
        unsigned vendor = 0, product = 0;
        if (!ParseSocketName(entry->d_name, &vendor, &product)) continue;
        // A zero id is a wildcard: (0, 0) lists every device, and (0x1234, 0) lists every product
        // of that vendor.
        if ((vendor_id && vendor != vendor_id) || (product_id && product != product_id)) continue;
        const std::string path = folder + "/" + entry->d_name;
        // Only a device that answers is plugged in; a left-over socket file is not.
        const int probe = vemo::usb::Connect(path);
        if (probe < 0) continue;
        close(probe);
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        // If allocation fails, the loop stops and the devices found so far are returned.
        if (!info) break;
        info->path = strdup(path.c_str());
        info->vendor_id = static_cast<unsigned short>(vendor);
        info->product_id = static_cast<unsigned short>(product);
        // The string fields are empty strings rather than null, so callers can read them without a
        // null check.
        info->serial_number = CopyWide(L"");
        info->manufacturer_string = CopyWide(L"");
        info->product_string = CopyWide(L"");
        info->interface_number = 0;
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
    }
    closedir(dir);
    return first;
}

void hid_free_enumeration(struct hid_device_info* devs) {
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

// Connects straight to the socket named for the ids, without enumerating. There is one socket per
// vendor and product pair, so that pair picks the device.
hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
    const std::string folder = vemo::usb::UsbFolder();
    if (folder.empty()) {
        SetError(nullptr, "no such device: no simulated machine");
        return nullptr;
    }
    // The simulated devices carry no serial numbers: one asked for by serial is never found.
    if (serial_number && *serial_number) {
        SetError(nullptr, "no device with that serial number");
        return nullptr;
    }
    const int fd = vemo::usb::Connect(folder + "/" + vemo::usb::SocketFileName(vendor_id, product_id));
    if (fd < 0) {
        SetError(nullptr, "no such device");
        return nullptr;
    }
    auto* dev = new hid_device_;
    dev->fd = fd;
    return dev;
}

void hid_close(hid_device* dev) {
    if (!dev) return;
    if (dev->fd >= 0) close(dev->fd);
    delete dev;
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    if (!dev || !data || length == 0) {
        if (dev) SetError(dev, "nothing to write");
        return -1;
    }
    for (;;) {
        // Before the device can see the report, so that whoever waits for it finds the count.
        g_reads_begun_at_last_write.store(g_reads_begun.load());
        // MSG_NOSIGNAL turns a write to a closed device into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = send(dev->fd, data, length, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        SetError(dev, std::string("write failed: ") + std::strerror(errno));
        return -1;
    }
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    if (!dev || !data) return -1;
    // The counter is bumped once per call, before any waiting, and not again on the retries below.
    g_reads_begun.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int wait = -1;
        // Any negative time-out waits without limit. Otherwise the time still left is recomputed
        // on each pass, so an EINTR retry doesn't restart the full wait.
        if (milliseconds >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A deadline already passed becomes 0, so poll checks once without blocking. A
            // time-out of 0 therefore returns a queued report or 0 at once.
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd p{dev->fd, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            SetError(dev, std::string("poll failed: ") + std::strerror(errno));
            return -1;
        }
        if (ready == 0) return 0;
        if (p.revents & POLLIN) {
            // SOCK_SEQPACKET hands over one whole message per recv. A report longer than length is
            // cut, and its rest is discarded.
            const ssize_t n = recv(dev->fd, data, length, 0);
            if (n > 0) return static_cast<int>(n);
            if (n < 0 && errno == EINTR) continue;
            // 0 is the end of the connection: the device has been unplugged.
            SetError(dev, n == 0 ? "device disconnected" : std::string("read failed: ") + std::strerror(errno));
            return -1;
        }
        // Readiness without POLLIN means POLLHUP or POLLERR: the device end went away with nothing
        // left to read.
        SetError(dev, "device disconnected");
        return -1;
    }
}

int hid_read(hid_device* dev, unsigned char* data, size_t length) {
    return hid_read_timeout(dev, data, length, -1);
}

// The pointer is into the stored string, so it stays valid only until the next error is set on
// that device or thread.
const wchar_t* hid_error(hid_device* dev) {
    const std::wstring& error = dev ? dev->error : g_library_error;
    return error.empty() ? nullptr : error.c_str();
}

}  // extern "C"

namespace vemo::usb {

uint64_t ReadsBegun() { return g_reads_begun.load(); }
uint64_t ReadsBegunAtLastWrite() { return g_reads_begun_at_last_write.load(); }

}  // namespace vemo::usb
