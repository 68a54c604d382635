// vemo_mic: the microphone bridge, a background program with one hidden window, started by the
// SteamVR driver; it lives as long as SteamVR's server runs.
#include <windows.h>

#include "headset_peer.h"
#include "vemo_mic.h"

int main(int, char**, char**) {
    if (!CreateVemoWindow()) return 0;
    // The result is not examined: the program waits for SteamVR's server's end either way.
    StartTask(FindWindowW(L"vemo", L"vemo_mic"), headset_peer::kMicrophonePort);
    RunMessageLoop();
    EndBridge();
}
