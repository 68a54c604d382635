// GetModuleFileNameA: the wide path in the ANSI code page, cut as Windows cuts it.
#include <windows.h>

#include <climits>
#include <string>

DWORD GetModuleFileNameA(HMODULE module, LPSTR filename, DWORD size) {
    std::wstring wide(PATH_MAX, L'\0');
    const DWORD n = GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return 0;
    wide.resize(n);
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), narrow.data(), bytes,
                            nullptr, nullptr);
    }
    if (!filename || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (narrow.size() >= size) {
        // Cut to size - 1 characters and terminated, as Windows does since XP.
        narrow.copy(filename, size - 1);
        filename[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    narrow.copy(filename, narrow.size());
    filename[narrow.size()] = '\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(narrow.size());
}
