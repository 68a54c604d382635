// Process snapshots that list only the processes of the test's own machine, so that a program
// of another test or engineer under a name the test looks for (vrserver.exe) is not seen. Call
// once the test's conformance::WindowsFolder exists.
#pragma once

#ifndef _WIN32
#include <cstdlib>
#include <fstream>
#include <string>
#endif

namespace dual {

inline bool KeepSnapshotsToOwnProcesses() {
#ifdef _WIN32
    // A wine prefix lists its own programs only, and the lane runs the tests that start
    // programs under such names one at a time (their RESOURCE_LOCK).
    return true;
#else
    // Here the folder's simulated machine keeps its snapshots to the processes that run on it
    // (those started with its VEMO_PLATFORM_ROOT).
    const char* root = std::getenv("VEMO_PLATFORM_ROOT");
    if (!root) return false;
    std::ofstream machine(std::string(root) + "/machine.ini", std::ios::app);
    machine << "[processes]\nscope=machine\n";
    return static_cast<bool>(machine);
#endif
}

}  // namespace dual
