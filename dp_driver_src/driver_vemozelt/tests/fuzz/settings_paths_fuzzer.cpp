// openvrpaths.vrpath as the settings fix reads it: whatever it holds, the config folders are
// taken or refused with their error line, and SteamVR's version is read from the settings
// files they name. Only reading: the paths may name any folder of this machine.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "steamvr_settings_fix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseDiscardingLog();
    fuzz::WriteMachineFile("drives/c/Users/vemo/AppData/Local/openvr/openvrpaths.vrpath", data, size);
    static const uint8_t kSettings[] = R"({"lastVersionNotice": "1.21.8", "steamvr": {}})";
    fuzz::WriteMachineFile("drives/c/Steam/config/steamvr.vrsettings", kSettings, sizeof(kSettings) - 1);
    GetSteamVrVersion();
    return 0;
}
