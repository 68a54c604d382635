// INI text as the Windows private-profile functions read it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vemo::machine {

struct IniEntry {
    std::wstring key;
    std::wstring value;
    size_t line = 0;  // the line it stands on, counted from 0
    // False for a line of a section with neither "=" nor a comment's ";": reads do not find it,
    // while a write of a key of that name takes its line.
    bool assigned = true;
    std::wstring text;  // the value as it stands, blanks trimmed and quotes kept
};

struct IniSection {
    std::wstring name;
    size_t line = 0;  // the line of its header
    std::vector<IniEntry> entries;
};

struct IniDocument {
    std::vector<IniSection> sections;

    // The first section of that name (letter case ignored), then the first key of that
    // name in it; null when either is missing. Later sections of the same name are not
    // searched, as Windows does not.
    const std::wstring* Find(const std::wstring& section, const std::wstring& key) const;
    // The same look-up, giving the section and the entry (null when missing).
    const IniSection* FindSection(const std::wstring& section) const;
    static const IniEntry* FindEntry(const IniSection& section, const std::wstring& key);
    // The line a write of the key takes: the first entry of that name, lines without "=" too.
    static const IniEntry* FindLineOf(const IniSection& section, const std::wstring& key);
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
// trimmed and one pair of matching quotes around the value removed. Lines without "=" are
// entries that reads do not find (IniEntry::assigned); comment lines (";") and lines before
// the first section are ignored.
IniDocument ParseIni(const std::wstring& text);
// The same for text already split into lines (without their line feeds); entries and
// sections remember their line numbers.
IniDocument ParseIniLines(const std::vector<std::wstring>& lines);

// A profile file's bytes split into lines, each kept byte for byte, so that a write can
// change one line and leave every other byte of the file as it was.
struct ProfileFile {
    enum class Encoding { Ansi, Utf8, Utf16 };
    Encoding encoding = Encoding::Ansi;
    std::string mark;                // the byte-order mark the file starts with, if any
    std::vector<std::string> raw;    // each line's bytes, its line feed included
    std::vector<std::wstring> text;  // each line decoded, without its line feed
};

// Splits and decodes a file's bytes as DecodeProfile does.
ProfileFile SplitProfile(const std::string& bytes);
// A line's text in the file's encoding, without a line end.
std::string EncodeProfileLine(const ProfileFile& file, const std::wstring& text);

// Letter-case-insensitive comparison as the profile functions do it (ASCII and Latin-1).
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

// Without the blanks (spaces, tabs, carriage returns, byte-order marks) at either end.
std::wstring Trim(const std::wstring& text);

}  // namespace vemo::machine
