// What the layer keeps of processes beyond /proc: handles for processes it starts, and the
// exit codes of processes that have ended (see platform/README.md, "Exit codes").
#pragma once

#include <windows.h>

#include <string>

namespace vemo::win32 {

// What /proc/<pid>/stat says of a process: its command name (the executable's first 15
// bytes), state, parent, thread count and start time.
struct ProcessStat {
    std::string command;
    char state = 0;
    DWORD parent = 0;
    DWORD threads = 0;
    unsigned long long start_time = 0;
};

// False when the process's stat cannot be read (there is no such process).
bool ReadProcessStat(DWORD pid, ProcessStat* stat);

// When the process started (clock ticks since boot, /proc/<pid>/stat), 0 when it cannot be
// read: with its id it names one process, whatever process takes the id later.
unsigned long long ProcessStartTime(DWORD pid);

// The machine file that holds the exit code of that process once it has ended, "" on a host
// without a simulated machine. While "<path>.pending" exists, the waiting shell that started
// the process is still to write it.
std::string ExitRecordPath(DWORD pid, unsigned long long start_time);

// A process handle with the given access rights, on a pidfd the handle then owns (-1: none).
HANDLE MakeProcessHandle(DWORD pid, unsigned long long start_time, int pidfd, DWORD access);

}  // namespace vemo::win32
