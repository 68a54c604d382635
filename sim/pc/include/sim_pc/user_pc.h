// A user's PC on the simulated machine, as the companion meets it: Steam with SteamVR
// installed (the monitor's registry command, vrmonitor.exe, vrstartup.exe, vrpathreg.exe, the
// SteamVR-like host as bin\win64\vrserver.exe, the maker's other driver in drivers\0vemo),
// Steam registered for "steam:" URLs, the user's openvrpaths.vrpath and SteamVR settings, an
// NVIDIA GPU, a playing PC sound, and the companion's application folder installed.
#pragma once

#include <string>
#include <vector>

namespace sim_pc {

// Windows paths of the PC.
extern const char* const kSteam;        // C:\Program Files (x86)\Steam
extern const char* const kSteamVr;      // ...\steamapps\common\SteamVR
extern const char* const kApplication;  // C:\VemoVR
extern const char* const kProfile;      // C:\Users\vemo

struct Programs {
    std::string companion;   // the build's "VemoVR Lumeno DP.exe" (empty: not installed)
    std::string driver;      // the build's driver folder (app/driver)
    std::string steam;       // the Steam client stand-in (empty: Steam is registered, but
                             // its program is missing, so it starts nothing)
    std::string vrserver;    // the SteamVR-like host
    std::string vrpathreg;   // SteamVR's registration tool (empty: none)
};

struct Options {
    std::vector<std::string> registered;  // drivers registered with SteamVR before the start
    int steamvr_seconds = 3;               // how long SteamVR runs once Steam starts it
    std::string language = "EN";           // the companion's assistant.ini
    int audio_port = 29714;                // WyxPlugin.ini AudioCapturePort
};

// Sets the PC up in the machine folder root; false (with a line on standard error) when a
// file cannot be made.
bool SetUp(const std::string& root, const Programs& programs, const Options& options);

// The host path of a Windows path of the PC.
std::string HostPath(const std::string& root, const std::string& windows_path);

}  // namespace sim_pc
