// The headset's HID link: the open device and the one lock that guards it, shared by the
// HID reader and the server event thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include <hidapi/hidapi.h>

// The headset's USB ids.
constexpr unsigned short kHeadsetVendorId = 0x5A3C;
constexpr unsigned short kHeadsetProductId = 0x0016;
// Every input and output report is 64 bytes.
constexpr int kHidReportSize = 64;

class HidLink {
public:
    // The one link, created (closed, lock ready) by whichever thread asks first.
    static HidLink& Get();

    // Held around every hid_open, hid_read_timeout, hid_write and hid_close on device_ and
    // around every change of device_.
    CRITICAL_SECTION lock_;
    hid_device* device_ = nullptr;  // null while closed

    // A haptic write may wait for the reader's current read, but not for the next one: the
    // lock is not fair, and a reader that takes it back at once would keep a write waiting
    // for as long as the headset sends nothing. A writer enters through these two.
    void EnterForWrite();
    // The reader, between two reads: lets a waiting write take the lock first.
    void YieldToWriters();

private:
    HidLink();
    ~HidLink();

    std::atomic<int> writers_waiting_{0};
    HANDLE writer_entered_ = nullptr;  // auto-reset: a waiting writer got the lock
    HidLink(const HidLink&) = delete;
    HidLink& operator=(const HidLink&) = delete;
};

// What the reader does with one read of n bytes: a whole 64-byte report is dumped and
// dispatched; a time-out (0), a short read or a long one is left alone.
void HandleHidRead(const uint8_t* data, int n);

// Turns one 64-byte report into its work: devices added until SteamVR activates them,
// then poses and input (kinds 0 to 2), lens offsets (3), the rest only logged. Runs on the
// HID reader's thread.
void DispatchHidReport(const uint8_t* report);

// The ten log lines of one report's dump.
void DumpHidReport(const uint8_t* report);
