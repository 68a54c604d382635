// Keeps the microphone bridge running beside SteamVR: whenever no vemo_mic.exe process
// exists, it is started from the driver's own folder. The bridge ends by itself once
// SteamVR's server has gone.
#include <windows.h>

#include <cstring>
#include <string>

#include "driver_context.h"
#include "utils.h"
#include "worker_threads.h"

unsigned __stdcall MicBridgeWatchdogThread(void*) {
    NameThisThread(L"vemo watchdog");
    const std::string bridge_path = DriverFolder() + "vemo_mic.exe";

    while (g_running.load()) {
        if (!IsProcessRunning("vemo_mic.exe")) {
            // A bridge that cannot be started is tried again on the next pass.
            ShellExecuteA(nullptr, "open", bridge_path.c_str(), nullptr, nullptr, SW_SHOW);
        }
        Sleep(10);
    }
    return 1;
}
