// The conformance tests' child program (platform/conformance/support/child.cpp) started under a
// name of the test's choosing, from a folder of the test's: a stand-in for a program that the
// code under test looks for by its name (SteamVR's vrserver.exe). It runs until End(), then ends
// by itself with the exit code it was started with, the whole 32 bits of it on both builds.
#pragma once

#include <windows.h>

#include <string>

#include "support/windows_folder.h"

namespace dual {

// The narrow form of a path, as the narrow functions take it (the ANSI code page).
inline std::string AnsiPath(const std::wstring& path) { return conformance::Narrow(path); }

class NamedChild {
public:
    // child_program: the conformance child program's path; the copy runs as folder\name, and
    // looks for its word to end in that folder.
    NamedChild(const std::wstring& child_program, const std::wstring& folder, const std::wstring& name, DWORD exit_code)
        : folder_(folder) {
        const std::wstring program = folder + L"\\" + name;
        if (!CopyFileW(child_program.c_str(), program.c_str(), FALSE)) return;
        // What the child reads when it starts: programs inherit their starter's environment.
        SetEnvironmentVariableW(L"CONFORMANCE_CHILD_FOLDER", folder_.c_str());
        SetEnvironmentVariableW(L"CONFORMANCE_CHILD_EXIT_CODE", std::to_wstring(exit_code).c_str());
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (CreateProcessA(AnsiPath(program).c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
            pid_ = info.dwProcessId;
        }
        SetEnvironmentVariableW(L"CONFORMANCE_CHILD_FOLDER", nullptr);
        SetEnvironmentVariableW(L"CONFORMANCE_CHILD_EXIT_CODE", nullptr);
    }
    // A child still running is told to end, and waited for: its folder goes after it.
    ~NamedChild() {
        if (!process_) return;
        if (!ended_) End();
        WaitForSingleObject(process_, 20000);
        CloseHandle(process_);
    }
    NamedChild(const NamedChild&) = delete;
    NamedChild& operator=(const NamedChild&) = delete;

    // 0 when the start failed.
    DWORD pid() const { return pid_; }
    // Its process handle, with every right (null when the start failed).
    HANDLE process() const { return process_; }
    // Tells it to end; it ends soon after, by itself.
    bool End() {
        ended_ = true;
        return conformance::WriteWholeFile(folder_ + L"\\" + std::to_wstring(pid_) + L".end", "");
    }
    // True once it has ended (within the time given).
    bool Ended(DWORD within_ms) const { return process_ && WaitForSingleObject(process_, within_ms) == WAIT_OBJECT_0; }
    // Its exit code (STILL_ACTIVE while it runs, and for a child that ends with that code).
    DWORD ExitCode() const {
        DWORD code = 0;
        return process_ && GetExitCodeProcess(process_, &code) ? code : 0;
    }

private:
    std::wstring folder_;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    bool ended_ = false;
};

}  // namespace dual
