// The road between hidapi_sim and a simulated USB HID device.
//
// A plugged-in device listens on a Unix SOCK_SEQPACKET socket in the simulated machine,
// $VEMO_PLATFORM_ROOT/usb/<vid>_<pid>.sock (four lower-case hex digits each). One opened
// handle is one connection: every message the device sends is one input report, every
// hid_write is one message to the device. A device that is unplugged closes its
// connections and removes its socket.
#pragma once

#include <cstdint>
#include <string>

namespace vemo::usb {

// "5a3c_0016.sock"
std::string SocketFileName(uint16_t vendor_id, uint16_t product_id);

// The folder of the machine's USB sockets ("" without a machine).
std::string UsbFolder();

// Connected SOCK_SEQPACKET socket (close-on-exec) to the device's socket file, or -1.
int Connect(const std::string& socket_path);

// Listening SOCK_SEQPACKET socket (close-on-exec) bound to socket_path, or -1. A stale
// file left by an earlier device is replaced.
int Listen(const std::string& socket_path);

// What this process's hidapi calls did, for tests that order a write against the reads
// around it: the reads (hid_read_timeout, hid_read) begun so far, and that count as it was
// when the last hid_write was made.
uint64_t ReadsBegun();
uint64_t ReadsBegunAtLastWrite();

}  // namespace vemo::usb
