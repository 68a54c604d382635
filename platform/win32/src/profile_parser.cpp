/*
 * Reads profile (INI) files the way the Windows private-profile functions do. SplitProfile picks
 * the encoding from a byte-order mark, then splits the bytes into lines, keeping each line's raw
 * bytes next to its decoded text. EncodeProfileLine turns one edited line back into bytes of that
 * same encoding. ParseIni and ParseIniLines build sections and entries that remember their line
 * numbers, and the IniDocument look-ups compare names with EqualsNoCase and return the first
 * match. ProfileInteger reads numbers as GetPrivateProfileInt does.
 */
#include "profile_parser.h"

#include <windows.h>

#include <algorithm>

#include "vemo/machine.h"

namespace vemo::machine {

namespace {

wchar_t FoldCase(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
    // Latin-1 capitals 0xC0–0xDE sit 32 below their small forms, so 0xC9 folds to 0xE9; 0xD7 is
    // the multiplication sign, which has no case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);
    return c;
}

// Counting U+FEFF as blank keeps a byte-order mark at the start of the text out of the first
// section name or key.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == 0xFEFF; }

}  // namespace

std::wstring Trim(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    // When every character is blank, b meets e and the result is empty.
    return s.substr(b, e - b);
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

const IniSection* IniDocument::FindSection(const std::wstring& section) const {
    for (const auto& s : sections) {
        if (EqualsNoCase(s.name, section)) return &s;
    }
    return nullptr;
}

const IniEntry* IniDocument::FindEntry(const IniSection& section, const std::wstring& key) {
    for (const auto& entry : section.entries) {
        // Entries with assigned false (lines without "=") are skipped here, while FindLineOf still
        // returns them.
        if (entry.assigned && EqualsNoCase(entry.key, key)) return &entry;
    }
    return nullptr;
}

const IniEntry* IniDocument::FindLineOf(const IniSection& section, const std::wstring& key) {
    for (const auto& entry : section.entries) {
        if (EqualsNoCase(entry.key, key)) return &entry;
    }
    return nullptr;
}

const std::wstring* IniDocument::Find(const std::wstring& section,
                                      const std::wstring& key) const {
    const IniSection* s = FindSection(section);
    // A missing section short-circuits to null without looking for the key.
    const IniEntry* entry = s ? FindEntry(*s, key) : nullptr;
    return entry ? &entry->value : nullptr;
}

namespace {

std::wstring DecodeAnsi(const std::string& bytes) {
    std::wstring text;
    if (bytes.empty()) return text;
    // The first call, with no buffer, returns the needed length; n is 0 on failure, so the text
    // stays empty.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      nullptr, 0);
    text.resize(static_cast<size_t>(std::max(n, 0)));
    if (n > 0) {
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    }
    return text;
}

std::wstring DecodeUtf16(const std::string& bytes) {
    std::wstring text;
    // Each unit is read low byte first, so 0x41 0x00 gives L'A'; an odd byte left at the end is
    // dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return text;
}

std::wstring Decode(ProfileFile::Encoding encoding, const std::string& bytes) {
    switch (encoding) {
        case ProfileFile::Encoding::Utf16: return DecodeUtf16(bytes);
        case ProfileFile::Encoding::Utf8: return WideFromUtf8(bytes);
        case ProfileFile::Encoding::Ansi: break;
    }
    return DecodeAnsi(bytes);
}

}  // namespace

ProfileFile SplitProfile(const std::string& bytes) {
    ProfileFile file;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        file.encoding = ProfileFile::Encoding::Utf16;
        file.mark = bytes.substr(0, 2);
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        file.encoding = ProfileFile::Encoding::Utf8;
        file.mark = bytes.substr(0, 3);
    }
    // A line ends after its line feed: one byte, or one 16-bit unit of a UTF-16 file.
    const size_t unit = file.encoding == ProfileFile::Encoding::Utf16 ? 2 : 1;
    // The mark belongs to no line, so raw lines never include it.
    size_t begin = file.mark.size();
    while (begin < bytes.size()) {
        size_t end = begin;
        bool feed = false;
        // In UTF-16 a feed is the unit 0x0A 0x00 at an even offset, so a 0x0A byte inside another
        // character never ends a line. For example, 61 00 0A 00 is one raw line of 4 bytes whose
        // text is "a".
        while (end + unit <= bytes.size()) {
            feed = bytes[end] == '\n' && (unit == 1 || bytes[end + 1] == '\0');
            end += unit;
            if (feed) break;
        }
        // A trailing incomplete unit stops the loop without a feed; setting end to the file size
        // keeps that byte in raw.
        if (!feed) end = bytes.size();  // the last line, or an odd byte left over
        std::string line = bytes.substr(begin, end - begin);
        // A carriage return before the feed stays in the text; Trim removes it later during
        // parsing.
        file.text.push_back(Decode(file.encoding, feed ? line.substr(0, line.size() - unit) : line));
        file.raw.push_back(std::move(line));
        begin = end;
    }
    return file;
}

std::string EncodeProfileLine(const ProfileFile& file, const std::wstring& text) {
    switch (file.encoding) {
        case ProfileFile::Encoding::Utf16: {
            std::string bytes;
            for (wchar_t c : text) {
                // Characters beyond the 16-bit range as surrogate pairs.
                auto put = [&bytes](uint32_t u) {
                    bytes += static_cast<char>(u & 0xFF);
                    bytes += static_cast<char>((u >> 8) & 0xFF);
                };
                const uint32_t u = static_cast<uint32_t>(c);
                // For U+1F600, u − 0x10000 = 0xF600, giving the high unit 0xD800 + 0x3D = 0xD83D
                // and the low unit 0xDC00 + 0x200 = 0xDE00.
                if (u >= 0x10000) {
                    put(0xD800 + ((u - 0x10000) >> 10));
                    put(0xDC00 + ((u - 0x10000) & 0x3FF));
                } else {
                    put(u);
                }
            }
            return bytes;
        }
        case ProfileFile::Encoding::Utf8: return Utf8FromWide(text);
        case ProfileFile::Encoding::Ansi: break;
    }
    // Characters the code page lacks become its default character, as Windows writes them.
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                      0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                            nullptr, nullptr);
    }
    return bytes;
}

std::wstring DecodeProfile(const std::string& bytes) {
    const ProfileFile file = SplitProfile(bytes);
    std::wstring text;
    for (size_t i = 0; i < file.text.size(); ++i) {
        // Lines are rejoined with "\n", so a file that ends in a line feed yields a final empty
        // line, matching the count in SplitProfile.
        if (i > 0) text += L'\n';
        text += file.text[i];
    }
    return text;
}

uint32_t ProfileInteger(const wchar_t* p) {
    while (*p == L' ' || *p == L'\t') ++p;
    bool negative = false;
    if (*p == L'-' || *p == L'+') {
        negative = *p == L'-';
        ++p;
    }
    // The prefixes are lower-case: "0X" reads as the number 0 followed by other characters.
    uint32_t base = 10;
    // The sign is read before the prefix, so "-0x10" gives 0u − 16 = 0xFFFFFFF0.
    if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'o' || p[1] == L'b')) {
        base = p[1] == L'x' ? 16 : p[1] == L'o' ? 8 : 2;
        p += 2;
    }
    uint32_t value = 0;
    for (;; ++p) {
        uint32_t digit;
        if (*p >= L'0' && *p <= L'9') {
            digit = static_cast<uint32_t>(*p - L'0');
        } else if (*p >= L'a' && *p <= L'f') {
            digit = static_cast<uint32_t>(*p - L'a' + 10);
        } else if (*p >= L'A' && *p <= L'F') {
            digit = static_cast<uint32_t>(*p - L'A' + 10);
        } else {
            break;
        }
        // A digit too large for the base ends the number: "12a" reads 12, and "0b102" reads 2.
        if (digit >= base) break;
        // Overflow wraps modulo 2^32, since unsigned arithmetic is used.
        value = value * base + digit;
    }
    // Negation also wraps: "-1" gives 0xFFFFFFFF.
    return negative ? 0u - value : value;
}

IniDocument ParseIni(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t pos = 0;
    // The test uses <= so that empty text still gives one line and a trailing "\n" gives a final
    // empty line; line numbers then match SplitProfile's.
    while (pos <= text.size()) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return ParseIniLines(lines);
}

IniDocument ParseIniLines(const std::vector<std::wstring>& lines) {
    IniDocument doc;
    for (size_t number = 0; number < lines.size(); ++number) {
        const std::wstring line = Trim(lines[number]);
        if (line.empty()) continue;
        if (line[0] == L'[') {
            const size_t close = line.find(L']');
            IniSection section;
            // Without "]" the rest of the line is the name; otherwise the text between the
            // brackets is used, so "[ a ]x" names section "a".
            section.name = Trim(line.substr(1, close == std::wstring::npos ? std::wstring::npos
                                                                           : close - 1));
            section.line = number;
            doc.sections.push_back(std::move(section));
            continue;
        }
        // Lines before the first header are dropped whatever they hold; a header is recognised
        // before this check, so it always opens a section.
        if (doc.sections.empty() || line[0] == L';') continue;
        const size_t eq = line.find(L'=');
        IniEntry entry;
        entry.line = number;
        if (eq == std::wstring::npos) {
            // The whole trimmed line becomes the key, so a later write of that name reuses this
            // line.
            entry.key = line;
            entry.assigned = false;
            doc.sections.back().entries.push_back(std::move(entry));
            continue;
        }
        entry.key = Trim(line.substr(0, eq));
        entry.value = Trim(line.substr(eq + 1));
        entry.text = entry.value;
        // Quotes come off only when both ends match and there are at least two characters: "\"x\""
        // becomes x, while a lone quote or 'x" is kept as it stands.
        if (entry.value.size() >= 2 && (entry.value[0] == L'"' || entry.value[0] == L'\'') &&
            entry.value.back() == entry.value[0]) {
            entry.value = entry.value.substr(1, entry.value.size() - 2);
        }
        doc.sections.back().entries.push_back(std::move(entry));
    }
    return doc;
}

}  // namespace vemo::machine
