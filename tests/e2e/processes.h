// The processes of the simulated machine as the end-to-end tests see them: which
// vemo_mic.exe processes belong to this test's machine, and ending them.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "wait_until.h"

namespace e2e {

// The file's content; what could be read of it when reading fails (a process whose /proc
// files are read ends meanwhile: the read fails with "no such process").
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();  // a failing read ends the copy; it throws nothing
    return content.str();
}

// Process state letter from /proc/<pid>/stat ('Z' for a zombie), 0 when gone.
inline char ProcessState(int pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

inline std::string ExePath(int pid) {
    char buffer[4096] = {};
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

inline std::string Environment(int pid, const std::string& name) {
    const std::string env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    const std::string key = name + "=";
    for (size_t at = 0; at < env.size();) {
        const size_t end = env.find('\0', at);
        const std::string entry = env.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (entry.compare(0, key.size(), key) == 0) return entry.substr(key.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return std::string();
}

// Living processes whose executable file is named name; with machine_root, only those of
// that simulated machine (the environment they inherited).
inline std::set<int> Processes(const std::string& name, const std::string& machine_root = "") {
    std::set<int> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        const std::string exe = ExePath(static_cast<int>(pid));
        if (exe.size() < name.size() + 1 || exe.compare(exe.size() - name.size() - 1, std::string::npos, "/" + name) != 0) continue;
        if (!machine_root.empty() && Environment(static_cast<int>(pid), "VEMO_PLATFORM_ROOT") != machine_root) continue;
        found.insert(static_cast<int>(pid));
    }
    closedir(proc);
    return found;
}

using test_support::WaitUntil;

// Ends the machine's bridges and waits until they have gone (reaped, not zombies).
inline void EndBridges(const std::string& machine_root) {
    for (int pid : Processes("vemo_mic.exe", machine_root)) kill(pid, SIGKILL);
    WaitUntil([&] { return Processes("vemo_mic.exe", machine_root).empty(); }, std::chrono::seconds(10));
}

}  // namespace e2e
