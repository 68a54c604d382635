// Watches the headset's two cables every 500 ms: its USB HID interface and its DisplayPort
// panel as a direct-mode display, and reports the pair to the window.
#pragma once

#include <QThread>

#include <atomic>

namespace kvx {
class GpuDirectMode;
}

// The headset's USB link: whether hidapi lists its HID interface. Never opens it.
class HidHolder {
public:
    bool isDevicePresent(unsigned short vendorId, unsigned short productId);
};

class ConnectionCheckThread : public QThread {
    Q_OBJECT

public:
    // Asks the GPU driver for direct mode on the headset's panel (on the creating thread).
    ConnectionCheckThread();
    ~ConnectionCheckThread() override;

    // Ends the polling, waits for it, then releases the HID holder and the GPU object.
    void stop();

signals:
    void SIGNAL_SendConnectionStatus(bool hid_device_connected, bool dp_connected);

protected:
    void run() override;

private:
    // While the holder is there the thread polls: stop takes it away.
    std::atomic<HidHolder*> _hidHolder;
    kvx::GpuDirectMode* _gpuDirectMode;
    // Set as run ends, read after wait: the end of the thread as atomics show it, for tools
    // that cannot see QThread's own ordering (ThreadSanitizer with an uninstrumented Qt).
    std::atomic<bool> _runEnded;
};
