/*
 * Lists the drivers named in the external_drivers array of the user's openvrpaths.vrpath, and
 * checks each folder for a driver.vrdrivermanifest and the win64 library its name implies. The
 * profile folder comes from the machine's system home setting or, when that is empty, from the
 * system drive and the user name. Each array entry yields one RegisteredDriver, with either a
 * library path or a problem text, in the file's order.
 */
#include "sim_steamvr/registered_drivers.h"

#include <json/json.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "vemo/machine.h"

namespace sim_steamvr {

namespace {

// False when the file cannot be opened or is not valid JSON; the parse errors are discarded.
bool ReadJson(const std::string& path, Json::Value* root) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Json::CharReaderBuilder builder;
    std::string errors;
    return Json::parseFromStream(builder, in, root, &errors);
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string PathsFile() {
    std::string profile = vemo::machine::Setting("system", "home", "");
    if (profile.empty()) {
        wchar_t system_folder[MAX_PATH] = {};
        // Only the drive part is kept below, e.g. "C:" from "C:\Windows\System32", giving
        // "C:\Users\<name>".
        GetSystemDirectoryW(system_folder, MAX_PATH);
        wchar_t user[256] = {};
        DWORD size = 256;
        GetUserNameW(user, &size);
        profile = vemo::machine::Utf8FromWide(std::wstring(system_folder, 2) + L"\\Users\\" + user);
    }
    return vemo::machine::HostPath(profile + "\\AppData\\Local\\openvr\\openvrpaths.vrpath");
}

std::vector<RegisteredDriver> RegisteredDrivers() {
    std::vector<RegisteredDriver> drivers;
    Json::Value paths;
    // A missing, unreadable or non-object paths file gives an empty list, not an error.
    if (!ReadJson(PathsFile(), &paths) || !paths.isObject()) return drivers;
    const Json::Value& external = paths["external_drivers"];
    if (!external.isArray()) return drivers;
    for (const Json::Value& entry : external) {
        RegisteredDriver driver;
        driver.folder = entry.isString() ? entry.asString() : std::string();
        const std::string folder = vemo::machine::HostPath(driver.folder);
        Json::Value manifest;
        if (folder.empty() || !ReadJson(folder + "/driver.vrdrivermanifest", &manifest) || !manifest.isObject()) {
            driver.problem = "no driver.vrdrivermanifest";
        } else if (!manifest["name"].isString() || manifest["name"].asString().empty()) {
            driver.problem = "the manifest names no driver";
        } else {
            driver.name = manifest["name"].asString();
            // For a manifest name "zelt" this is <folder>/bin/win64/driver_zelt.dll.
            const std::string library = folder + "/bin/win64/driver_" + driver.name + ".dll";
            if (IsFile(library)) {
                driver.library = library;
            } else {
                driver.problem = "no bin\\win64\\driver_" + driver.name + ".dll";
            }
        }
        drivers.push_back(driver);
    }
    return drivers;
}

}  // namespace sim_steamvr
