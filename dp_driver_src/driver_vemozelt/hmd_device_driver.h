// The head-mounted display as SteamVR sees it.
#pragma once

class HmdDeviceDriver {
public:
    // Prepares the display values and starts the hot-key thread; always true.
    bool Init();
    // Stops the hot-key thread.
    void Cleanup();
};

extern HmdDeviceDriver g_hmd;
