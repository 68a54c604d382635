#include "utils.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

bool GetModulePath(char* buffer) {
    // The allocation base of the region holding this function is the module's handle.
    MEMORY_BASIC_INFORMATION mbi{};
    HMODULE module = nullptr;
    if (VirtualQuery(reinterpret_cast<LPCVOID>(&GetModulePath), &mbi, sizeof(mbi)) != 0) {
        module = static_cast<HMODULE>(mbi.AllocationBase);
    }
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    const int size = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    return WideCharToMultiByte(CP_ACP, 0, path, -1, buffer, size, nullptr, nullptr) != 0;
}

namespace {

// The processes the calling thread last found by name, held open. The watchdog asks every
// 10 ms, and a process that runs keeps running: its handle says for certain whether that very
// process has ended (its id may be another process's by then), where a snapshot reads every
// process of the machine. Each thread holds its own and closes them when it ends, so none
// outlives the thread (the watchdog's ends with the provider's Cleanup).
class HeldProcesses {
public:
    HeldProcesses() = default;
    HeldProcesses(const HeldProcesses&) = delete;
    HeldProcesses& operator=(const HeldProcesses&) = delete;
    ~HeldProcesses() {
        for (const auto& held : processes_) CloseHandle(held.second);
    }
    // True while the process held for name runs; one that has ended is let go. Only a wait
    // tells for certain: a process may end with the exit code STILL_ACTIVE (259) itself.
    bool StillRunning(const std::string& name) {
        const auto found = processes_.find(name);
        if (found == processes_.end()) return false;
        if (WaitForSingleObject(found->second, 0) == WAIT_TIMEOUT) return true;
        CloseHandle(found->second);
        processes_.erase(found);
        return false;
    }
    void Hold(const std::string& name, HANDLE process) {
        HANDLE& slot = processes_[name];
        if (slot) CloseHandle(slot);
        slot = process;
    }

private:
    std::map<std::string, HANDLE> processes_;
};

thread_local HeldProcesses t_held;

// The process of that id, when it runs under that executable name.
HANDLE OpenIfNamed(DWORD pid, const std::string& name) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return nullptr;
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    bool named = false;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        // The file name after the last separator (Windows accepts either).
        const std::wstring full(path);
        const size_t separator = full.find_last_of(L"\\/");
        named = NarrowFromWide(separator == std::wstring::npos ? full : full.substr(separator + 1)) == name;
    }
    if (!named) {
        CloseHandle(process);
        return nullptr;
    }
    return process;
}

}  // namespace

bool IsProcessRunning(std::string name) {
    // No process is named by nothing; and a name the runtime's locale cannot convert comes out
    // empty below, which must not make "" match it.
    if (name.empty()) return false;
    if (t_held.StillRunning(name)) return true;

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        printf("CreateToolhelp32Snapshot fail!!\n\n");
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(PROCESSENTRY32W);
    if (!Process32FirstW(snapshot, &entry)) {
        printf("Process32FirstW fail!!\n\n");
        CloseHandle(snapshot);
        return false;
    }
    do {
        if (NarrowFromWide(entry.szExeFile) == name) {
            CloseHandle(snapshot);
            // Held for the next call, unless it has gone (or is not ours to query) already.
            if (HANDLE process = OpenIfNamed(entry.th32ProcessID, name)) t_held.Hold(name, process);
            return true;
        }
    } while (Process32NextW(snapshot, &entry));
    CloseHandle(snapshot);
    return false;
}

void EraseAll(std::string& text, const std::string& pattern, int count) {
    // Either would never finish: nothing to find, or nothing erased at a find.
    if (pattern.empty() || count < 1) return;
    for (size_t pos = text.find(pattern); pos != std::string::npos; pos = text.find(pattern)) {
        text.erase(pos, static_cast<size_t>(count));
    }
}

std::wstring WideFromNarrow(const std::string& text) {
    std::vector<wchar_t> buffer(text.size() + 1, L'\0');
    size_t converted = 0;
    mbstowcs_s(&converted, buffer.data(), buffer.size(), text.c_str(), _TRUNCATE);
    return std::wstring(buffer.data());
}

std::string NarrowFromWide(const std::wstring& text) {
    std::vector<char> buffer(text.size() + 1, '\0');
    size_t converted = 0;
    wcstombs_s(&converted, buffer.data(), buffer.size(), text.c_str(), _TRUNCATE);
    return std::string(buffer.data());
}
