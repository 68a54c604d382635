/*
 * Reads every setting from one ini file into the global record, using the Win32 private-profile
 * calls. Integers come from GetPrivateProfileIntW with a fallback each, and strings go through one
 * shared 256-character buffer before being narrowed. Floats are read as strings and parsed with
 * atof. Two values are adjusted after reading: AudioDelayTime is capped at 500, and cutx and cuty
 * are overridden for four known eye heights.
 */
#include "plugin_settings.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "utils.h"

// Holds the class's member defaults until Load is called on it.
PluginSettings g_settings;

namespace {

// A string key read into the shared 256-character buffer, so longer values are cut to
// their first 255 characters.
std::string ReadString(const wchar_t* section, const wchar_t* key, const wchar_t* fallback,
                       wchar_t* buffer, const std::wstring& ini) {
    // A missing key copies fallback into buffer; the size of 256 includes the terminator, and each
    // call overwrites the previous value.
    GetPrivateProfileStringW(section, key, fallback, buffer, 256, ini.c_str());
    return NarrowFromWide(buffer);
}

int32_t ReadInt(const wchar_t* section, const wchar_t* key, int32_t fallback,
                const std::wstring& ini) {
    // GetPrivateProfileIntW returns a UINT, cast back to int32_t here; a missing key yields
    // fallback.
    return static_cast<int32_t>(GetPrivateProfileIntW(section, key, fallback, ini.c_str()));
}

}  // namespace

void PluginSettings::Load(std::string path) {
    // The wide path is kept in the record, and ini refers to that stored copy for every read
    // below.
    iniPath = WideFromNarrow(path);
    const std::wstring& ini = iniPath;

    bitrate = ReadInt(L"codec", L"bitrate", 30000000, ini);
    maxBitrate = ReadInt(L"codec", L"maxBitrate", 50000000, ini);
    controllertype = ReadInt(L"VEMO", L"controllertype", 0, ini);
    triggertest = ReadInt(L"VEMO", L"triggertest", 0, ini);
    super = ReadInt(L"VEMO", L"super", 0, ini);

    wchar_t buffer[256];
    // Zeroed once; each ReadString call writes a terminated value, so the buffer is reused across
    // all string reads.
    std::memset(buffer, 0, sizeof(buffer));
    leftControllerModelNumber = ReadString(L"VEMO", L"leftControllerModelNumber", L"vemo", buffer, ini);
    rightControllerModelNumber = ReadString(L"VEMO", L"rightControllerModelNumber", L"vemo", buffer, ini);
    HmdModelNumber = ReadString(L"VEMO", L"HmdModelNumber", L"vemo", buffer, ini);
    ControllerInputProfilePath = ReadString(L"VEMO", L"ControllerInputProfilePath", L"vemo", buffer, ini);
    HmdInputProfilePath = ReadString(L"VEMO", L"HmdInputProfilePath", L"vemo", buffer, ini);
    leftControllerModelName = ReadString(L"VEMO", L"leftControllerModelName", L"vemo", buffer, ini);
    rightControllerModelName = ReadString(L"VEMO", L"rightControllerModelName", L"vemo", buffer, ini);
    SystemName = ReadString(L"VEMO", L"SystemName", L"vemo", buffer, ini);
    ManufacturerName = ReadString(L"VEMO", L"ManufacturerName", L"vemo", buffer, ini);
    dstip = ReadString(L"NET", L"dstip", L"192.168.0.100", buffer, ini);

    AudioCapturePort = ReadInt(L"VEMO", L"AudioCapturePort", 0, ini);
    mtu = ReadInt(L"rtp", L"mtu", 0, ini);
    VemoAudioModel = ReadInt(L"VEMO", L"VemoAudioModel", 1, ini);
    AudioDelayTime = ReadInt(L"VEMO", L"AudioDelayTime", 0, ini);
    portl = ReadInt(L"VEMO", L"portl", 29702, ini);
    portr = ReadInt(L"VEMO", L"portr", 29704, ini);
    porth = ReadInt(L"VEMO", L"porth", 29722, ini);

    // The second read of AudioDelayTime replaces the one above, capped only from above: 800
    // becomes 500, while -20 stays -20.
    const int32_t delay = ReadInt(L"VEMO", L"AudioDelayTime", 0, ini);
    AudioDelayTime = delay > 500 ? 500 : delay;

    codegop = ReadInt(L"VEMO", L"codegop", 4, ini);
    reversal = ReadInt(L"VEMO", L"reversal", 0, ini);

    // Text that atof cannot parse gives 0.0.
    scale = static_cast<float>(atof(ReadString(L"session", L"scale", L"1.0", buffer, ini).c_str()));

    cutx = ReadInt(L"PICTURE", L"cutx", 448, ini);
    cuty = ReadInt(L"PICTURE", L"cuty", 448, ini);
    cut = ReadInt(L"PICTURE", L"cut", 1, ini);
    eyeWidth = ReadInt(L"session", L"eyeWidth", 1920, ini);
    eyeHeight = ReadInt(L"session", L"eyeHeight", 1920, ini);
    // For a known eyeHeight, the ini's cutx and cuty are discarded: 2560 gives 624 for both. Any
    // other height keeps the values read above, default 448; eyeWidth plays no part.
    switch (eyeHeight) {
        case 1920: cutx = cuty = 448; break;
        case 2560: cutx = cuty = 624; break;
        case 2304: cutx = cuty = 576; break;
        case 1664: cutx = cuty = 384; break;
        default: break;
    }

    historypose = ReadInt(L"Function", L"historypose", 0, ini);
    fps = ReadInt(L"session", L"fps", 0, ini);

    interPupilDistance = static_cast<float>(
        atof(ReadString(L"session", L"interPupilDistance", L"1.0", buffer, ini).c_str()));
    fov = static_cast<float>(atof(ReadString(L"session", L"fov", L"1.0", buffer, ini).c_str()));

    // The default here, "dorva", differs from the "vemo" used by the other string keys.
    hmd = ReadString(L"Function", L"hmd", L"dorva", buffer, ini);
}
