// GetPrivateProfile*W: reads the INI file afresh on every call, as Windows does for a
// file that is not cached, so a change by another program is seen at the next read.
#include <windows.h>

#include <algorithm>
#include <string>

#include "profile_parser.h"
#include "vemo/machine.h"

namespace {

using vemo::machine::IniDocument;

bool LoadProfile(LPCWSTR file_name, IniDocument* doc) {
    if (!file_name || !*file_name) return false;
    std::wstring path = file_name;
    if (path.find_first_of(L"\\/") == std::wstring::npos) {
        // A bare file name lives in the Windows folder.
        path = L"C:\\Windows\\" + path;
    }
    std::string bytes;
    if (!vemo::machine::ReadWholeFile(vemo::machine::HostPath(path), &bytes)) return false;
    *doc = vemo::machine::ParseIni(vemo::machine::DecodeProfile(bytes));
    return true;
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value,
                               LPWSTR returned, DWORD size, LPCWSTR file_name) {
    if (!returned || size == 0) return 0;
    std::wstring value;
    IniDocument doc;
    const std::wstring* found = nullptr;
    // Blanks around the section name the caller passes do not count, as in the file.
    if (section && key && LoadProfile(file_name, &doc)) found = doc.Find(vemo::machine::Trim(section), key);
    if (found) {
        value = *found;
    } else {
        value = default_value ? default_value : L"";
        // Windows drops trailing blanks of the default.
        while (!value.empty() && value.back() == L' ') value.pop_back();
    }
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), returned);
    returned[n] = L'\0';
    SetLastError(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file_name) {
    wchar_t buffer[30] = {};
    if (GetPrivateProfileStringW(section, key, L"", buffer, 30, file_name) == 0) {
        return static_cast<UINT>(default_value);
    }
    return static_cast<UINT>(vemo::machine::ProfileInteger(buffer));
}
