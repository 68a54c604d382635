// hidapi_sim as the driver meets it: open, read, write and enumerate against a device
// socket of the simulated machine, played here by the test itself.
#include <hidapi/hidapi.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hidapi_sim/usb_road.h"
#include "temp_dir.h"

namespace {

constexpr unsigned short kVendor = 0x5A3C;
constexpr unsigned short kProduct = 0x0016;

// A plugged-in device: its listening socket, and the connection of the one opened handle.
class Device {
public:
    // The folder is created if it is missing. If Listen fails, listener_ stays -1, which plugged()
    // reports.
    explicit Device(const std::string& folder, unsigned short vendor = kVendor,
                    unsigned short product = kProduct)
        : path_(folder + "/" + vemo::usb::SocketFileName(vendor, product)) {
        std::filesystem::create_directories(folder);
        listener_ = vemo::usb::Listen(path_);
    }
    ~Device() { Unplug(); }
    bool plugged() const { return listener_ >= 0; }
    // The connection of the handle that hid_open made (it waits in the backlog).
    int Accept() {
        // Accepts once, on first use, and caches the result. The connection hid_open made waits in
        // the backlog until then.
        if (connection_ < 0) connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_;
    }
    // Sending the whole report in one call makes it one message, which hid_read_timeout returns as
    // one report.
    void Send(const std::vector<unsigned char>& report) {
        ASSERT_EQ(send(Accept(), report.data(), report.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(report.size()));
    }
    std::vector<unsigned char> Receive() {
        std::vector<unsigned char> buffer(256);
        const ssize_t n = recv(Accept(), buffer.data(), buffer.size(), 0);
        // A failed or closed receive gives an empty vector rather than a negative size.
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }
    // Closing the connection makes the handle's next read see end of connection. Unlinking the
    // file makes later opens fail.
    void Unplug() {
        if (connection_ >= 0) close(connection_);
        if (listener_ >= 0) close(listener_);
        connection_ = listener_ = -1;
        unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int listener_ = -1;
    int connection_ = -1;
};

class HidapiSimTest : public ::testing::Test {
protected:
    std::string UsbFolder() const { return (machine_.path() / "usb").string(); }
    TempDir machine_;
    // root_ takes machine_'s path, so it must be declared after machine_.
    MachineRoot root_{machine_.path().string()};
};

TEST_F(HidapiSimTest, OpenFailsWhileTheDeviceIsAbsent) {
    EXPECT_EQ(hid_init(), 0);
    EXPECT_EQ(hid_open(kVendor, kProduct, nullptr), nullptr);
    EXPECT_NE(hid_error(nullptr), nullptr);
    // A socket file left behind by a device that has gone does not count either.
    {
        Device gone(UsbFolder());
        ASSERT_TRUE(gone.plugged());
    }
    std::filesystem::create_directories(UsbFolder());
    std::ofstream(UsbFolder() + "/" + vemo::usb::SocketFileName(kVendor, kProduct)) << "";
    EXPECT_EQ(hid_open(kVendor, kProduct, nullptr), nullptr);
    EXPECT_EQ(hid_enumerate(kVendor, kProduct), nullptr);
    EXPECT_EQ(hid_exit(), 0);
}

TEST_F(HidapiSimTest, OpenFailsWithoutAMachine) {
    // With the variable unset there is no machine folder, so both calls fail before any socket is
    // tried.
    unsetenv("VEMO_PLATFORM_ROOT");
    EXPECT_EQ(hid_open(kVendor, kProduct, nullptr), nullptr);
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
}

TEST_F(HidapiSimTest, ReadsReportsWholeCutOrTimesOut) {
    Device device(UsbFolder());
    hid_device* dev = hid_open(kVendor, kProduct, nullptr);
    ASSERT_NE(dev, nullptr);
    unsigned char buffer[64];

    // With nothing queued, both a 20 ms and a 0 ms time-out return 0 rather than -1.
    EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 20), 0);  // nothing sent yet
    EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 0), 0);

    struct Case {
        size_t sent;
        int expected;
    };
    // Each case pairs the bytes sent with the bytes read into the 64-byte buffer: 100 are cut to
    // 64, and smaller reports come back whole.
    for (const Case c : {Case{64, 64}, Case{20, 20}, Case{1, 1}, Case{100, 64}}) {
        std::vector<unsigned char> report(c.sent);
        // Each byte is its index plus the report size, so reports of different sizes hold
        // different bytes.
        for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<unsigned char>(i + c.sent);
        device.Send(report);
        // The 0xEE fill keeps an earlier report from passing the comparison by accident.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        ASSERT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 5000), c.expected) << c.sent;
        EXPECT_TRUE(std::equal(buffer, buffer + c.expected, report.begin())) << c.sent;
    }
    // Reports keep their boundaries: two queued reports are two reads.
    device.Send({1, 2, 3});
    device.Send({4, 5});
    EXPECT_EQ(hid_read(dev, buffer, sizeof(buffer)), 3);
    EXPECT_EQ(hid_read(dev, buffer, sizeof(buffer)), 2);
    EXPECT_EQ(buffer[0], 4);
    hid_close(dev);
}

TEST_F(HidapiSimTest, WritesReachTheDeviceAsOneReportEach) {
    Device device(UsbFolder());
    hid_device* dev = hid_open(kVendor, kProduct, nullptr);
    ASSERT_NE(dev, nullptr);
    std::vector<unsigned char> report(64, 0);
    report[0] = 0xAA;
    report[13] = 1;
    EXPECT_EQ(hid_write(dev, report.data(), report.size()), 64);
    EXPECT_EQ(device.Receive(), report);
    // A zero length is refused before anything is sent.
    EXPECT_EQ(hid_write(dev, report.data(), 0), -1);
    hid_close(dev);
}

TEST_F(HidapiSimTest, AVanishedDeviceFailsReadsAndWrites) {
    Device device(UsbFolder());
    hid_device* dev = hid_open(kVendor, kProduct, nullptr);
    ASSERT_NE(dev, nullptr);
    // The connection is accepted first so that unplugging closes it from the device side.
    // Otherwise it would only sit in the closed listener's backlog.
    ASSERT_GE(device.Accept(), 0);
    device.Unplug();
    unsigned char buffer[64] = {};
    // The read fails as soon as the device end closes, without waiting out the 5000 ms.
    EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 5000), -1);
    EXPECT_NE(hid_error(dev), nullptr);
    EXPECT_EQ(hid_write(dev, buffer, sizeof(buffer)), -1);
    hid_close(dev);
    // The socket file is gone, so a new open fails.
    EXPECT_EQ(hid_open(kVendor, kProduct, nullptr), nullptr);

    // Plugged back in: a new open works again.
    Device again(UsbFolder());
    dev = hid_open(kVendor, kProduct, nullptr);
    ASSERT_NE(dev, nullptr);
    again.Send({7});
    EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 5000), 1);
    hid_close(dev);
}

TEST_F(HidapiSimTest, EnumerationListsPluggedInDevicesByIds) {
    Device headset(UsbFolder());
    Device other(UsbFolder(), 0x1234, 0xABCD);
    // This file's name fails ParseSocketName, so enumeration skips it.
    std::ofstream(UsbFolder() + "/notes.txt") << "not a device";

    struct Case {
        unsigned short vendor, product;
        std::vector<unsigned short> products;
    };
    // The four cases are: both ids; vendor only; everything; and a product nobody has, which must
    // give an empty list.
    for (const Case& c : {Case{kVendor, kProduct, {kProduct}}, Case{0x1234, 0, {0xABCD}},
                          Case{0, 0, {kProduct, 0xABCD}}, Case{kVendor, 0x0017, {}}}) {
        hid_device_info* list = hid_enumerate(c.vendor, c.product);
        std::vector<unsigned short> found;
        for (hid_device_info* d = list; d; d = d->next) {
            found.push_back(d->product_id);
            EXPECT_NE(d->path, nullptr);
            EXPECT_NE(d->serial_number, nullptr);
            EXPECT_EQ(d->bus_type, HID_API_BUS_USB);
            if (d->product_id == kProduct) {
                EXPECT_EQ(d->vendor_id, kVendor);
                EXPECT_EQ(std::string(d->path), headset.path());
            }
        }
        // Enumeration follows directory order, so both lists are sorted before comparing.
        std::sort(found.begin(), found.end());
        std::vector<unsigned short> expected = c.products;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.vendor << ":" << c.product;
        hid_free_enumeration(list);
    }
    hid_free_enumeration(nullptr);
}

TEST_F(HidapiSimTest, ADeepMachineFolderStillWorks) {
    // Deeper than a Unix socket address can name directly.
    const std::string deep = (machine_.path() / std::string(120, 'd')).string();
    std::filesystem::create_directories(deep);
    // For the rest of the test the machine root is the deep folder, which is where hid_open then
    // looks for the socket.
    MachineRoot deep_root(deep);
    Device device(deep + "/usb");
    ASSERT_TRUE(device.plugged());
    hid_device* dev = hid_open(kVendor, kProduct, nullptr);
    ASSERT_NE(dev, nullptr);
    device.Send({9, 9});
    unsigned char buffer[64];
    EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 5000), 2);
    hid_close(dev);
}

}  // namespace
