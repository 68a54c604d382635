// The bridge's copy of WyxPlugin.ini: filled once at start, with three keys read again from
// the file every time they are asked for, so that the companion's microphone switch acts on
// the next packet.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class PluginSettings {
public:
    void Load(std::string path);
    // Each reads its key from the file now and keeps it; ReadNoAAC returns 1 whatever it read.
    int32_t ReadMicWork();
    int32_t ReadChangeSpeaker();
    int32_t ReadNoAAC();

    int32_t controllertype = 0;
    int32_t triggertest = -1;
    int32_t super = 0;
    std::string leftControllerModelNumber;
    std::string rightControllerModelNumber;
    std::string HmdModelNumber;
    std::string ControllerInputProfilePath;
    std::string HmdInputProfilePath;
    std::string leftControllerModelName;
    std::string rightControllerModelName;
    std::string SystemName;
    std::string ManufacturerName;
    std::wstring iniPath;
    int32_t AudioCapturePort = 0;
    int32_t mtu = 0;
    int32_t VemoAudioModel = 0;
    int32_t AudioDelayTime = 0;
    // Read and written by the receive and playback threads at once.
    std::atomic<int32_t> MicWork{0};
    std::atomic<int32_t> ChangeSpeaker{0};
    std::atomic<int32_t> NoAAC{0};
    // The 16-byte value the virtual audio device checks before it takes audio from us, as 32
    // hexadecimal digits (VEMO/VacGuard); the built-in value unless the file names another.
    std::string VacGuard;
};

// The value the virtual audio device's driver ships with.
extern const char kDefaultVacGuard[];

extern PluginSettings g_settings;
