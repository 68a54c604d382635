#include "profile_parser.h"

#include <windows.h>

#include <algorithm>

#include "vemo/machine.h"

namespace vemo::machine {

namespace {

wchar_t FoldCase(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);
    return c;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == 0xFEFF; }

}  // namespace

std::wstring Trim(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

const std::wstring* IniDocument::Find(const std::wstring& section,
                                      const std::wstring& key) const {
    for (const auto& s : sections) {
        if (!EqualsNoCase(s.name, section)) continue;
        for (const auto& entry : s.entries) {
            if (EqualsNoCase(entry.first, key)) return &entry.second;
        }
        return nullptr;
    }
    return nullptr;
}

std::wstring DecodeProfile(const std::string& bytes) {
    std::wstring text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = WideFromUtf8(bytes.substr(3));
    } else if (!bytes.empty()) {
        const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                          nullptr, 0);
        text.resize(static_cast<size_t>(std::max(n, 0)));
        if (n > 0) {
            MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                text.data(), n);
        }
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
        if (digit >= base) break;
        value = value * base + digit;
    }
    return negative ? 0u - value : value;
}

IniDocument ParseIni(const std::wstring& text) {
    IniDocument doc;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        if (line[0] == L'[') {
            const size_t close = line.find(L']');
            IniSection section;
            section.name = Trim(line.substr(1, close == std::wstring::npos ? std::wstring::npos
                                                                           : close - 1));
            doc.sections.push_back(std::move(section));
            continue;
        }
        if (doc.sections.empty() || line[0] == L';') continue;
        const size_t eq = line.find(L'=');
        if (eq == std::wstring::npos) continue;
        std::wstring key = Trim(line.substr(0, eq));
        std::wstring value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') &&
            value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        doc.sections.back().entries.emplace_back(std::move(key), std::move(value));
    }
    return doc;
}

}  // namespace vemo::machine
