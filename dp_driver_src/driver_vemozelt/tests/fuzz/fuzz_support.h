// What the driver's fuzz targets share: a driver log that formats every line and keeps none,
// and a simulated machine in a temporary folder of its own.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <openvr_driver.h>

#include "driver_context.h"

namespace fuzz {

// The lines are formatted (that is part of what is fuzzed) and dropped.
class DiscardingLog : public vr::IVRDriverLog {
public:
    void Log(const char* text) override { last_length = text ? std::char_traits<char>::length(text) : 0; }
    size_t last_length = 0;
};

inline void UseDiscardingLog() {
    static DiscardingLog log;
    driver_context::SetLogSink(&log);
}

// A fresh folder for the machine (VEMO_PLATFORM_ROOT), made once per process and removed
// when it exits.
const std::string& Machine();

// Writes a file of the machine, whole.
void WriteMachineFile(const std::string& relative_path, const uint8_t* data, size_t size);

}  // namespace fuzz
