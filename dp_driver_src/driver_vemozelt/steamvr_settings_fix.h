// SteamVR's per-user settings: motion smoothing kept off in every steamvr.vrsettings that
// openvrpaths.vrpath lists, and SteamVR's version read from the same files.
#pragma once

#include <string>

#include <json/json.h>

// Sets steamvr/motionSmoothing to the string "false" in every listed settings file that
// does not hold it yet. Errors are logged; nothing is thrown.
void DisableMotionSmoothing();

// lastVersionNotice of the first settings file that has one, with its dots removed, as a
// number ("1.21.8" gives 1218); 1218 when no file has it.
int GetSteamVrVersion();

// The file's whole content; empty when it cannot be read whole.
std::string ReadFileToString(std::string path);

// Writes the value in jsoncpp's styled form, whole: a temporary file beside it, then
// renamed over it, so that a reader never meets a half-written file.
void WriteJsonFile(Json::Value value, std::string path);

// "<system drive>://Users//<logon name>//AppData//Local//openvr//openvrpaths.vrpath".
std::string OpenVrPathsFileLocation();
