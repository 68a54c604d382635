// The driver's copy of WyxPlugin.ini, filled once when SteamVR loads the driver.
#pragma once

#include <cstdint>
#include <string>

// Each numeric default equals Load's fallback for that key, so an unloaded record matches an empty
// ini. The exception is the string fields, which start empty rather than holding "vemo", "dorva"
// or the dstip default.
class PluginSettings {
public:
    // Converts the narrow path to wide and overwrites every field on each call.
    void Load(std::string path);

    std::wstring iniPath;
    int32_t reversal = 0;
    float scale = 1.0f;
    int32_t controllertype = 0;
    int32_t triggertest = 0;
    int32_t super = 0;
    int32_t codegop = 4;
    std::string leftControllerModelNumber;
    std::string rightControllerModelNumber;
    std::string HmdModelNumber;
    std::string ControllerInputProfilePath;
    std::string HmdInputProfilePath;
    std::string leftControllerModelName;
    std::string rightControllerModelName;
    std::string SystemName;
    std::string ManufacturerName;
    std::string hmd;
    int32_t AudioCapturePort = 0;
    int32_t mtu = 0;
    int32_t VemoAudioModel = 1;
    // At most 500 after Load; there is no lower bound.
    int32_t AudioDelayTime = 0;
    int32_t portl = 29702;
    int32_t portr = 29704;
    int32_t porth = 29722;
    int32_t bitrate = 30000000;
    int32_t maxBitrate = 50000000;
    // After Load, replaced for eyeHeight 1920, 2560, 2304 or 1664, whatever the ini says.
    int32_t cutx = 448;
    int32_t cuty = 448;
    int32_t cut = 1;
    int32_t eyeWidth = 1920;
    int32_t eyeHeight = 1920;
    int32_t historypose = 0;
    float fov = 1.0f;
    float interPupilDistance = 1.0f;
    int32_t fps = 0;
    std::string dstip;
};

// The driver's settings record.
extern PluginSettings g_settings;
