#include "ConnectionCheckThread.h"

#include <QDebug>

#include <hidapi/hidapi.h>

#include "kvxGpuDirectMode.h"

namespace {

// The headset panel's EDID maker code "VMR", five bits a letter, as EDID stores it.
const uint32_t HeadsetEdidVendorId = 0xB259;
const unsigned short kHeadsetUsbVendorId = 0x5A3C;
const unsigned short kHeadsetUsbProductId = 0x0016;

}  // namespace

bool HidHolder::isDevicePresent(unsigned short vendorId, unsigned short productId) {
    hid_device_info* devices = hid_enumerate(vendorId, productId);
    const bool present = devices != nullptr;
    hid_free_enumeration(devices);
    return present;
}

ConnectionCheckThread::ConnectionCheckThread()
    : QThread(nullptr), _hidHolder(new HidHolder), _gpuDirectMode(new kvx::GpuDirectMode), _runEnded(false) {
    _gpuDirectMode->setDirectMode(HeadsetEdidVendorId, true);
}

ConnectionCheckThread::~ConnectionCheckThread() { _runEnded.load(std::memory_order_acquire); }

void ConnectionCheckThread::run() {
    struct EndMark {
        std::atomic<bool>& ended;
        ~EndMark() { ended.store(true, std::memory_order_release); }
    } endMark{_runEnded};
    if (!_hidHolder.load()) return;
    for (;;) {
        if (!_gpuDirectMode) return;
        const bool dp = _gpuDirectMode->isDirectModeDisplay(HeadsetEdidVendorId);
        bool usb = false;
        if (HidHolder* holder = _hidHolder.load()) {
            usb = holder->isDevicePresent(kHeadsetUsbVendorId, kHeadsetUsbProductId);
        } else {
            qInfo() << "[HID] ProcessHidHmdMessage failed with some internal nullptr.";
        }
        emit SIGNAL_SendConnectionStatus(usb, dp);
        QThread::msleep(500);
        if (!_hidHolder.load()) return;
    }
}

void ConnectionCheckThread::stop() {
    // The loop sees the holder gone before its next USB probe or after its sleep; the
    // object itself goes only once the loop has ended.
    HidHolder* holder = _hidHolder.exchange(nullptr);
    wait();
    _runEnded.load(std::memory_order_acquire);
    delete holder;
    delete _gpuDirectMode;
    _gpuDirectMode = nullptr;
}
