// What a test written with the Windows API needs of the machine it runs on but cannot ask the
// Windows API for in the same way on both builds: here (host_linux.cpp) the Linux host behind our
// layers and the simulated machine, on Windows (host_windows.cpp) Windows itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace portable {

// Puts this test program into a network of its own where the host allows it (here: a network
// namespace with its loopback up; on Windows there is none: the host's network it is), so that
// no other program on the machine meets its fixed ports. Call before any thread starts; true
// when the program has a network of its own.
bool UseNetworkOfThisTest();

// The GBK bytes (code page 936) of a UTF-8 text, by the system's own converter.
std::string GbkFromUtf8(const std::string& utf8);

// How many threads this process has now.
int ThreadCount();

// Whether this build sees a thread wait in a receive (WaitUntilAThreadWaitsInAReceive). Linux
// shows a thread's system call, so the build against our layers does; a Windows program cannot
// see another thread's wait (wine shows not even its state), so the Windows half has no such
// wait: a test built for both gives the thread a moment there, and its Linux build checks it.
#ifdef _WIN32
inline constexpr bool kSeesThreadsInReceives = false;
#else
inline constexpr bool kSeesThreadsInReceives = true;
#endif

// Waits until a thread of this process waits in a receive on the socket, for tests that must
// wake a waiting receive; false after the time-out. Only where kSeesThreadsInReceives.
bool WaitUntilAThreadWaitsInAReceive(UINT_PTR socket);

// The names in a folder given by its Windows path, sorted; "." and ".." left out.
std::vector<std::wstring> FileNamesIn(const std::wstring& folder);

// What tells one file from another (the same number: the same file, rewritten in place or
// untouched; another number: a file that took its place). 0 when the file is not there.
uint64_t FileIdentity(const std::wstring& path);

// A copy of a test program, under an executable file name of the test's choosing, running in a
// process of its own. The program is the conformance tests' child (conformance_child.exe): it
// runs until told to end, then ends with the exit code it was started with.
class NamedProcess {
public:
    // Copies program (a Windows or host path) to folder\name and starts it there.
    NamedProcess(const std::wstring& program, const std::wstring& folder, const std::wstring& name,
                 DWORD exit_code = 0);
    ~NamedProcess();
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    // 0 when it could not be started.
    DWORD pid() const { return pid_; }
    // Tells it to end and returns at once.
    void TellToEnd();
    // Ends it and waits until it has ended, while the system still keeps the process: here it
    // is not reaped yet (a zombie), on Windows a handle of this object stays open on it.
    void EndKeepingItsRecord();
    // Ends it, if it has not ended, and lets the system forget it.
    void End();

private:
    std::wstring folder_;
    DWORD pid_ = 0;
    HANDLE process_ = nullptr;  // on Windows; here the process is this program's child
    bool told_ = false;
    bool gone_ = false;
};

}  // namespace portable
