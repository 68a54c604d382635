#include "steamvr_settings_fix.h"

#include <windows.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include <vemo/machine.h>

#include "driver_context.h"
#include "utils.h"

namespace {

// Json::Reader never throws for bad text, but it does for input nested beyond its stack
// limit; treat that as a failed parse.
bool ParseJson(const std::string& text, Json::Value* root) {
    try {
        Json::Reader reader;
        if (reader.parse(text, *root)) return true;
    } catch (const std::exception&) {
    }
    *root = Json::Value();
    return false;
}

// The member of an object, or null for a missing member or a value that is no object
// (jsoncpp throws when a non-object is indexed by name).
Json::Value Member(const Json::Value& object, const char* name) {
    if (!object.isObject()) return Json::Value();
    const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
    return found ? *found : Json::Value();
}

Json::Value ReadJsonFile(const std::string& path) {
    Json::Value root;
    ParseJson(ReadFileToString(path), &root);
    return root;
}

// The config folders of the paths file, in order; false (after the error line) when the
// file gives none. Elements that are no strings are reported and skipped.
bool ConfigFolders(std::vector<std::string>* folders) {
    const Json::Value config = Member(ReadJsonFile(OpenVrPathsFileLocation()), "config");
    if (config.isNull() || !config.isArray()) {
        DriverLog("root config error");
        return false;
    }
    for (Json::ArrayIndex i = 0; i < config.size(); ++i) {
        const Json::Value& folder = config[i];
        if (!folder.isString()) {
            DriverLog("root config error");
            continue;
        }
        folders->push_back(folder.asString());
    }
    return true;
}

// atoi's reading (blanks, a sign, digits), but saturated at the int range as the Windows
// runtime's atoi does, instead of overflowing.
int SaturatingAtoi(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

std::string OpenVrPathsFileLocation() {
    wchar_t system_folder[50] = {};
    GetSystemDirectoryW(system_folder, 50);
    std::wstring path(1, system_folder[0]);
    path += L"://Users//";
    wchar_t user[50] = {};
    DWORD size = 50;
    GetUserNameW(user, &size);
    path += user;
    path += L"//AppData//Local//openvr//openvrpaths.vrpath";
    return NarrowFromWide(path);
}

std::string ReadFileToString(std::string path) {
    const std::string host = vemo::machine::HostPath(path);
    if (host.empty()) return std::string();
    FILE* file = std::fopen(host.c_str(), "rb");
    if (!file) return std::string();
    // Only a plain file has a size to read (a folder opens here, unlike on Windows, and
    // reports a size no buffer can hold).
    struct stat info {};
    std::string result;
    long size = -1;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
        try {
            std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
            if (std::fread(buffer.data(), 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)) {
                result = buffer.data();  // up to the first null byte
            }
        } catch (const std::bad_alloc&) {
            // Too large to hold: as unreadable.
        }
    }
    std::fclose(file);
    return result;
}

void WriteJsonFile(Json::Value value, std::string path) {
    Json::StyledWriter writer;
    std::cout << writer.write(value) << "\n\n";

    const std::string host = vemo::machine::HostPath(path);
    static std::atomic<unsigned> counter{0};
    const std::string temporary = host + ".tmp" + std::to_string(getpid()) + "-" +
                                  std::to_string(counter.fetch_add(1));
    FILE* file = host.empty() ? nullptr : std::fopen(temporary.c_str(), "wb");
    if (!file) {
        std::cout << "error\xEF\xBC\x9A" "can not find or create the file which named \" demo.json\"." << std::endl;
        return;
    }
    const std::string text = writer.write(value);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), host.c_str()) != 0) {
        std::remove(temporary.c_str());
        std::cout << "error\xEF\xBC\x9A" "can not find or create the file which named \" demo.json\"." << std::endl;
    }
}

void DisableMotionSmoothing() {
    std::vector<std::string> folders;
    if (!ConfigFolders(&folders)) return;
    for (const std::string& folder : folders) {
        const std::string path = folder + "//steamvr.vrsettings";
        Json::Value root = ReadJsonFile(path);
        const Json::Value steamvr = Member(root, "steamvr");
        if (steamvr.isNull() || !steamvr.isObject()) {
            DriverLog("root steamvr error");
            continue;
        }
        // Already off: leave the file alone, so SteamVR's own writes are never raced.
        const Json::Value current = Member(steamvr, "motionSmoothing");
        if (current.isString() && current.asString() == "false") continue;
        root["steamvr"]["motionSmoothing"] = "false";
        WriteJsonFile(root, path);
    }
}

int GetSteamVrVersion() {
    std::vector<std::string> folders;
    if (!ConfigFolders(&folders)) return 1218;
    for (const std::string& folder : folders) {
        const Json::Value root = ReadJsonFile(folder + "//steamvr.vrsettings");
        const Json::Value notice = Member(root, "lastVersionNotice");
        // A notice of another type is as good as none.
        if (notice.isNull() || !notice.isString()) {
            DriverLog("get lastVersionNotice error");
            continue;
        }
        std::string text = notice.asString();
        if (text.empty()) continue;
        EraseAll(text, ".", 1);
        return SaturatingAtoi(text);
    }
    return 1218;
}
