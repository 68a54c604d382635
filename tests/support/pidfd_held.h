// Whether this process holds a pidfd of a process, as the process check holds a process it
// found (a handle on it): /proc/self/fdinfo shows a pidfd's process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

// How many pidfds of the process this process holds.
inline int PidfdsOf(pid_t pid) {
    int held = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo", ec)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            if (line == "Pid:\t" + std::to_string(pid)) ++held;
        }
    }
    return held;
}

inline bool HoldsPidfdOf(pid_t pid) { return PidfdsOf(pid) > 0; }
