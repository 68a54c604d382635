// Code-page conversions for the code pages the simulated machine can have as its ANSI
// code page: 1252 (the default, Western Europe), 28591 (ISO 8859-1) and 65001 (UTF-8).
#include <windows.h>

#include <cstdlib>
#include <string>

#include "vemo/machine.h"

namespace {

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes, which Windows maps to the
// control character of the same value.
const uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// CP_ACP and CP_OEMCP both become the machine's ANSI code page, so an OEM request gets the same
// conversions. Any other value passes through unchanged and is checked by Supported afterwards.
UINT Resolve(UINT code_page) {
    if (code_page == CP_ACP || code_page == CP_OEMCP) return GetACP();
    return code_page;
}

bool Supported(UINT cp) { return cp == 1252 || cp == 28591 || cp == CP_UTF8; }

// In 1252, a byte from 0x80 to 0x9F with a nonzero table entry decodes to that entry. Every other
// byte, including the five unassigned ones and every 28591 byte, becomes the character of the same
// value, so byte 0x81 gives U+0081.
wchar_t DecodeByte(UINT cp, unsigned char b) {
    if (cp == 1252 && b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] != 0) {
        return static_cast<wchar_t>(kCp1252High[b - 0x80]);
    }
    return static_cast<wchar_t>(b);
}

// -1 when the character has no byte in that single-byte code page.
int EncodeChar(UINT cp, wchar_t wc) {
    // ASCII encodes to itself. For 1252 the table is searched first; a character from 0x80 to 0x9F
    // that is not in the table keeps its own byte only when that slot is unassigned, since an
    // assigned slot means that byte stands for another character. U+0081 gives 0x81, while U+0080
    // gives -1. Up to 0xFF, any remaining character (and every one in 28591) keeps its value.
    const uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) return static_cast<int>(c);
    if (cp == 1252) {
        for (int i = 0; i < 32; ++i) {
            if (kCp1252High[i] == c) return 0x80 + i;
        }
        if (c >= 0x80 && c <= 0x9F) {
            return kCp1252High[c - 0x80] == 0 ? static_cast<int>(c) : -1;
        }
    }
    if (c <= 0xFF) return static_cast<int>(c);
    return -1;
}

}  // namespace

UINT GetACP() {
    // The value is read once, on the first call, from the machine's "system"/"acp" setting. A
    // non-numeric value parses to 0, which like any unsupported page falls back to 1252.
    static const UINT acp = [] {
        const std::string value = vemo::machine::Setting("system", "acp", "1252");
        const UINT cp = static_cast<UINT>(std::strtoul(value.c_str(), nullptr, 10));
        return Supported(cp) ? cp : 1252u;
    }();
    return acp;
}

int WideCharToMultiByte(UINT code_page, DWORD, LPCWCH wide, int wide_count, LPSTR multi,
                        int multi_size, LPCCH default_char, LPBOOL used_default_char) {
    const UINT cp = Resolve(code_page);
    // UTF-8 has a byte form for every character: no default character is taken or reported.
    const bool utf8_default = cp == CP_UTF8 && (default_char || used_default_char);
    // For UTF-8, passing a default character or a used-default flag is itself an invalid
    // parameter.
    if (!wide || !Supported(cp) || multi_size < 0 || (multi_size > 0 && !multi) || utf8_default) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count means a null-terminated string and includes its terminator. L"ab" gives
    // count 3 and 3 output bytes, the last one null.
    const size_t count = wide_count < 0 ? std::wcslen(wide) + 1 : static_cast<size_t>(wide_count);
    std::string out;
    bool used_default = false;
    if (cp == CP_UTF8) {
        out = vemo::machine::Utf8FromWide(std::wstring(wide, count));
    } else {
        // Only the first byte of default_char is used; without it the fallback is '?'.
        const char fallback = default_char ? *default_char : '?';
        for (size_t i = 0; i < count; ++i) {
            const int b = EncodeChar(cp, wide[i]);
            if (b < 0) {
                out += fallback;
                used_default = true;
            } else {
                out += static_cast<char>(b);
            }
        }
    }
    // The flag is written before the size checks, so a size query or a too-small buffer still
    // reports it.
    if (used_default_char) *used_default_char = used_default ? TRUE : FALSE;
    // A zero size is a query: it returns the bytes needed and writes nothing.
    if (multi_size == 0) return static_cast<int>(out.size());
    // An output that does not fit is not copied at all; nothing is partly written.
    if (out.size() > static_cast<size_t>(multi_size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(multi, out.size());
    return static_cast<int>(out.size());
}

int MultiByteToWideChar(UINT code_page, DWORD, LPCCH multi, int multi_count, LPWSTR wide,
                        int wide_count) {
    const UINT cp = Resolve(code_page);
    if (!multi || !Supported(cp) || wide_count < 0 || (wide_count > 0 && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // As in the other direction, a negative count includes the terminator, so the output includes
    // a null character.
    const size_t count =
        multi_count < 0 ? std::char_traits<char>::length(multi) + 1 : static_cast<size_t>(multi_count);
    std::wstring out;
    if (cp == CP_UTF8) {
        out = vemo::machine::WideFromUtf8(std::string(multi, count));
    } else {
        // A single-byte page gives exactly one character per byte.
        out.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            out += DecodeByte(cp, static_cast<unsigned char>(multi[i]));
        }
    }
    // A zero count is a size query, and a too-small buffer gets nothing, as in
    // WideCharToMultiByte.
    if (wide_count == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(wide_count)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(out.begin(), out.end(), wide);
    return static_cast<int>(out.size());
}
