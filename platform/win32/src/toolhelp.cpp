// Process snapshots from /proc. Like Windows, the list starts with the idle process
// entry "[System Process]" (id 0).
#include <dirent.h>
#include <unistd.h>

#include <tlhelp32.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel_objects.h"
#include "vemo/machine.h"

namespace {

struct ProcessInfo {
    DWORD pid;
    DWORD parent;
    DWORD threads;
    std::wstring exe;
};

class SnapshotObject : public vemo::win32::KernelObject {
public:
    std::vector<ProcessInfo> processes;
    size_t next = 0;  // guarded by the caller: a snapshot is used by one thread
};

// The executable's file name. /proc/<pid>/exe names the file; processes we may not
// inspect, and kernel threads, fall back to the command name.
std::string ExeName(const std::string& dir) {
    char buffer[PATH_MAX] = {};
    const ssize_t n = readlink((dir + "/exe").c_str(), buffer, sizeof(buffer) - 1);
    if (n > 0) {
        std::string path(buffer, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.resize(path.size() - deleted.size());
        }
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    std::ifstream comm(dir + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Whether a process belongs to the machine: it runs with the same VEMO_PLATFORM_ROOT.
bool OnMachine(const std::string& dir, const std::string& root) {
    std::ifstream in(dir + "/environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string wanted = "VEMO_PLATFORM_ROOT=" + root;
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos) end = environment.size();
        if (environment.compare(start, end - start, wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool ReadStat(const std::string& dir, DWORD* parent, DWORD* threads) {
    std::ifstream in(dir + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The command name may hold blanks and parentheses; fields follow the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::vector<std::string> fields;
    size_t pos = close + 2;
    while (pos < stat.size()) {
        size_t end = stat.find(' ', pos);
        if (end == std::string::npos) end = stat.size();
        fields.push_back(stat.substr(pos, end - pos));
        pos = end + 1;
    }
    // fields[0] is the state, [1] the parent, [17] the thread count.
    if (fields.size() < 18) return false;
    *parent = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
    *threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
    return true;
}

void Fill(const ProcessInfo& info, LPPROCESSENTRY32W entry) {
    const DWORD size = entry->dwSize;
    *entry = PROCESSENTRY32W{};
    entry->dwSize = size;
    entry->th32ProcessID = info.pid;
    entry->th32ParentProcessID = info.parent;
    entry->cntThreads = info.threads;
    entry->pcPriClassBase = 8;
    const size_t n = std::min<size_t>(info.exe.size(), MAX_PATH - 1);
    info.exe.copy(entry->szExeFile, n);
    entry->szExeFile[n] = L'\0';
}

SnapshotObject* AcquireSnapshot(HANDLE handle) {
    auto* object = vemo::win32::AcquireObject(handle);
    auto* snapshot = dynamic_cast<SnapshotObject*>(object);
    if (!snapshot && object) object->Release();
    return snapshot;
}

BOOL Step(HANDLE handle, LPPROCESSENTRY32W entry, bool first) {
    SnapshotObject* snapshot = AcquireSnapshot(handle);
    if (!snapshot || !entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        if (snapshot) snapshot->Release();
        SetLastError(snapshot ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (first) snapshot->next = 0;
    BOOL ok = FALSE;
    if (snapshot->next < snapshot->processes.size()) {
        Fill(snapshot->processes[snapshot->next++], entry);
        ok = TRUE;
    } else {
        SetLastError(ERROR_NO_MORE_FILES);
    }
    snapshot->Release();
    return ok;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DIR* proc = opendir("/proc");
    if (!proc) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A machine may keep to its own processes (machine.ini [processes] scope=machine), so
    // that programs of the same names on other machines of this host are not seen.
    const std::string root = vemo::machine::Root();
    const bool own_only = !root.empty() && vemo::machine::Setting("processes", "scope", "host") == "machine";
    auto* snapshot = new SnapshotObject;
    snapshot->processes.push_back({0, 0, 1, L"[System Process]"});
    while (dirent* d = readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(d->d_name, &end, 10);
        if (!end || *end != '\0' || pid == 0) continue;
        const std::string dir = std::string("/proc/") + d->d_name;
        ProcessInfo info{static_cast<DWORD>(pid), 0, 0, std::wstring()};
        if (!ReadStat(dir, &info.parent, &info.threads)) continue;  // gone meanwhile
        if (own_only && !OnMachine(dir, root)) continue;
        info.exe = vemo::machine::WideFromUtf8(ExeName(dir));
        snapshot->processes.push_back(std::move(info));
    }
    closedir(proc);
    return vemo::win32::MakeHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return Step(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return Step(snapshot, entry, false); }
