// Process snapshots from /proc, and process handles. Like Windows, a snapshot starts with
// the idle process entry "[System Process]" (id 0). Each process costs one readlink and one
// read of its stat file, with plain system calls: the watchdog takes a snapshot every 10 ms
// while the bridge is missing.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel_objects.h"
#include "process_records.h"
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

// The executable's path, from /proc/<pid>/exe; "" for processes we may not inspect and for
// kernel threads. A file deleted since it was started still names the process.
std::string ExePath(const char* dir) {
    char link[64];
    std::snprintf(link, sizeof(link), "%s/exe", dir);
    char buffer[PATH_MAX];
    const ssize_t n = readlink(link, buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    static const char kDeleted[] = " (deleted)";
    const size_t deleted = sizeof(kDeleted) - 1;
    if (path.size() > deleted && path.compare(path.size() - deleted, deleted, kDeleted) == 0) {
        path.resize(path.size() - deleted);
    }
    return path;
}

// Whether a process belongs to the machine: it runs with the same VEMO_PLATFORM_ROOT. Read
// only when the machine keeps to its own processes; one that may not be read is not its own.
bool OnMachine(const char* dir, const std::string& root) {
    char path[80];
    std::snprintf(path, sizeof(path), "%s/environ", dir);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string environment;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        environment.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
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

using Stat = vemo::win32::ProcessStat;

bool ReadStat(const char* dir, Stat* stat) {
    char path[64];
    std::snprintf(path, sizeof(path), "%s/stat", dir);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n;
    do n = read(fd, buffer, sizeof(buffer) - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    // The command name may hold blanks and parentheses; the fields follow the last ')'.
    const char* open_paren = std::strchr(buffer, '(');
    const char* close_paren = std::strrchr(buffer, ')');
    if (!open_paren || !close_paren || close_paren < open_paren || close_paren[1] != ' ') return false;
    stat->command.assign(open_paren + 1, close_paren);
    // Field 3 is the state, 4 the parent, 20 the thread count, 22 the start time.
    const char* p = close_paren + 2;
    for (int field = 3; field <= 22 && *p; ++field) {
        char* end = nullptr;
        if (field == 3) {
            stat->state = *p;
        } else if (field == 4) {
            stat->parent = static_cast<DWORD>(std::strtoul(p, &end, 10));
        } else if (field == 20) {
            stat->threads = static_cast<DWORD>(std::strtoul(p, &end, 10));
        } else if (field == 22) {
            stat->start_time = std::strtoull(p, &end, 10);
            return true;
        }
        const char* blank = std::strchr(p, ' ');
        if (!blank) break;
        p = blank + 1;
    }
    return false;
}

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
    char dir[64];
    while (dirent* d = readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(d->d_name, &end, 10);
        if (!end || *end != '\0' || pid == 0) continue;
        std::snprintf(dir, sizeof(dir), "/proc/%lu", pid);
        Stat stat;
        // Gone meanwhile, or ended and not yet reaped: Windows lists no process that has ended.
        if (!ReadStat(dir, &stat) || stat.state == 'Z' || stat.state == 'X') continue;
        if (own_only && !OnMachine(dir, root)) continue;
        // Processes we may not inspect, and kernel threads, go by their command name.
        const std::string exe = ExePath(dir);
        snapshot->processes.push_back({static_cast<DWORD>(pid), stat.parent, stat.threads,
                                       vemo::machine::WideFromUtf8(exe.empty() ? stat.command : FileName(exe))});
    }
    closedir(proc);
    return vemo::win32::MakeHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return Step(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return Step(snapshot, entry, false); }

// --- process handles ------------------------------------------------------------------

namespace {

constexpr DWORD kQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;

// One process: a pidfd refers to that very process and turns readable once it has ended
// (a zombie has ended), whatever process takes its id afterwards. Where the system has no
// pidfds, the start time tells a later process of the same id apart.
class ProcessObject : public vemo::win32::KernelObject {
public:
    DWORD pid = 0;
    int pidfd = -1;
    unsigned long long start_time = 0;
    DWORD access = 0;

    ~ProcessObject() override { CloseFd(); }
    void OnHandleClosed() override { CloseFd(); }

    bool Running() const {
        if (pidfd >= 0) {
            pollfd ended{pidfd, POLLIN, 0};
            return poll(&ended, 1, 0) == 0;
        }
        char dir[64];
        std::snprintf(dir, sizeof(dir), "/proc/%u", pid);
        Stat stat;
        return ReadStat(dir, &stat) && stat.start_time == start_time && stat.state != 'Z' && stat.state != 'X';
    }

    // A process is signalled once it has ended, as on Windows; a wait needs SYNCHRONIZE.
    bool Waitable() const override { return true; }
    bool Synchronizable() const override { return (access & SYNCHRONIZE) != 0; }
    bool Signaled(vemo::win32::Clock::time_point) const override { return !Running(); }
    int WaitFd() const override { return pidfd; }
    vemo::win32::Clock::time_point NextChange() const override {
        // Nothing notifies the end of a process: a wait on several objects looks again soon.
        return vemo::win32::Clock::now() + std::chrono::milliseconds(2);
    }

private:
    void CloseFd() {
        if (pidfd >= 0) close(pidfd);
        pidfd = -1;
    }
};

ProcessObject* AcquireProcess(HANDLE handle) {
    auto* object = vemo::win32::AcquireObject(handle);
    auto* process = dynamic_cast<ProcessObject*>(object);
    if (!process) {
        if (object) object->Release();
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return process;
}

// The exit code recorded for an ended process, or 0 when none is (see platform/README.md).
// The waiting shell that started it writes its record once it has reaped it: while that
// shell lives and the record is pending, the record is waited for (a few seconds at most).
DWORD RecordedExitCode(DWORD pid, unsigned long long start_time) {
    const std::string record = vemo::win32::ExitRecordPath(pid, start_time);
    if (record.empty()) return 0;
    std::string text;
    const timespec pause{0, 1000 * 1000};  // 1 ms
    for (int i = 0; i < 5000; ++i) {
        if (vemo::machine::ReadWholeFile(record, &text)) return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
        std::string pending;
        if (!vemo::machine::ReadWholeFile(record + ".pending", &pending)) break;
        char* end = nullptr;
        const DWORD shell = static_cast<DWORD>(std::strtoul(pending.c_str(), &end, 10));
        const unsigned long long shell_start = std::strtoull(end, nullptr, 10);
        if (shell == 0 || vemo::win32::ProcessStartTime(shell) != shell_start) break;
        nanosleep(&pause, nullptr);
    }
    // The shell may have finished between the two looks.
    if (vemo::machine::ReadWholeFile(record, &text)) return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
    return 0;
}

}  // namespace

namespace vemo::win32 {

bool ReadProcessStat(DWORD pid, ProcessStat* stat) {
    char dir[64];
    std::snprintf(dir, sizeof(dir), "/proc/%u", pid);
    return pid != 0 && ReadStat(dir, stat);
}

unsigned long long ProcessStartTime(DWORD pid) {
    ProcessStat stat;
    return ReadProcessStat(pid, &stat) ? stat.start_time : 0;
}

std::string ExitRecordPath(DWORD pid, unsigned long long start_time) {
    const std::string root = vemo::machine::Root();
    if (root.empty()) return std::string();
    return root + "/processes/" + std::to_string(pid) + "-" + std::to_string(start_time);
}

HANDLE MakeProcessHandle(DWORD pid, unsigned long long start_time, int pidfd, DWORD access) {
    auto* process = new ProcessObject;
    process->pid = pid;
    process->start_time = start_time;
    process->pidfd = pidfd;
    process->access = access;
    return MakeHandle(process);
}

}  // namespace vemo::win32

HANDLE OpenProcess(DWORD access, BOOL, DWORD process_id) {
    char dir[64];
    std::snprintf(dir, sizeof(dir), "/proc/%u", process_id);
    Stat stat;
    if (process_id == 0 || !ReadStat(dir, &stat) || stat.state == 'Z' || stat.state == 'X') {
        SetLastError(ERROR_INVALID_PARAMETER);  // what Windows says of an id no process has
        return nullptr;
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(process_id), 0));
    return vemo::win32::MakeProcessHandle(process_id, stat.start_time, pidfd, access);
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exit_code) {
    ProcessObject* process = AcquireProcess(handle);
    if (!process) return FALSE;
    if ((process->access & kQueryRights) == 0) {
        process->Release();
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!exit_code) {
        process->Release();
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exit_code = process->Running() ? STILL_ACTIVE : RecordedExitCode(process->pid, process->start_time);
    process->Release();
    return TRUE;
}

BOOL QueryFullProcessImageNameW(HANDLE handle, DWORD flags, LPWSTR name, DWORD* size) {
    ProcessObject* process = AcquireProcess(handle);
    if (!process) return FALSE;
    if ((process->access & kQueryRights) == 0) {
        process->Release();
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string exe;
    const bool running = process->Running();
    if (running) {
        char dir[64];
        std::snprintf(dir, sizeof(dir), "/proc/%u", process->pid);
        exe = ExePath(dir);
    }
    process->Release();
    if (flags != 0 || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!running || exe.empty()) {
        SetLastError(running ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::wstring path = vemo::machine::WindowsPath(exe);
    if (!name || *size <= path.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    path.copy(name, path.size());
    name[path.size()] = L'\0';
    *size = static_cast<DWORD>(path.size());
    return TRUE;
}

void ExitProcess(UINT exit_code) {
    // Linux keeps only the low 8 bits of an exit status: the whole code goes to the
    // machine's exit record first, for GetExitCodeProcess in any process.
    const DWORD pid = static_cast<DWORD>(getpid());
    const std::string record = vemo::win32::ExitRecordPath(pid, vemo::win32::ProcessStartTime(pid));
    if (!record.empty()) {
        std::error_code ec;
        // Only inside a machine folder that exists: a stale root is not made anew.
        std::filesystem::create_directory(std::filesystem::path(record).parent_path(), ec);
        const std::string fresh = record + ".exiting";
        if (FILE* file = std::fopen(fresh.c_str(), "we")) {
            const bool written = std::fprintf(file, "%u\n", exit_code) > 0;
            if (std::fclose(file) == 0 && written) std::rename(fresh.c_str(), record.c_str());
        }
    }
    // As on Windows, the program's static objects are not destroyed (its threads may still
    // use them); what it wrote to the standard streams is not lost.
    std::fflush(nullptr);
    _exit(static_cast<int>(exit_code & 0xFF));
}
