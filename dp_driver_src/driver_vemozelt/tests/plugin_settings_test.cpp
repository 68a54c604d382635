// The driver's settings record read from real WyxPlugin.ini files (in a folder of the test's
// own, by its Windows path) with Windows' private-profile functions.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "plugin_settings.h"
#include "portable/text.h"
#include "support/windows_folder.h"

namespace {

using conformance::WindowsFolder;
using portable::Narrow;

// Loads into a default-constructed record; the missing-file case shows which fields keep their
// defaults when nothing is read.
PluginSettings LoadFrom(const std::string& path) {
    PluginSettings s;
    s.Load(path);
    return s;
}

// Writes the file and gives its path as the driver is handed it: narrow, in the ANSI code page.
std::string Ini(const WindowsFolder& folder, const std::string& text) {
    // The file is always named WyxPlugin.ini inside the given folder, and its path is returned
    // narrowed by Narrow.
    const std::wstring path = folder / L"WyxPlugin.ini";
    EXPECT_TRUE(conformance::WriteWholeFile(path, text));
    return Narrow(path);
}

// With no file at all, every field takes its default. Only dstip is checked loosely, as not empty.
TEST(PluginSettings, MissingFileGivesTheDriverDefaults) {
    WindowsFolder dir;
    const PluginSettings s = LoadFrom(Narrow(dir / L"WyxPlugin.ini"));
    EXPECT_EQ(s.controllertype, 0);
    EXPECT_EQ(s.reversal, 0);
    EXPECT_FLOAT_EQ(s.scale, 1.0f);
    EXPECT_EQ(s.fps, 0);
    EXPECT_EQ(s.AudioCapturePort, 0);
    EXPECT_EQ(s.VemoAudioModel, 1);
    EXPECT_EQ(s.AudioDelayTime, 0);
    EXPECT_EQ(s.cutx, 448);
    EXPECT_EQ(s.cuty, 448);
    EXPECT_EQ(s.cut, 1);
    EXPECT_EQ(s.bitrate, 30000000);
    EXPECT_EQ(s.maxBitrate, 50000000);
    EXPECT_EQ(s.codegop, 4);
    EXPECT_EQ(s.portl, 29702);
    EXPECT_EQ(s.portr, 29704);
    EXPECT_EQ(s.porth, 29722);
    EXPECT_EQ(s.eyeWidth, 1920);
    EXPECT_EQ(s.eyeHeight, 1920);
    EXPECT_FLOAT_EQ(s.fov, 1.0f);
    EXPECT_FLOAT_EQ(s.interPupilDistance, 1.0f);
    for (const std::string* v :
         {&s.leftControllerModelNumber, &s.rightControllerModelNumber, &s.HmdModelNumber,
          &s.ControllerInputProfilePath, &s.HmdInputProfilePath, &s.leftControllerModelName,
          &s.rightControllerModelName, &s.SystemName, &s.ManufacturerName}) {
        EXPECT_EQ(*v, "vemo");
    }
    EXPECT_EQ(s.hmd, "dorva");
    EXPECT_FALSE(s.dstip.empty());
    EXPECT_EQ(s.iniPath, dir / L"WyxPlugin.ini");
}

TEST(PluginSettings, AudioDelayIsLimitedTo500) {
    // Values above 500 are clamped to 500, while negative and small values pass unchanged; no
    // lower bound is applied.
    for (auto [text, expected] : {std::pair{"800", 500}, {"500", 500}, {"-20", -20}, {"7", 7}}) {
        WindowsFolder dir;
        const auto s = LoadFrom(Ini(dir, std::string("[VEMO]\nAudioDelayTime=") + text));
        EXPECT_EQ(s.AudioDelayTime, expected) << text;
    }
}

// At heights 2560, 2304, 1664 and 1920 the cut is chosen from the height and replaces any cutx or
// cuty in the file. Height 2560 overrides 100 and 101, and 1920 overrides 5. At 1000 the file's
// values are kept, and missing ones take the default 448.
TEST(PluginSettings, EyeHeightSelectsTheCut) {
    struct Case {
        const char* ini;
        int cut;
    } cases[] = {
        {"[session]\neyeHeight=2560\n[PICTURE]\ncutx=100\ncuty=101\n", 624},
        {"[session]\neyeHeight=2304\n", 576},
        {"[session]\neyeHeight=1664\n", 384},
        {"[session]\neyeHeight=1920\n[PICTURE]\ncutx=5\n", 448},
        {"[session]\neyeHeight=1000\n", 448},
    };
    for (const auto& c : cases) {
        WindowsFolder dir;
        const auto s = LoadFrom(Ini(dir, c.ini));
        EXPECT_EQ(s.cutx, c.cut) << c.ini;
        EXPECT_EQ(s.cuty, c.cut) << c.ini;
    }
    WindowsFolder dir;
    const auto kept = LoadFrom(Ini(dir, "[session]\neyeHeight=1000\n[PICTURE]\ncutx=100\ncuty=7\n"));
    EXPECT_EQ(kept.cutx, 100);
    EXPECT_EQ(kept.cuty, 7);
}

// The value is parsed like atof: trailing text is ignored, leading spaces are skipped, and text
// with no number, or an empty value, gives 0.
TEST(PluginSettings, FloatsFollowAtof) {
    struct Case {
        const char* value;
        float expected;
    } cases[] = {{"1.5x", 1.5f}, {"abc", 0.0f}, {"  0.5", 0.5f}, {"-2", -2.0f}, {"", 0.0f}};
    for (const auto& c : cases) {
        WindowsFolder dir;
        const auto s = LoadFrom(Ini(dir, std::string("[session]\nscale=") + c.value + "\nfov=" + c.value +
                                             "\ninterPupilDistance=" + c.value));
        EXPECT_FLOAT_EQ(s.scale, c.expected) << c.value;
        EXPECT_FLOAT_EQ(s.fov, c.expected) << c.value;
        EXPECT_FLOAT_EQ(s.interPupilDistance, c.expected) << c.value;
    }
}

// Section and key names match regardless of case, and a 300-character string value is cut to its
// first 255 characters.
TEST(PluginSettings, NamesIgnoreCaseAndStringsAreCutAt255) {
    WindowsFolder dir;
    const std::string long_name(300, 'n');
    const auto s = LoadFrom(Ini(dir, "[vemo]\nCONTROLLERTYPE=2\nsystemname=" + long_name +
                                         "\nManufacturerName=Maker\n[function]\nHMD=other\n"
                                         "[Session]\nFPS=90\n"));
    EXPECT_EQ(s.controllertype, 2);
    EXPECT_EQ(s.SystemName, std::string(255, 'n'));
    EXPECT_EQ(s.ManufacturerName, "Maker");
    EXPECT_EQ(s.hmd, "other");
    EXPECT_EQ(s.fps, 90);
}

TEST(PluginSettings, AnsiPathsKeepTheirLatinCharacters) {
    // The narrow path is in the ANSI code page (1252 here): the byte 0xE9 stands for é,
    // which the wide path carries on to the file system.
    WindowsFolder dir;
    const std::wstring folder = dir / L"caf\u00E9";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(conformance::WriteWholeFile(folder + L"\\WyxPlugin.ini", "[VEMO]\ncontrollertype=1\n"));
    // The raw byte 0xE9 is appended rather than narrowing the wide name. The load therefore finds
    // the folder created with the wide name only if Load reads the narrow path in the ANSI code
    // page.
    const std::string ansi = Narrow(dir.path()) + "\\caf\xE9\\WyxPlugin.ini";
    EXPECT_EQ(LoadFrom(ansi).controllertype, 1);
}

}  // namespace
