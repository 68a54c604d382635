// NVAPI on the simulated machine: machine.ini [gpu] says whether an NVIDIA driver is
// installed and what its calls answer; the displays it enumerates are the machine's
// plugged-in DisplayPort displays. Every call that changes or asks the driver (all but the
// enumeration, which the companion polls) is appended to directmode.txt of the machine
// folder, where tests read it.
#include <nvapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "displayport/displays.h"
#include "vemo/machine.h"

namespace {

bool NvidiaPresent() { return vemo::machine::Setting("gpu", "nvidia", "0") == "1"; }

// A configured result: a number (decimal or 0x hex), anything else a failure.
NvAPI_Status Configured(const char* key) {
    const std::string configured = vemo::machine::Setting("gpu", key, "0");
    char* end = nullptr;
    long result = std::strtol(configured.c_str(), &end, 0);
    if (end == configured.c_str() || *end != '\0') result = NVAPI_ERROR;
    return static_cast<NvAPI_Status>(result);
}

void Record(const std::string& line) {
    static std::mutex record_mutex;
    std::lock_guard<std::mutex> lock(record_mutex);
    const std::string root = vemo::machine::Root();
    if (root.empty()) return;
    if (FILE* f = std::fopen((root + "/directmode.txt").c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string DirectModeLine(const char* what, uint32_t vendor_id, uint32_t flags, NvAPI_Status result) {
    char line[128];
    std::snprintf(line, sizeof(line), "nvidia %s vendor=0x%04X flags=%u result=%ld", what,
                  static_cast<unsigned>(vendor_id), static_cast<unsigned>(flags), static_cast<long>(result));
    return line;
}

NvAPI_Status EnableDirectMode(uint32_t vendor_id, uint32_t flags) {
    const NvAPI_Status result = Configured("nvidia_directmode");
    Record(DirectModeLine("enable", vendor_id, flags, result));
    return result;
}

NvAPI_Status DisableDirectMode(uint32_t vendor_id, uint32_t flags) {
    const NvAPI_Status result = Configured("nvidia_directmode");
    Record(DirectModeLine("disable", vendor_id, flags, result));
    return result;
}

NvAPI_Status DriverQuery(NvDriverQueryInfo* info) {
    NvAPI_Status result = Configured("nvidia_query");
    // A structure of another version is refused, as the driver does.
    if (!info || info->version != NV_DRIVER_QUERY_INFO_VER) result = NVAPI_ERROR;
    if (result == NVAPI_OK) std::memset(info->answer, 0, sizeof(info->answer));
    char line[96];
    std::snprintf(line, sizeof(line), "nvidia query version=0x%X result=%ld", info ? info->version : 0u,
                  static_cast<long>(result));
    Record(line);
    return result;
}

NvAPI_Status EnumDirectModeDisplays(uint32_t vendor_id, uint32_t* display_count, void* displays,
                                    int32_t enumeration_type) {
    if (!display_count || displays || enumeration_type != 1) return NVAPI_ERROR;
    const NvAPI_Status result = Configured("nvidia_enumerate");
    if (result != NVAPI_OK) return result;
    uint32_t count = 0;
    for (uint16_t maker : vemo::displayport::ConnectedDisplays()) count += maker == vendor_id;
    *display_count = count;
    return NVAPI_OK;
}

}  // namespace

extern "C" void* nvapi_QueryInterface(unsigned int interface_id) {
    if (!NvidiaPresent()) return nullptr;
    switch (interface_id) {
        case NVAPI_INTERFACE_ID_ENABLE_DIRECT_MODE:
            return reinterpret_cast<void*>(&EnableDirectMode);
        case NVAPI_INTERFACE_ID_DISABLE_DIRECT_MODE:
            return reinterpret_cast<void*>(&DisableDirectMode);
        case NVAPI_INTERFACE_ID_DRIVER_QUERY:
            return reinterpret_cast<void*>(&DriverQuery);
        case NVAPI_INTERFACE_ID_ENUM_DIRECT_MODE_DISPLAYS:
            return reinterpret_cast<void*>(&EnumDirectModeDisplays);
        default:
            return nullptr;
    }
}
