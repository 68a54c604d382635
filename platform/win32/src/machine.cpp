/*
 * Maps the simulated Windows machine onto a host folder named by VEMO_PLATFORM_ROOT: drive-letter
 * paths go under its drives folder and settings come from its machine.ini. Windows wide strings
 * and host UTF-8 cross through the two converters here, which every path and setting lookup uses.
 * When the variable is unset, settings give their fallback, drive paths map to an empty string,
 * and host paths come back only re-encoded.
 */
#include "vemo/machine.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "profile_parser.h"

namespace vemo::machine {

// An empty result stands for "no machine folder" and callers check for it before building paths.
std::string Root() {
    const char* root = std::getenv("VEMO_PLATFORM_ROOT");
    return root ? std::string(root) : std::string();
}

// The ini file is read and parsed again on every call, so an edit by tests is seen at once; a
// missing folder, file, section or key all give the fallback.
std::string Setting(const std::string& section, const std::string& key,
                    const std::string& fallback) {
    const std::string root = Root();
    if (root.empty()) return fallback;
    std::string content;
    if (!ReadWholeFile(root + "/machine.ini", &content)) return fallback;
    const IniDocument doc = ParseIni(WideFromUtf8(content));
    const std::wstring* value = doc.Find(WideFromUtf8(section), WideFromUtf8(key));
    return value ? Utf8FromWide(*value) : fallback;
}

namespace {

template <typename Char>
bool HasDrive(const std::basic_string<Char>& path) {
    // The check below 0x80 keeps a wide character from being narrowed into a false letter before
    // isalpha sees it.
    return path.size() >= 2 && path[1] == ':' && path[0] < 0x80 &&
           std::isalpha(static_cast<unsigned char>(path[0]));
}

}  // namespace

// Separators become '/' first, so "C:\Users\a.txt" with root "/m" becomes
// "/m/drives/c/Users/a.txt"; a path without a drive, such as "\tmp\x", is only converted to
// "/tmp/x".
std::string HostPath(const std::wstring& windows_path) {
    std::wstring path = windows_path;
    for (auto& c : path) {
        if (c == L'\\') c = L'/';
    }
    if (!HasDrive(path)) return Utf8FromWide(path);
    const std::string root = Root();
    if (root.empty()) return std::string();
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    std::string rest = Utf8FromWide(path.substr(2));
    // A drive-relative "C:foo" gets a slash so that it reads as "/m/drives/c/foo" and not
    // "/m/drives/cfoo".
    if (!rest.empty() && rest[0] != '/') rest.insert(rest.begin(), '/');
    return root + "/drives/" + drive + rest;
}

std::string HostPath(const std::string& windows_path) {
    // Narrow paths from Windows code are in the ANSI code page.
    const int n = MultiByteToWideChar(CP_ACP, 0, windows_path.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::string();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, windows_path.c_str(), -1, wide.data(), n);
    // The count from the first call includes the terminator, which is dropped here.
    wide.resize(static_cast<size_t>(n - 1));
    return HostPath(wide);
}

// Reverses HostPath: "/m/drives/d/x/y" gives "D:\x\y" and a bare "/m/drives/d" gives "D:\";
// anything else, such as "/m/drives/dx", is only converted.
std::wstring WindowsPath(const std::string& host_path) {
    const std::string root = Root();
    if (!root.empty()) {
        const std::string drives = root + "/drives/";
        if (host_path.compare(0, drives.size(), drives) == 0 && host_path.size() > drives.size()) {
            const char drive = host_path[drives.size()];
            const std::string rest = host_path.substr(drives.size() + 1);
            if (std::isalpha(static_cast<unsigned char>(drive)) && (rest.empty() || rest[0] == '/')) {
                std::wstring out;
                out += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(drive)));
                out += L':';
                std::wstring tail = WideFromUtf8(rest.empty() ? "/" : rest);
                for (auto& c : tail) {
                    if (c == L'/') c = L'\\';
                }
                return out + tail;
            }
        }
    }
    return WideFromUtf8(host_path);
}

std::string Utf8FromWide(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        // Code points beyond the Unicode range and lone surrogates are written as the replacement
        // character U+FFFD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For U+00E9, 0xE9 >> 6 is 3, so the bytes are 0xC3 and 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring WideFromUtf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0;
        size_t extra = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            // A sequence cut short by the end of the text counts as invalid, just like a missing
            // continuation byte.
            if (i + k >= text.size()) {
                ok = false;
                break;
            }
            const unsigned char cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out += static_cast<wchar_t>(0xFFFD);
            // Only the lead byte is skipped, so the bytes after it are read again as new lead
            // bytes.
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
    return out;
}

// An empty file succeeds with empty content; *content is only written on success.
bool ReadWholeFile(const std::string& host_path, std::string* content) {
    if (host_path.empty()) return false;
    std::ifstream in(host_path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    *content = ss.str();
    return true;
}

}  // namespace vemo::machine
