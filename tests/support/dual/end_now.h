// Ends a process the test started, at once, by its handle (Windows) or its id (here): the safety
// net of a test whose program failed to end by itself.
#pragma once

#include <windows.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

namespace dual {

inline bool EndNow(HANDLE process, DWORD pid) {
    // One that has ended is left alone: here its id may be another process's by now.
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT) return false;
#ifdef _WIN32
    (void)pid;
    return TerminateProcess(process, 1) != FALSE;
#else
    return kill(static_cast<pid_t>(pid), SIGKILL) == 0;
#endif
}

}  // namespace dual
