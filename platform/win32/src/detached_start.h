// Starting a program as a real process that outlives its starter, for ShellExecuteA and
// CreateProcessA.
#pragma once

#include <sys/types.h>

#include <string>

namespace vemo::win32 {

struct DetachedStart {
    pid_t pid = 0;  // the program's process; 0 when it could not be started
    int error = 0;  // errno of what failed, when pid is 0
    unsigned long long start_time = 0;  // of the program's process (process_records.h)
    int pidfd = -1;  // a pidfd of the program's process, the caller's to close (-1: none)
};

// Starts the program at host path `program` without arguments, in `folder` (a host path; the
// caller's current folder when empty), with the caller's environment and standard streams.
// With `only_standard_streams` no other descriptor of the caller goes with it.
//
// No started program may linger as a zombie under its own name, where a process snapshot
// would still list it as running, and the program may well outlive its starter. So a shell
// starts a background shell that runs the program and waits for it (reaping it whoever has
// ended first), and the first shell, which ends at once, is reaped here before returning.
// The background shell reports the program's process id through a pipe, and reaps the
// program only once told to: until then the program's process stays, ended or not, so that
// its pidfd and start time are certainly its own. Once it has reaped the program it writes
// the exit status to the machine's exit record (process_records.h), unless the program wrote
// its own there (ExitProcess).
//
// As on Windows, the call returns once the process runs its own image: a snapshot taken
// right after it lists the program under its name (an ended program is not waited for).
DetachedStart StartDetached(const std::string& program, const std::string& folder, bool only_standard_streams);

}  // namespace vemo::win32
