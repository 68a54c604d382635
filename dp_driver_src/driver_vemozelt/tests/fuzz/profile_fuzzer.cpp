// WyxPlugin.ini as the driver reads it: the private-profile file's decoding (UTF-16 or UTF-8
// with their marks, the ANSI code page otherwise), its parsing, the look-up of every key the
// driver reads and the integer rule on each value; and, for one input in eight (by its
// length, so that a crash replays), the driver's whole settings load from the file, with
// the record's own rules (clamps, tables, floats).
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "plugin_settings.h"
#include "profile_parser.h"

namespace {

struct Key {
    const wchar_t* section;
    const wchar_t* name;
};

// What the driver's settings record reads.
const Key kKeys[] = {
    {L"codec", L"bitrate"}, {L"codec", L"maxBitrate"}, {L"VEMO", L"controllertype"}, {L"VEMO", L"triggertest"},
    {L"VEMO", L"super"}, {L"VEMO", L"leftControllerModelNumber"}, {L"VEMO", L"HmdModelNumber"},
    {L"VEMO", L"ManufacturerName"}, {L"NET", L"dstip"}, {L"VEMO", L"AudioCapturePort"}, {L"rtp", L"mtu"},
    {L"VEMO", L"VemoAudioModel"}, {L"VEMO", L"AudioDelayTime"}, {L"VEMO", L"porth"}, {L"VEMO", L"reversal"},
    {L"session", L"scale"}, {L"PICTURE", L"cutx"}, {L"session", L"eyeHeight"}, {L"Function", L"historypose"},
    {L"session", L"fps"}, {L"session", L"interPupilDistance"}, {L"session", L"fov"}, {L"Function", L"hmd"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseDiscardingLog();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const vemo::machine::IniDocument doc = vemo::machine::ParseIni(vemo::machine::DecodeProfile(bytes));
    uint32_t sum = 0;
    for (const Key& key : kKeys) {
        if (const std::wstring* value = doc.Find(vemo::machine::Trim(key.section), key.name)) {
            sum += vemo::machine::ProfileInteger(value->c_str());
        }
    }
    (void)sum;
    if (size % 8 == 0) {
        fuzz::WriteMachineFile("drives/c/Driver/WyxPlugin.ini", data, size);
        PluginSettings settings;
        settings.Load("C:\\Driver\\WyxPlugin.ini");
    }
    return 0;
}
