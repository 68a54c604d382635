// Driver-wide state: the log, the running flag and SteamVR's interfaces.
#pragma once

#include <atomic>
#include <string>

#include <openvr_driver.h>

// Writes one printf-style line to SteamVR's driver log; dropped while no log is set.
// A line longer than the 1024-byte buffer is cut.
void DriverLog(const char* format, ...);

// Names the calling thread for debuggers and profilers, where Windows can (version 1607 of
// Windows 10 and later; the call is looked up, not imported, so older ones still load us).
void NameThisThread(const wchar_t* name);

// The driver library's folder with its trailing separator, in the ANSI code page: the
// library's path with "driver_vemozelt.dll" erased. The settings file and the bridge lie there.
std::string DriverFolder();

// True from the middle of the provider's Init until its Cleanup; the worker threads loop
// while it is set.
extern std::atomic<bool> g_running;

// SteamVR's interfaces, taken from the driver context in Init. An empty slot is fetched
// from the stored context by its version string on first use.
namespace driver_context {

void Reset(vr::IVRDriverContext* context);
vr::IVRDriverContext* Context();
void* Fetch(const char* version);

vr::IVRServerDriverHost* ServerDriverHost();
vr::IVRSettings* Settings();
vr::IVRProperties* Properties();
vr::IVRDriverLog* DriverLogInterface();
vr::IVRDriverManager* DriverManager();
vr::IVRResources* Resources();
vr::IVRDriverInput* DriverInput();

// The interface DriverLog writes to.
void SetLogSink(vr::IVRDriverLog* sink);
vr::IVRDriverLog* LogSink();

}  // namespace driver_context
