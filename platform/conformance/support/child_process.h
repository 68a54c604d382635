// Starting the tests' own child program (support/child.cpp) the two ways the suite's programs
// start programs, and ending it with an exit code of the test's choosing.
#pragma once

#include <windows.h>

#include <string>

#include "support/windows_folder.h"

namespace conformance {

enum class Starter { kCreateProcessA, kShellExecuteA };
const char* StarterName(Starter starter);

// The Windows path of the folder this test program lies in, without a trailing separator.
std::wstring ProgramFolder();

// A child program started in a folder of its own: it runs until End(), then ends with the
// exit code it was started with.
class Child {
public:
    // Started by CreateProcessA (its handle kept) or by ShellExecuteA (from a copy with a
    // name of its own, found by that name in a process snapshot).
    Child(Starter starter, DWORD exit_code);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // 0 when the start failed.
    DWORD pid() const { return pid_; }
    // The process handle CreateProcessA gave (null for ShellExecuteA).
    HANDLE handle() const { return handle_; }
    // The file name it runs under.
    const std::wstring& name() const { return name_; }
    // Tells it to end; it ends soon after, by itself.
    bool End();

private:
    WindowsFolder folder_;
    std::wstring name_;
    DWORD pid_ = 0;
    HANDLE handle_ = nullptr;
    bool ended_ = false;
};

// The process id of the first process of that executable file name in a snapshot, 0 if none.
DWORD FindProcess(const std::wstring& name);
// Whether a snapshot lists that process id.
bool Listed(DWORD pid);


}  // namespace conformance
