/*
 * Loads, edits and saves the machine's device tree, the text file devices.ini in the machine
 * folder. Each [instance id] header starts a Device, and each key=value line after it is appended
 * to that device, so repeated keys keep their order. ReadTree parses the file without taking a
 * lock. ChangeTree serialises changes: it holds an exclusive flock on devices.lock, reads the tree
 * afresh, lets the caller edit the copy, then writes the whole file through a temporary that is
 * renamed over it. The rest are shared helpers: case-insensitive ASCII comparison, GUID text in
 * both directions, settings from machine.ini, and UTF-8 to and from the ANSI code page.
 */
#include "device_tree.h"

#include <setupapi.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vemo/machine.h"

namespace vemo::setupapi {

// The cast to unsigned char is needed because isspace is undefined for negative char values, which
// bytes above 0x7F become; "  a b \t" gives "a b", and a line of only blanks gives "".
std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

namespace {

// An empty path means no machine is set up; ReadTree then treats the tree as empty.
std::string TreePath() {
    const std::string root = machine::Root();
    return root.empty() ? std::string() : root + "/devices.ini";
}

// Lines are counted from 1 for the message; on ERROR_BADDB the tree keeps the devices read before
// the bad line.
DWORD ParseTree(const std::string& content, DeviceTree* tree) {
    tree->devices.clear();
    std::istringstream in(content);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = Trim(raw);
        // Only lines that start with ';' or '#' are comments; a ';' later in a line stays part of
        // its value.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // The size check keeps "[]" from being a section, so it fails below as a bad line, while
        // "[ ]" opens a device with an empty id.
        if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
            Device device;
            device.instance_id = Trim(line.substr(1, line.size() - 2));
            tree->devices.push_back(device);
            continue;
        }
        // Splits at the first '=', so "Name=a=b" gives key "Name" and value "a=b"; a line without
        // '=', a line starting with '=', or a value line before any section is rejected.
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0 || tree->devices.empty()) {
            std::fprintf(stderr, "%s:%d: not a device section or key=value line\n", TreePath().c_str(),
                         number);
            return ERROR_BADDB;
        }
        tree->devices.back().values.emplace_back(Trim(line.substr(0, equals)),
                                                 Trim(line.substr(equals + 1)));
    }
    return ERROR_SUCCESS;
}

// Puts a blank line between devices and each value on its own line; comments and blank lines of
// the read file are lost, since ParseTree drops them.
std::string FormatTree(const DeviceTree& tree) {
    std::string out;
    for (const Device& device : tree.devices) {
        if (!out.empty()) out += "\n";
        out += "[" + device.instance_id + "]\n";
        for (const auto& [key, value] : device.values) out += key + "=" + value + "\n";
    }
    return out;
}

// Held for one change of the tree, so that two programs never interleave theirs.
class TreeLock {
public:
    // O_CLOEXEC stops programs started from this one from inheriting the descriptor, and with it
    // the lock; flock waits until any other holder releases, and the wait is retried when a signal
    // interrupts it.
    explicit TreeLock(const std::string& root) {
        fd_ = open((root + "/devices.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    // Closing the descriptor releases the flock lock.
    ~TreeLock() {
        if (fd_ >= 0) close(fd_);
    }
    // Reports whether the lock file could be opened.
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes to a name that carries the process id, for example devices.ini.new.4242, so concurrent
// writers never share a temporary; the rename replaces the file in one step, so ReadTree, which
// takes no lock, sees either the old tree or the new one whole.
bool WriteWhole(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".new." + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << content;
        out.flush();
        if (!out) {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Matches keys case-insensitively and keeps file order; an absent key gives an empty list.
std::vector<std::string> Device::All(const std::string& key) const {
    std::vector<std::string> entries;
    for (const auto& [k, v] : values) {
        if (SameText(k, key)) entries.push_back(v);
    }
    return entries;
}

// The pointer points into values and stays good only until values next changes, for example
// through Set or Erase.
const std::string* Device::First(const std::string& key) const {
    for (const auto& [k, v] : values) {
        if (SameText(k, key)) return &v;
    }
    return nullptr;
}

// Because the key is erased first, its entries move to the end of the device's values; an empty
// entries list just removes the key.
void Device::Set(const std::string& key, const std::vector<std::string>& entries) {
    Erase(key);
    for (const std::string& entry : entries) values.emplace_back(key, entry);
}

// Rebuilds the list instead of erasing in place, which keeps the other keys in their order.
void Device::Erase(const std::string& key) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& pair : values) {
        if (!SameText(pair.first, key)) kept.push_back(std::move(pair));
    }
    values = std::move(kept);
}

// A missing or empty value gives fallback; otherwise atoi decides, so "1" and " 2" are true while
// "0" and "yes" are false.
bool Device::Flag(const std::string& key, bool fallback) const {
    const std::string* value = First(key);
    if (!value || value->empty()) return fallback;
    return std::atoi(value->c_str()) != 0;
}

// Returns the first device whose id matches case-insensitively; the pointer stays good only until
// devices changes.
Device* DeviceTree::Find(const std::string& instance_id) {
    for (Device& device : devices) {
        if (SameText(device.instance_id, instance_id)) return &device;
    }
    return nullptr;
}

DWORD ReadTree(DeviceTree* tree) {
    tree->devices.clear();
    const std::string path = TreePath();
    // A missing machine or a missing file is not an error: the tree stays empty and the call
    // succeeds.
    if (path.empty() || access(path.c_str(), F_OK) != 0) return ERROR_SUCCESS;
    std::string content;
    if (!machine::ReadWholeFile(path, &content)) return ERROR_BADDB;
    return ParseTree(content, tree);
}

// The lock is taken before reading, so the change works on the last tree written, and no other
// program writes between this read and this write; the lock is released when lock leaves scope,
// after the write.
DWORD ChangeTree(const std::function<DWORD(DeviceTree&)>& change) {
    const std::string root = machine::Root();
    if (root.empty()) return ERROR_ACCESS_DENIED;
    TreeLock lock(root);
    if (!lock.held()) return ERROR_ACCESS_DENIED;
    DeviceTree tree;
    const DWORD read = ReadTree(&tree);
    if (read != ERROR_SUCCESS) return read;
    const DWORD result = change(tree);
    // A change that returns an error leaves the file untouched, whatever it did to the copy.
    if (result != ERROR_SUCCESS) return result;
    return WriteWhole(TreePath(), FormatTree(tree)) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD InjectedFault(const char* call) {
    const std::string value = machine::Setting("setupapi", std::string("fail.") + call, "");
    if (value.empty()) return 0;
    // Base 0 accepts decimal, 0x-prefixed hex or 0-prefixed octal, so fail.SetupDiRemoveDevice=5
    // and =0x5 both give 5; text that is not a number gives 0, which means the call is not set to
    // fail.
    return static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
}

bool RunsInWow64() { return std::atoi(machine::Setting("setupapi", "wow64", "0").c_str()) != 0; }

// Texts of different lengths are unequal without further checks; each byte is lowered through
// unsigned char, as in Trim.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Accepts exactly 38 characters: braces around 32 hex digits of either case, with dashes at 9, 14,
// 19 and 24, counting the opening brace as 0; on false, guid is left unchanged.
bool ParseGuid(const std::string& text, GUID* guid) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    std::string hex;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const bool dash_place = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash_place != (text[i] == '-')) return false;
        if (!dash_place) {
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
            hex += text[i];
        }
    }
    // For example, "{01234567-89ab-cdef-0123-456789abcdef}" gives Data1 0x01234567, Data2 0x89ab,
    // Data3 0xcdef, and Data4 starting 0x01, 0x23.
    auto part = [&](size_t at, size_t digits) {
        return std::strtoull(hex.substr(at, digits).c_str(), nullptr, 16);
    };
    guid->Data1 = static_cast<uint32_t>(part(0, 8));
    guid->Data2 = static_cast<uint16_t>(part(8, 4));
    guid->Data3 = static_cast<uint16_t>(part(12, 4));
    for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<uint8_t>(part(16 + 2 * i, 2));
    return true;
}

// Always writes lower-case hex in the same 38-character braced form, which ParseGuid reads back;
// 40 bytes hold it with the terminating NUL.
std::string FormatGuid(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// Asks WideCharToMultiByte for the size first, then converts into a buffer of exactly that size;
// passing the length instead of -1 keeps a terminating NUL out of the result, and empty input or a
// failed conversion gives "".
std::string AnsiFromUtf8(const std::string& text) {
    const std::wstring wide = machine::WideFromUtf8(text);
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                            nullptr);
    }
    return out;
}

// Uses the same two-step sizing as AnsiFromUtf8, in the other direction through a wide string.
std::string Utf8FromAnsi(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), wide.data(), n);
    return machine::Utf8FromWide(wide);
}

}  // namespace vemo::setupapi
