#include "utils.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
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

bool IsProcessRunning(std::string name) {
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
