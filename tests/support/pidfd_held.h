// Whether this process holds a pidfd of a process, as the process check holds a process it
// found (a handle on it): /proc/self/fdinfo shows a pidfd's process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

inline bool HoldsPidfdOf(pid_t pid) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo", ec)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            if (line == "Pid:\t" + std::to_string(pid)) return true;
        }
    }
    return false;
}
