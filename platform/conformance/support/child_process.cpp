/*
 * Starts the child program either directly from its own file or through the shell from a uniquely
 * named copy in the Child's folder. The child gets that folder and its exit code from environment
 * variables that are set only around the start. The pid comes from CreateProcessA or from a
 * snapshot search by name, and it names the .end file that End writes and the child waits for.
 */
#include "support/child_process.h"

#include <tlhelp32.h>

#include <atomic>

namespace conformance {

namespace {

// Together with the process id, this keeps every copy's name apart from the others in this
// process.
std::atomic<unsigned> copies{0};

}  // namespace

const char* StarterName(Starter starter) {
    return starter == Starter::kCreateProcessA ? "CreateProcessA" : "ShellExecuteA";
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring program(path, length);
    // The folder ends at the last separator of either kind; a path without one gives an empty
    // folder.
    const size_t separator = program.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : program.substr(0, separator);
}

Child::Child(Starter starter, DWORD exit_code) {
    const std::wstring program = ProgramFolder() + L"\\conformance_child.exe";
    // What the child reads when it starts: programs inherit their starter's environment.
    SetEnvironmentVariableW(L"CONFORMANCE_CHILD_FOLDER", folder_.path().c_str());
    SetEnvironmentVariableW(L"CONFORMANCE_CHILD_EXIT_CODE", std::to_wstring(exit_code).c_str());
    if (starter == Starter::kCreateProcessA) {
        name_ = L"conformance_child.exe";
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        // No command line is passed; the child reads only its environment.
        if (CreateProcessA(Narrow(program).c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &info)) {
            CloseHandle(info.hThread);
            handle_ = info.hProcess;
            pid_ = info.dwProcessId;
        }
    } else {
        // A name no other test's program has, so that a snapshot tells which process it is.
        name_ = L"child_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(copies.fetch_add(1)) +
                L".exe";
        const std::wstring copy = folder_ / name_;
        // TRUE makes the copy fail rather than overwrite an existing file.
        if (CopyFileW(program.c_str(), copy.c_str(), TRUE)) {
            const HINSTANCE result = ShellExecuteA(nullptr, "open", Narrow(copy).c_str(), nullptr, nullptr, SW_HIDE);
            // ShellExecuteA reports success with a value above 32 but gives no process id, so the
            // copy's name is looked up in a snapshot. pid_ stays 0 when the snapshot does not list
            // it.
            if (reinterpret_cast<INT_PTR>(result) > 32) pid_ = FindProcess(name_);
        }
    }
    // Cleared so that programs this process starts later do not inherit them.
    SetEnvironmentVariableW(L"CONFORMANCE_CHILD_FOLDER", nullptr);
    SetEnvironmentVariableW(L"CONFORMANCE_CHILD_EXIT_CODE", nullptr);
}

Child::~Child() {
    // Without this a child would keep waiting until its own two-minute limit. The wait below is
    // bounded at 20 seconds, and folder_ is only destroyed after this body.
    if (pid_ != 0 && !ended_) End();
    // Its folder goes only once it has gone (a running program's file cannot be removed).
    if (pid_ != 0) {
        // Its exit code is asked for too: here that waits until the shell that started it has
        // written it to the folder's machine.
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_);
        if (process) {
            WaitForSingleObject(process, 20000);
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            CloseHandle(process);
        }
    }
    if (handle_) CloseHandle(handle_);
}

// ended_ is set before the write, so the destructor does not write again even when this write
// failed. With pid 1234 the file is the empty <folder>\1234.end.
bool Child::End() {
    ended_ = true;
    return WriteWholeFile(folder_ / (std::to_wstring(pid_) + L".end"), "");
}

// The loop stops at the first match, so of several processes with that name the earliest listed
// wins.
DWORD FindProcess(const std::wstring& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    DWORD found = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0; more = Process32NextW(snapshot, &entry)) {
        if (name == entry.szExeFile) found = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return found;
}

bool Listed(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        found = entry.th32ProcessID == pid;
    }
    CloseHandle(snapshot);
    return found;
}

}  // namespace conformance
