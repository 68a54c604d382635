/*
 * Builds a simulated user's PC inside a host folder, where each Windows path maps under
 * root/drives/<letter>. SetUp writes the machine, registry and audio settings, links or copies the
 * build's programs into Steam's and SteamVR's folders, and adds a second driver in SteamVR's
 * drivers folder. It also writes SteamVR's settings and the openvrpaths driver registrations, then
 * installs the companion's application folder. Each helper reports failure through the shared g_ok
 * flag. SetUp resets that flag first and returns it last, so one failed file makes the call return
 * false while the remaining files are still written.
 */
#include "sim_pc/user_pc.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace sim_pc {

const char* const kSteam = "C:\\Program Files (x86)\\Steam";
const char* const kSteamVr = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\SteamVR";
const char* const kApplication = "C:\\VemoVR";
const char* const kProfile = "C:\\Users\\vemo";

namespace {

// Cleared by any helper that fails; SetUp sets it true before its first write, so a run depends
// only on its own writes.
bool g_ok = true;

void Write(const fs::path& path, const std::string& text) {
    std::error_code ec;
    // A failed directory creation is not reported here; it shows up as the stream failing below.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        std::cerr << "user pc: cannot write " << path << "\n";
        g_ok = false;
    }
}

// A program of the PC is the build's, linked in (it keeps its own name and folder when it
// runs, and finds the PC through the machine folder it inherits).
void Link(const std::string& target, const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // An existing file or link at the path would make create_symlink fail, so it is removed first;
    // a missing one just sets ec, which create_symlink then overwrites.
    fs::remove(path, ec);
    fs::create_symlink(target, path, ec);
    if (ec) {
        std::cerr << "user pc: cannot link " << path << ": " << ec.message() << "\n";
        g_ok = false;
    }
}

// A program that works out its folder from its own file is copied (hard-linked if it can).
void Place(const std::string& source, const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::remove(path, ec);
    // If the hard link fails, for example across file systems, the file is copied; ec then holds
    // only the copy's result.
    fs::create_hard_link(source, path, ec);
    if (ec) fs::copy_file(source, path, ec);
    if (ec) {
        std::cerr << "user pc: cannot place " << path << ": " << ec.message() << "\n";
        g_ok = false;
    }
}

// Escapes only backslashes and quotes, e.g. C:\VemoVR becomes "C:\\VemoVR".
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Joins the quoted items with ", " inside "[ " and " ]"; an empty list gives "[  ]".
std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[ ";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
    return out + " ]";
}

}  // namespace

// Example with root /m: "C:\VemoVR\x" becomes /m/drives/c/VemoVR/x; a path with no drive letter
// only gets its slashes turned.
std::string HostPath(const std::string& root, const std::string& windows_path) {
    std::string path = windows_path;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (path.size() >= 2 && path[1] == ':') {
        const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
        path = root + "/drives/" + drive + path.substr(2);
    }
    return path;
}

bool SetUp(const std::string& root, const Programs& programs, const Options& options) {
    g_ok = true;
    auto at = [&root](const std::string& windows) { return fs::path(HostPath(root, windows)); };
    const std::string steam = kSteam, steamvr = kSteamVr, app = kApplication, profile = kProfile;

    // The stream truncates, so this starts machine.ini afresh on each SetUp; further sections can
    // only be appended after it.
    Write(fs::path(root) / "machine.ini",
          "[gpu]\nnvidia=1\n[processes]\nscope=machine\n[steamvr]\nseconds=" + std::to_string(options.steamvr_seconds) + "\n");
    Write(fs::path(root) / "registry.ini",
          "[HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command]\n@=\"" + steamvr + "\\bin\\win64\\vrmonitor.exe\" \"%1\"\n"
          "[HKEY_CLASSES_ROOT\\steam\\Shell\\Open\\Command]\n@=\"" + steam + "\\steam.exe\" -- \"%1\"\n");
    Write(fs::path(root) / "audio.ini", "[render]\nformat=float\nrate=48000\nchannels=2\n[sound]\npattern=ramp\n");

    // Steam and SteamVR.
    if (!programs.steam.empty()) Link(programs.steam, at(steam + "\\steam.exe"));
    // Empty files: only their presence matters, no program is behind them.
    Write(at(steamvr + "\\bin\\win64\\vrmonitor.exe"), "");
    Write(at(steamvr + "\\bin\\win64\\vrstartup.exe"), "");
    Link(programs.vrserver, at(steamvr + "\\bin\\win64\\vrserver.exe"));
    if (!programs.vrpathreg.empty()) Link(programs.vrpathreg, at(steamvr + "\\bin\\win32\\vrpathreg.exe"));
    // The maker's other SteamVR driver, which the companion moves out of SteamVR's way.
    Write(at(steamvr + "\\drivers\\0vemo\\driver.vrdrivermanifest"), "{\n   \"name\" : \"vemohome\"\n}\n");
    Write(at(steamvr + "\\drivers\\0vemo\\bin\\win64\\driver_vemohome.dll"), "");
    Write(at(steam + "\\config\\steamvr.vrsettings"),
          "{\n   \"lastVersionNotice\" : \"1.21.8\",\n   \"steamvr\" : {\n      \"motionSmoothing\" : true\n   }\n}\n");
    Write(at(profile + "\\AppData\\Local\\openvr\\openvrpaths.vrpath"),
          "{\n   \"config\" : " + JsonArray({steam + "\\config"}) + ",\n   \"external_drivers\" : " +
              JsonArray(options.registered) + ",\n   \"jsonid\" : \"vrpathreg\",\n   \"log\" : " +
              JsonArray({steam + "\\logs"}) + ",\n   \"runtime\" : " + JsonArray({steamvr}) + ",\n   \"version\" : 1\n}\n");

    // The companion's application folder.
    std::error_code ec;
    fs::create_directories(at(app), ec);
    if (!programs.driver.empty()) {
        // Merges into any existing folder; WyxPlugin.ini is written after the copy, so it replaces
        // the copied one.
        fs::copy(programs.driver, at(app + "\\driver"), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::cerr << "user pc: cannot install the driver folder: " << ec.message() << "\n";
            g_ok = false;
        }
        Write(at(app + "\\driver\\bin\\win64\\WyxPlugin.ini"),
              "[VEMO]\ncontrollertype=0\nMicWork=1\nAudioCapturePort=" + std::to_string(options.audio_port) +
                  "\nVemoAudioModel=1\nAudioDelayTime=0\n");
    }
    if (!programs.companion.empty()) Place(programs.companion, at(app + "\\VemoVR Lumeno DP.exe"));
    // Written even when no companion is placed, and truncated on each call, so later appended
    // lines must follow SetUp.
    Write(at(app + "\\assistant.ini"), "[General]\nlanguage=" + options.language + "\nloglevel=0\n");
    return g_ok;
}

}  // namespace sim_pc
