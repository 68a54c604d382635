// The HID reader: opens the headset's HID interface, reads its reports while the driver
// runs, adds the devices to SteamVR as their first reports arrive and dispatches the rest.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "controller_driver.h"
#include "driver_context.h"
#include "hid_link.h"
#include "hmd_device_driver.h"
#include "tracking.h"
#include "worker_threads.h"

HidLink::HidLink() {
    InitializeCriticalSection(&lock_);
    writer_entered_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

HidLink::~HidLink() {
    // Only at library unload, after Cleanup has joined every thread that uses the link:
    // the handle goes with the library rather than outliving its code.
    if (device_) hid_close(device_);
    device_ = nullptr;
    CloseHandle(writer_entered_);
    DeleteCriticalSection(&lock_);
}

void HidLink::EnterForWrite() {
    writers_waiting_.fetch_add(1);
    EnterCriticalSection(&lock_);
    writers_waiting_.fetch_sub(1);
    SetEvent(writer_entered_);
}

void HidLink::YieldToWriters() {
    // The writer has the lock once it says so; then the reader's next EnterCriticalSection
    // waits for the write. The time-out only keeps a missed signal from costing more.
    while (writers_waiting_.load() > 0) WaitForSingleObject(writer_entered_, 5);
}

HidLink& HidLink::Get() {
    static HidLink link;
    return link;
}

namespace {

// Waits up to milliseconds in short slices so that Cleanup is never held up by a pause;
// false as soon as the running flag has fallen.
bool WaitWhileRunning(DWORD milliseconds) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    while (g_running.load()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return true;
        Sleep(static_cast<DWORD>(end - now < 5 ? end - now : 5));
    }
    return false;
}

bool OpenUnderLock(HidLink& link) {
    EnterCriticalSection(&link.lock_);
    link.device_ = hid_open(kHeadsetVendorId, kHeadsetProductId, nullptr);
    const bool open = link.device_ != nullptr;
    LeaveCriticalSection(&link.lock_);
    return open;
}

// Steps 2 to 4 of the reader: hidapi up, then the headset open. False when the driver
// stopped first.
bool OpenHidDevice(HidLink& link) {
    // The device the last session left open (the reader's end keeps it for the next Init) is
    // the one to read: opening another would leave that handle open for ever.
    EnterCriticalSection(&link.lock_);
    const bool kept = link.device_ != nullptr;
    LeaveCriticalSection(&link.lock_);
    if (kept) return true;
    while (hid_init() != 0) {
        if (!WaitWhileRunning(5)) return false;
    }
    while (g_running.load()) {
        if (OpenUnderLock(link)) return true;
        if (!WaitWhileRunning(5)) return false;
    }
    return false;
}

void Reconnect(HidLink& link) {
    DriverLog("hid error");
    EnterCriticalSection(&link.lock_);
    if (link.device_) {
        hid_close(link.device_);
        link.device_ = nullptr;
    }
    LeaveCriticalSection(&link.lock_);
    hid_exit();
    if (!WaitWhileRunning(500)) return;
    hid_init();
    if (!OpenUnderLock(link)) WaitWhileRunning(300);
}

// Adds a device to SteamVR until it is activated; then its reports are decoded.
void AddOrDispatch(std::atomic<bool>& activated, const std::string& serial,
                   vr::ETrackedDeviceClass device_class, vr::ITrackedDeviceServerDriver* device,
                   const uint8_t* report, const char* failure) {
    if (activated.load()) {
        DispatchTrackingReport(report);
        return;
    }
    vr::IVRServerDriverHost* host = driver_context::ServerDriverHost();
    if (!host || !host->TrackedDeviceAdded(serial.c_str(), device_class, device)) DriverLog("%s", failure);
}

}  // namespace

void DumpHidReport(const uint8_t* r) {
    DriverLog("hiddata start");
    for (int row = 0; row < 8; ++row) {
        const uint8_t* b = r + row * 8;
        DriverLog("%0x %0x %0x %0x %0x %0x %0x %0x", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    }
    DriverLog("hiddata end");
}

void HandleHidRead(const uint8_t* data, int n) {
    if (!data || n != kHidReportSize) return;  // a time-out or a short report
    DumpHidReport(data);
    DispatchHidReport(data);
}

void DispatchHidReport(const uint8_t* report) {
    const int kind = report[2] >> 5;
    switch (kind) {
        case 0:
            AddOrDispatch(g_hmd.activated_, g_hmd.serial_number_, vr::TrackedDeviceClass_HMD, &g_hmd, report,
                          "add hmd error!");
            break;
        case 1:
            AddOrDispatch(g_left_controller.activated_, g_left_controller.serial_number_,
                          vr::TrackedDeviceClass_Controller, &g_left_controller, report, "add left error!");
            break;
        case 2:
            AddOrDispatch(g_right_controller.activated_, g_right_controller.serial_number_,
                          vr::TrackedDeviceClass_Controller, &g_right_controller, report, "add right error!");
            break;
        case 3:
            g_hmd.ApplyLensOffsets(report);
            DriverLog("k %d!", kind);
            break;
        default:
            DriverLog("k %d!", kind);
            break;
    }
}

namespace {

// The reader's end: an open device stays open, as SteamVR may load the driver again, but
// with none open hidapi's own state (its last error, its device list) is released too.
unsigned EndReader(HidLink& link) {
    EnterCriticalSection(&link.lock_);
    const bool closed = link.device_ == nullptr;
    LeaveCriticalSection(&link.lock_);
    if (closed) hid_exit();
    return 0;
}

}  // namespace

unsigned __stdcall HidReadThread(void*) {
    NameThisThread(L"vemo hid reader");
    DriverLog("hidobj OpenHidDevice\n");
    HidLink& link = HidLink::Get();
    if (!OpenHidDevice(link)) return EndReader(link);
    DriverLog("hidobj OpenHidDevice ok\n");

    uint8_t report[kHidReportSize];
    while (g_running.load()) {
        std::memset(report, 0, sizeof(report));
        // The handle is looked at under the lock: the event thread may close it after a
        // failed haptic write at any moment outside it.
        EnterCriticalSection(&link.lock_);
        hid_device* device = link.device_;
        const int n = device ? hid_read_timeout(device, report, sizeof(report), 500) : -1;
        LeaveCriticalSection(&link.lock_);
        link.YieldToWriters();
        if (!device || n < 0) {
            Reconnect(link);
            continue;
        }
        HandleHidRead(report, n);
    }
    return EndReader(link);
}
