// The system folder and the logon name of the simulated machine (machine.ini [system]).
#include <windows.h>

#include <cctype>
#include <string>

#include "vemo/machine.h"

namespace {

// Copies text with its terminator when it fits; otherwise the size it needs.
UINT CopyOut(const std::wstring& text, LPWSTR buffer, UINT size) {
    const UINT needed = static_cast<UINT>(text.size() + 1);
    if (!buffer || size < needed) return needed;
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return needed - 1;
}

}  // namespace

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    const std::string drive = vemo::machine::Setting("system", "drive", "C");
    wchar_t letter = L'C';
    if (!drive.empty() && std::isalpha(static_cast<unsigned char>(drive[0]))) {
        letter = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(drive[0])));
    }
    return CopyOut(std::wstring(1, letter) + L":\\Windows\\system32", buffer, size);
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring name =
        vemo::machine::WideFromUtf8(vemo::machine::Setting("system", "user", "vemo"));
    // The size counts the terminator, in and out.
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = L'\0';
    *size = needed;
    return TRUE;
}
