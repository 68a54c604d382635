// The drivers SteamVR loads, as SteamVR finds them: every folder that openvrpaths.vrpath of
// the machine's user lists under "external_drivers" is a driver folder whose
// driver.vrdrivermanifest names the driver, and whose library is
// bin\win64\driver_<name>.dll.
#pragma once

#include <string>
#include <vector>

namespace sim_steamvr {

struct RegisteredDriver {
    std::string folder;   // as registered (a Windows path)
    std::string name;     // from the manifest; empty when it has none
    std::string library;  // host path of bin/win64/driver_<name>.dll; empty when not found
    std::string problem;  // why the driver cannot be loaded; empty when it can
};

// The user's openvrpaths.vrpath as a host path: <profile>\AppData\Local\openvr, the profile
// being machine.ini [system] home= or <system drive>:\Users\<logon name>.
std::string PathsFile();

// The registered drivers in the order the paths file lists them; empty without a paths file.
std::vector<RegisteredDriver> RegisteredDrivers();

}  // namespace sim_steamvr
