/*
 * Fills the global PluginSettings from an ini file through the Windows private-profile calls and
 * rereads three keys on demand. Load stores the path that ReadMicWork, ReadChangeSpeaker and
 * ReadNoAAC use, so it has to run before them.
 */
#include "mic_settings.h"

#include <windows.h>

#include <cstring>

#include "utils.h"

PluginSettings g_settings;

const char kDefaultVacGuard[] = "7D3A91C45E08B26F1CE743A9D0258BF6";

namespace {

// A missing key reads as 0.
int32_t ReadInt(const wchar_t* section, const wchar_t* key, const std::wstring& ini) {
    return static_cast<int32_t>(GetPrivateProfileIntW(section, key, 0, ini.c_str()));
}

}  // namespace

void PluginSettings::Load(std::string path) {
    iniPath = WideFromNarrow(path);
    // A missing key gives 0 here, replacing the -1 that triggertest starts with.
    controllertype = ReadInt(L"VEMO", L"controllertype", iniPath);
    triggertest = ReadInt(L"VEMO", L"triggertest", iniPath);
    super = ReadInt(L"VEMO", L"super", iniPath);

    // One buffer for the nine strings, so a longer value is cut to its first 255 characters.
    wchar_t buffer[256];
    std::memset(buffer, 0, sizeof(buffer));
    std::string* const strings[] = {&leftControllerModelNumber, &rightControllerModelNumber, &HmdModelNumber,
                                    &ControllerInputProfilePath, &HmdInputProfilePath, &leftControllerModelName,
                                    &rightControllerModelName, &SystemName, &ManufacturerName};
    const wchar_t* const keys[] = {L"leftControllerModelNumber", L"rightControllerModelNumber", L"HmdModelNumber",
                                   L"ControllerInputProfilePath", L"HmdInputProfilePath", L"leftControllerModelName",
                                   L"rightControllerModelName", L"SystemName", L"ManufacturerName"};
    for (size_t i = 0; i < 9; ++i) {
        // A missing key gives the text passed as the default here.
        GetPrivateProfileStringW(L"VEMO", keys[i], L"vemo", buffer, 256, iniPath.c_str());
        *strings[i] = NarrowFromWide(buffer);
    }

    AudioCapturePort = ReadInt(L"VEMO", L"AudioCapturePort", iniPath);
    mtu = ReadInt(L"rtp", L"mtu", iniPath);
    VemoAudioModel = ReadInt(L"VEMO", L"VemoAudioModel", iniPath);
    AudioDelayTime = ReadInt(L"VEMO", L"AudioDelayTime", iniPath);
    // Capped at 500: 800 in the file becomes 500, and lower values are kept.
    if (AudioDelayTime > 500) AudioDelayTime = 500;
    MicWork = ReadInt(L"VEMO", L"MicWork", iniPath);

    // The built-in value applies when the key is absent; 64 characters leave room for its 32
    // digits and the terminator.
    const std::wstring fallback = WideFromNarrow(kDefaultVacGuard);
    wchar_t guard[64] = {};
    GetPrivateProfileStringW(L"VEMO", L"VacGuard", fallback.c_str(), guard, 64, iniPath.c_str());
    VacGuard = NarrowFromWide(guard);
}

// Called on every pass of the playback loop, so a change to the file takes effect without a
// restart.
int32_t PluginSettings::ReadMicWork() {
    const int32_t value = ReadInt(L"VEMO", L"MicWork", iniPath);
    MicWork = value;
    return value;
}

int32_t PluginSettings::ReadChangeSpeaker() {
    const int32_t value = ReadInt(L"VEMO", L"ChangeSpeaker", iniPath);
    ChangeSpeaker = value;
    return value;
}

int32_t PluginSettings::ReadNoAAC() {
    NoAAC = ReadInt(L"VEMO", L"NoAAC", iniPath);
    return 1;
}
