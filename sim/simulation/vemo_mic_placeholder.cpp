// vemo_mic.exe stand-in for the driver folder until the real microphone bridge is built:
// it lives as the bridge does, beside SteamVR's server, and ends by itself once no
// vrserver.exe process runs any more (checked every 10 ms).
#include <windows.h>

#include "utils.h"

int main() {
    while (IsProcessRunning("vrserver.exe")) Sleep(10);
    return 0;
}
