// The AMD LiquidVR runtime of the simulated machine: a library named amdlvr64.dll that a
// test copies into the system folder (C:\Windows\system32) to give the machine an AMD GPU
// with its runtime. Only the entry points are offered; none of them does any work yet.
#include <cstdint>

#define ALVR_EXPORT extern "C" __attribute__((visibility("default")))

// The runtime's start; fails, as the simulated GPU offers no direct-mode display.
ALVR_EXPORT int ALVRInit(uint64_t /*version*/, void** factory) {
    if (factory) *factory = nullptr;
    return -1;
}
