// The process's environment variables, on the C library's environment (which the programs
// it starts inherit); names and values are UTF-8 there.
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "vemo/machine.h"

namespace {
// The C library's environment is not safe for concurrent changes; the layer's own calls at
// least do not race each other.
std::mutex g_environment_mutex;
}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    if (!name || !*name) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::wstring value;
    {
        std::lock_guard<std::mutex> lock(g_environment_mutex);
        const char* found = std::getenv(vemo::machine::Utf8FromWide(name).c_str());
        if (!found) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        value = vemo::machine::WideFromUtf8(found);
    }
    // Too small a buffer: the size needed, terminator included.
    if (!buffer || size <= value.size()) return static_cast<DWORD>(value.size() + 1);
    value.copy(buffer, value.size());
    buffer[value.size()] = L'\0';
    return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    if (!name || !*name || std::wstring(name).find(L'=') != std::wstring::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string key = vemo::machine::Utf8FromWide(name);
    std::lock_guard<std::mutex> lock(g_environment_mutex);
    const int rc = value ? setenv(key.c_str(), vemo::machine::Utf8FromWide(value).c_str(), 1) : unsetenv(key.c_str());
    if (rc != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}
