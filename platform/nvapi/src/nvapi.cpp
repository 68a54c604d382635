// NVAPI on the simulated machine: machine.ini [gpu] says whether an NVIDIA driver is
// installed and what its direct-mode call answers; every direct-mode call is appended to
// directmode.txt of the machine folder, where tests and the companion's checks read it.
#include <nvapi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "vemo/machine.h"

namespace {

bool NvidiaPresent() { return vemo::machine::Setting("gpu", "nvidia", "0") == "1"; }

NvAPI_Status EnableDirectMode(uint32_t vendor_id, uint32_t flags) {
    const std::string configured = vemo::machine::Setting("gpu", "nvidia_directmode", "0");
    char* end = nullptr;
    long result = std::strtol(configured.c_str(), &end, 0);
    if (end == configured.c_str() || *end != '\0') result = NVAPI_ERROR;
    static std::mutex record_mutex;
    std::lock_guard<std::mutex> lock(record_mutex);
    const std::string root = vemo::machine::Root();
    if (!root.empty()) {
        if (FILE* f = std::fopen((root + "/directmode.txt").c_str(), "a")) {
            std::fprintf(f, "nvidia enable vendor=0x%04X flags=%u result=%ld\n",
                         static_cast<unsigned>(vendor_id), static_cast<unsigned>(flags), result);
            std::fclose(f);
        }
    }
    return static_cast<NvAPI_Status>(result);
}

}  // namespace

extern "C" void* nvapi_QueryInterface(unsigned int interface_id) {
    if (!NvidiaPresent()) return nullptr;
    switch (interface_id) {
        case NVAPI_INTERFACE_ID_ENABLE_DIRECT_MODE:
            return reinterpret_cast<void*>(&EnableDirectMode);
        default:
            return nullptr;
    }
}
