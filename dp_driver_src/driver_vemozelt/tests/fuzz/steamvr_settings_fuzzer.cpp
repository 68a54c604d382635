// steamvr.vrsettings as the settings fix reads and rewrites it: SteamVR's version taken from
// it, and motion smoothing switched off in it (rewritten whole inside the machine, or left
// alone with its error line), whatever it holds.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "steamvr_settings_fix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseDiscardingLog();
    static const uint8_t kPaths[] = R"({"config": ["C:\\Steam\\config"]})";
    fuzz::WriteMachineFile("drives/c/Users/vemo/AppData/Local/openvr/openvrpaths.vrpath", kPaths, sizeof(kPaths) - 1);
    fuzz::WriteMachineFile("drives/c/Steam/config/steamvr.vrsettings", data, size);
    GetSteamVrVersion();
    DisableMotionSmoothing();
    return 0;
}
