// GetPrivateProfile*W: reads the INI file afresh on every call, as Windows does for a
// file that is not cached, so a change by another program is seen at the next read.
#include <windows.h>

#include <algorithm>
#include <string>

#include "profile_parser.h"
#include "vemo/machine.h"

namespace {

using vemo::machine::IniDocument;

// Decodes the file as Windows does: UTF-16LE with its byte-order mark, UTF-8 with its
// mark, otherwise text in the ANSI code page.
bool LoadProfile(LPCWSTR file_name, IniDocument* doc) {
    if (!file_name || !*file_name) return false;
    std::wstring path = file_name;
    if (path.find_first_of(L"\\/") == std::wstring::npos) {
        // A bare file name lives in the Windows folder.
        path = L"C:\\Windows\\" + path;
    }
    std::string bytes;
    if (!vemo::machine::ReadWholeFile(vemo::machine::HostPath(path), &bytes)) return false;
    std::wstring text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = vemo::machine::WideFromUtf8(bytes.substr(3));
    } else if (!bytes.empty()) {
        const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                          nullptr, 0);
        text.resize(static_cast<size_t>(std::max(n, 0)));
        if (n > 0) {
            MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                text.data(), n);
        }
    }
    *doc = vemo::machine::ParseIni(text);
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
    // An optional sign, then digits up to the first other character: hexadecimal after "0x"
    // or "0X", decimal otherwise; no digits read as 0. The value wraps at 32 bits.
    const wchar_t* p = buffer;
    while (*p == L' ' || *p == L'\t') ++p;
    bool negative = false;
    if (*p == L'-' || *p == L'+') {
        negative = *p == L'-';
        ++p;
    }
    uint32_t base = 10;
    if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) {
        base = 16;
        p += 2;
    }
    uint32_t value = 0;
    for (;; ++p) {
        uint32_t digit;
        if (*p >= L'0' && *p <= L'9') {
            digit = static_cast<uint32_t>(*p - L'0');
        } else if (base == 16 && *p >= L'a' && *p <= L'f') {
            digit = static_cast<uint32_t>(*p - L'a' + 10);
        } else if (base == 16 && *p >= L'A' && *p <= L'F') {
            digit = static_cast<uint32_t>(*p - L'A' + 10);
        } else {
            break;
        }
        value = value * base + digit;
    }
    return negative ? static_cast<UINT>(0u - value) : static_cast<UINT>(value);
}
