// Helpers the device tests share: the simulated machine's keyboard and SteamVR file tree,
// and a driver log that keeps its lines (driver_log_capture.h).
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openvr_driver.h>

#include "driver_log_capture.h"
#include "temp_dir.h"

// Holds the listed keys down on the machine (keys.txt), replaced whole so that a poll
// never reads half a list. An empty list releases every key.
inline void HoldKeys(const TempDir& machine, const std::string& keys) {
    const auto file = machine.path() / "keys.txt";
    const auto temporary = machine.path() / "keys.txt.new";
    std::ofstream(temporary) << keys << "\n";
    std::filesystem::rename(temporary, file);
}

// A SteamVR installation's per-user files on drive C: the paths file of user `user`,
// listing `folders` (Windows paths) as its config folders.
inline void WritePathsFile(const TempDir& machine, const std::string& user, const std::string& json) {
    machine.Write("machine.ini", "[system]\nuser=" + user + "\n");
    machine.Write("drives/c/Users/" + user + "/AppData/Local/openvr/openvrpaths.vrpath", json);
}

// Writes steamvr.vrsettings of a config folder given as "C:\\..." (drive c only).
inline std::string WriteSettingsFile(const TempDir& machine, const std::string& windows_folder,
                                     const std::string& json) {
    std::string rest = windows_folder.substr(2);
    for (char& c : rest) {
        if (c == '\\') c = '/';
    }
    return machine.Write("drives/c" + rest + "/steamvr.vrsettings", json);
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
