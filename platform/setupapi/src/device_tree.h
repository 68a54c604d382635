// The simulated machine's device tree (devices.ini) and its device-installation settings.
#pragma once

#include <windows.h>
#include <guiddef.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vemo::setupapi {

// The text without the blanks around it.
std::string Trim(const std::string& text);

// One device instance: its id and its values in file order. A key may repeat; the
// multi-string properties (HardwareID, CompatibleIDs) hold one entry per line.
struct Device {
    std::string instance_id;
    std::vector<std::pair<std::string, std::string>> values;

    std::vector<std::string> All(const std::string& key) const;
    const std::string* First(const std::string& key) const;
    bool Has(const std::string& key) const { return First(key) != nullptr; }
    void Set(const std::string& key, const std::vector<std::string>& entries);
    void Set(const std::string& key, const std::string& value) { Set(key, std::vector<std::string>{value}); }
    void Erase(const std::string& key);
    bool Flag(const std::string& key, bool fallback) const;
};

struct DeviceTree {
    std::vector<Device> devices;

    Device* Find(const std::string& instance_id);
};

// Reads the tree; an absent file is an empty tree. ERROR_BADDB for a file that is not
// the tree's format (the line is reported on standard error), ERROR_SUCCESS otherwise.
DWORD ReadTree(DeviceTree* tree);

// Changes the tree under the machine's device lock: reads it, lets change() work on it
// and, when change() returns ERROR_SUCCESS, writes it back whole (a new file renamed
// over the old one). Without a machine nothing can be changed (ERROR_ACCESS_DENIED).
DWORD ChangeTree(const std::function<DWORD(DeviceTree&)>& change);

// The error a call is set to fail with on this machine ([setupapi] fail.<call>=code in
// machine.ini), or 0.
DWORD InjectedFault(const char* call);
// Whether the calling program runs as a 32-bit program on 64-bit Windows.
bool RunsInWow64();

// Case-insensitive comparison of ASCII text, as device ids and INF names are compared.
bool SameText(const std::string& a, const std::string& b);

bool ParseGuid(const std::string& text, GUID* guid);
std::string FormatGuid(const GUID& guid);

// Text of the machine's files (UTF-8) to and from the ANSI code page of the A calls.
std::string AnsiFromUtf8(const std::string& text);
std::string Utf8FromAnsi(const std::string& text);

}  // namespace vemo::setupapi
