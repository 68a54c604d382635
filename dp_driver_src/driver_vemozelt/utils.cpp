#include "utils.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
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

// The process each name was last found in, held open. The watchdog asks every 10 ms, and a
// process that runs keeps running: its handle says for certain whether that very process
// has ended (its id may be another process's by then), where a snapshot reads every process
// of the machine. One handle per name asked for stays open.
std::mutex g_found_mutex;
std::map<std::string, HANDLE> g_found;

// The process of that id, when it runs under that executable name.
HANDLE OpenIfNamed(DWORD pid, const std::string& name) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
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

void Remember(const std::string& name, HANDLE process) {
    std::lock_guard<std::mutex> lock(g_found_mutex);
    HANDLE& slot = g_found[name];
    if (slot) CloseHandle(slot);
    slot = process;
}

}  // namespace

bool IsProcessRunning(std::string name) {
    {
        std::lock_guard<std::mutex> lock(g_found_mutex);
        const auto found = g_found.find(name);
        if (found != g_found.end()) {
            DWORD code = 0;
            if (GetExitCodeProcess(found->second, &code) && code == STILL_ACTIVE) return true;
            CloseHandle(found->second);
            g_found.erase(found);
        }
    }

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
            if (HANDLE process = OpenIfNamed(entry.th32ProcessID, name)) Remember(name, process);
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
