// INI text as the Windows private-profile functions read it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vemo::machine {

struct IniSection {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> entries;
};

struct IniDocument {
    std::vector<IniSection> sections;

    // The first section of that name (letter case ignored), then the first key of that
    // name in it; null when either is missing. Later sections of the same name are not
    // searched, as Windows does not.
    const std::wstring* Find(const std::wstring& section, const std::wstring& key) const;
};

// The text of a profile file's bytes, decoded as Windows does: UTF-16LE with its byte-order
// mark, UTF-8 with its mark, otherwise text in the ANSI code page.
std::wstring DecodeProfile(const std::string& bytes);

// A value read as GetPrivateProfileInt reads it: blanks, an optional sign, then digits up to
// the first other character, hexadecimal after "0x", octal after "0o", binary after "0b"
// (prefixes in lower case only), decimal otherwise; no digits read as 0. The value wraps at
// 32 bits.
uint32_t ProfileInteger(const wchar_t* text);

// Parses INI text: "[name]" section lines, "key=value" lines with blanks around both
// trimmed and one pair of matching quotes around the value removed. Lines without "="
// and lines before the first section are ignored.
IniDocument ParseIni(const std::wstring& text);

// Letter-case-insensitive comparison as the profile functions do it (ASCII and Latin-1).
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

// Without the blanks (spaces, tabs, carriage returns, byte-order marks) at either end.
std::wstring Trim(const std::wstring& text);

}  // namespace vemo::machine
