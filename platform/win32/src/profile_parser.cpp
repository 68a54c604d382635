#include "profile_parser.h"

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
