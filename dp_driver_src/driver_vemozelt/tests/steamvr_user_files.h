// SteamVR's per-user paths file where the driver looks for it, for tests of the settings fix:
// <system drive>:\Users\<logon name>\AppData\Local\openvr\openvrpaths.vrpath. Here that lies on
// the test's simulated machine; on Windows it is the user's own file, so whatever lay there is
// put back when the object goes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/windows_folder.h"

class UserPathsFile {
public:
    UserPathsFile() {
        wchar_t system_folder[MAX_PATH] = {};
        GetSystemDirectoryW(system_folder, MAX_PATH);
        wchar_t user[256] = {};
        DWORD size = 256;
        GetUserNameW(user, &size);
        std::wstring folder = std::wstring(1, system_folder[0]) + L":";
        for (const std::wstring& part : {std::wstring(L"Users"), std::wstring(user), std::wstring(L"AppData"),
                                        std::wstring(L"Local"), std::wstring(L"openvr")}) {
            folder += L"\\" + part;
            CreateDirectoryW(folder.c_str(), nullptr);  // most of them are there already
        }
        path_ = folder + L"\\openvrpaths.vrpath";
        kept_ = conformance::ReadWholeFile(path_, &existed_);
    }
    ~UserPathsFile() {
        if (existed_) {
            conformance::WriteWholeFile(path_, kept_);
        } else {
            DeleteFileW(path_.c_str());
        }
    }
    UserPathsFile(const UserPathsFile&) = delete;
    UserPathsFile& operator=(const UserPathsFile&) = delete;

    const std::wstring& path() const { return path_; }
    bool Write(const std::string& json) const { return conformance::WriteWholeFile(path_, json); }
    void Remove() const { DeleteFileW(path_.c_str()); }

private:
    std::wstring path_;
    std::string kept_;
    bool existed_ = false;
};

// A Windows path as a JSON string, quotation marks included.
inline std::string JsonString(const std::wstring& path) {
    std::string text = "\"";
    for (wchar_t c : path) {
        if (c == L'\\' || c == L'"') text += '\\';
        text += static_cast<char>(c);  // the tests' paths are ASCII
    }
    return text + "\"";
}

// A paths file listing the folders as SteamVR's config folders.
inline std::string PathsListing(const std::vector<std::wstring>& folders) {
    std::string config;
    for (const std::wstring& folder : folders) config += (config.empty() ? "" : ", ") + JsonString(folder);
    return "{\"config\": [" + config + "], \"runtime\": [\"C:\\\\Steam\\\\SteamVR\"], \"version\": 1}";
}
