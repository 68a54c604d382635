// The bridge's settings reader on real WyxPlugin.ini files, its string and file utilities, the
// datagram parser and the controller's small operations, and its log tool. Built twice: against
// our layers here, and as a Windows program run under wine (windows.cmake): the test bodies call
// only the Windows API, GoogleTest and the C++ standard library.
#include <gtest/gtest.h>

// The controller brings winsock2.h, which must come before windows.h.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio_player.h"
#include "dual/named_child.h"
#include "dual/working_folder.h"
#include "kvxLogTool.h"
#include "mic_settings.h"
#include "mic_utils.h"
#include "support/windows_folder.h"
#include "task_control.h"
#include "task_control_probe.h"

namespace {

using conformance::ReadWholeFile;
using conformance::WindowsFolder;
using conformance::WriteWholeFile;
using dual::AnsiPath;

// GetFileAttributesW answers INVALID_FILE_ATTRIBUTES for a path it cannot find, so any other
// answer counts as the file being there.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Each test gets its own WindowsFolder, so rewriting WyxPlugin.ini in one test never shows up in
// another.
class Settings : public ::testing::Test {
protected:
    // Writes WyxPlugin.ini into the test's folder; its narrow path, as the bridge has it.
    std::string Ini(const std::string& text) {
        const std::wstring path = folder_ / L"WyxPlugin.ini";
        EXPECT_TRUE(WriteWholeFile(path, text));
        // Load and the live Read calls take this narrow path; Ini can be called again on the same
        // folder to rewrite the file under a PluginSettings that already loaded it.
        return AnsiPath(path);
    }
    WindowsFolder folder_;
};

TEST_F(Settings, NoFileGivesTheBridgesDefaults) {
    PluginSettings s;
    // The -1 before Load shows that Load assigns triggertest even when the file is missing: it
    // reads 0 afterwards.
    EXPECT_EQ(s.triggertest, -1);  // before Load
    s.Load(AnsiPath(folder_ / L"missing.ini"));
    EXPECT_EQ(s.controllertype, 0);
    EXPECT_EQ(s.triggertest, 0);
    EXPECT_EQ(s.super, 0);
    // All nine text settings share the same fallback when the file has no key for them.
    for (const std::string* text : {&s.leftControllerModelNumber, &s.rightControllerModelNumber, &s.HmdModelNumber,
                                    &s.ControllerInputProfilePath, &s.HmdInputProfilePath, &s.leftControllerModelName,
                                    &s.rightControllerModelName, &s.SystemName, &s.ManufacturerName}) {
        EXPECT_EQ(*text, "vemo");
    }
    EXPECT_EQ(s.AudioCapturePort, 0);
    EXPECT_EQ(s.mtu, 0);
    EXPECT_EQ(s.VemoAudioModel, 0);  // not the driver's 1
    EXPECT_EQ(s.AudioDelayTime, 0);
    EXPECT_EQ(s.MicWork.load(), 0);
    EXPECT_EQ(s.ReadMicWork(), 0);
    EXPECT_EQ(s.VacGuard, kDefaultVacGuard);
}

TEST_F(Settings, KeysAndTheDelayClamp) {
    struct Case {
        const char* delay;
        int32_t stored;
    };
    // "800" and "501" are stored as 500 and "500" stays, while "-20" is kept as it is, so only
    // values above 500 are clamped.
    for (const Case& c : {Case{"800", 500}, Case{"-20", -20}, Case{"500", 500}, Case{"501", 500}}) {
        // The other keys sit under [VEMO] and mtu under [rtp], so each setting is read from its
        // own section.
        const std::string path = Ini(std::string("[VEMO]\ncontrollertype=3\nsuper=1\nAudioCapturePort=29714\n"
                                                 "SystemName=Lumeno\nAudioDelayTime=") + c.delay +
                                     "\nMicWork=2\n[rtp]\nmtu=1400\n");
        PluginSettings s;
        s.Load(path);
        EXPECT_EQ(s.AudioDelayTime, c.stored) << c.delay;
        EXPECT_EQ(s.controllertype, 3);
        EXPECT_EQ(s.super, 1);
        EXPECT_EQ(s.AudioCapturePort, 29714);
        EXPECT_EQ(s.mtu, 1400);
        EXPECT_EQ(s.SystemName, "Lumeno");
        EXPECT_EQ(s.MicWork.load(), 2);
    }
    // A 300-character value comes back as its first 255 characters.
    const std::string long_value(300, 'x');
    PluginSettings s;
    s.Load(Ini("[VEMO]\nHmdModelNumber=" + long_value + "\n"));
    EXPECT_EQ(s.HmdModelNumber, std::string(255, 'x'));
}

TEST_F(Settings, LiveReadsSeeTheFileAsItIsNow) {
    const std::string path = Ini("[VEMO]\nMicWork=1\n");
    PluginSettings s;
    s.Load(path);
    EXPECT_EQ(s.ReadMicWork(), 1);
    // This rewrites the same file after Load; the Read calls below see the new content without
    // another Load.
    Ini("[VEMO]\nMicWork=0\nChangeSpeaker=4\n");
    EXPECT_EQ(s.ReadMicWork(), 0);
    // ReadMicWork also stores what it read into the MicWork atomic.
    EXPECT_EQ(s.MicWork.load(), 0);
    EXPECT_EQ(s.ReadChangeSpeaker(), 4);
    Ini("[VEMO]\nMicWork=2\n");
    EXPECT_EQ(s.ReadMicWork(), 2);
    struct Case {
        const char* file;
        int32_t stored;
    };
    // With NoAAC=0, NoAAC=1 and no key at all, the return of ReadNoAAC is 1 each time, while the
    // stored NoAAC follows the file and is 0 when the key is absent.
    for (const Case& c : {Case{"[VEMO]\nNoAAC=0\n", 0}, Case{"[VEMO]\nNoAAC=1\n", 1}, Case{"[VEMO]\n", 0}}) {
        Ini(c.file);
        EXPECT_EQ(s.ReadNoAAC(), 1);
        EXPECT_EQ(s.NoAAC.load(), c.stored);
    }
}

TEST_F(Settings, GuardValueFromTheFile) {
    PluginSettings s;
    s.Load(Ini("[VEMO]\nVacGuard=000102030405060708090A0B0C0D0E0F\n"));
    EXPECT_EQ(s.VacGuard, "000102030405060708090A0B0C0D0E0F");
}

TEST(Split, CutsAtTheFirstCharacterThenAtTheWholeDelimiter) {
    struct Case {
        std::string text, delimiter;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {"a,,b,", ",", {"a", "", "b", ""}},
        {"x;", ":;", {"x", ""}},
        {"a;b:;c", ":;", {"a", "", "c"}},
        {"one::two::three", "::", {"one", "two", "three"}},
    };
    for (const Case& c : cases) {
        // parts starts with an entry, so the expected vectors show that Split replaces its
        // contents rather than appending to them.
        std::vector<std::string> parts = {"left over"};
        Split(c.text, c.delimiter, parts);
        EXPECT_EQ(parts, c.parts) << c.text << " / " << c.delimiter;
    }
}

TEST(Trim, RemovesTheDefaultLocalesWhitespaceOnly) {
    std::string text = "\t  x y \r\n";
    // Trim works in place and returns the same string, so calls can be chained.
    EXPECT_EQ(&Trim(text), &text);
    EXPECT_EQ(text, "x y");
    std::string blanks = "     ";
    EXPECT_EQ(Trim(blanks), "");
    std::string high = "\xA0x\xA0";  // bytes from 0x80 up are not whitespace
    EXPECT_EQ(Trim(high), "\xA0x\xA0");
    // \v and \f are whitespace too; TrimLeft changes sides itself to "x\f", and TrimRight then
    // works on that.
    std::string sides = "\v\fx\f";
    EXPECT_EQ(TrimLeft(sides), "x\f");
    EXPECT_EQ(TrimRight(sides), "x");
}

TEST(ToNarrow, CountsTheTerminatorAndFailsWhenItDoesNotFit) {
    // What ToNarrow writes depends on the ANSI code page, so the expected bytes only hold under
    // 1252.
    ASSERT_EQ(GetACP(), 1252u) << "the cases are those of the ANSI code page 1252";
    char out[8];
    EXPECT_EQ(ToNarrow(L"abc", out, sizeof(out)), 4);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(ToNarrow(L"\u00E9", out, sizeof(out)), 2);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xE9u);
    EXPECT_EQ(ToNarrow(L"too long for it", out, sizeof(out)), 0);
}

// The file utilities on files of the test's folder, by their full Windows paths; RenameFile,
// whose rename is the C runtime's own, by names in the folder, which the test makes its working
// folder (on Linux the C runtime's rename takes host paths only).
class Files : public ::testing::Test {
protected:
    std::wstring Wide(const wchar_t* name) const { return folder_ / name; }
    std::string Path(const wchar_t* name) const { return AnsiPath(Wide(name)); }
    // Creates or overwrites the named file and returns its narrow path for the utilities under
    // test.
    std::string Write(const wchar_t* name, const std::string& content) const {
        EXPECT_TRUE(WriteWholeFile(Wide(name), content));
        return Path(name);
    }
    WindowsFolder folder_;
};

TEST_F(Files, CopyReplacesTheTargetOrSaysWhatFailed) {
    // The content holds a NUL and a 0xFF byte, and the target starts out longer. The exact
    // comparison below shows a byte-for-byte copy that leaves none of the old tail.
    const std::string source = Write(L"source.bin", std::string("a\0b\xFF", 4));
    const std::string target = Write(L"target.bin", "an older and longer content");
    EXPECT_EQ(CopyFileContents(source.c_str(), target.c_str()), 1);
    EXPECT_EQ(ReadWholeFile(Wide(L"target.bin")), std::string("a\0b\xFF", 4));
    // This exercises the std::string overload, to a target that does not yet exist.
    EXPECT_EQ(CopyFileContents(source, Path(L"second.bin")), 1);
    EXPECT_EQ(ReadWholeFile(Wide(L"second.bin")), std::string("a\0b\xFF", 4));

    // Failures are reported on stdout, one numbered line per failing step: 1 for opening the
    // source, 2 for creating the target.
    testing::internal::CaptureStdout();
    EXPECT_EQ(CopyFileContents(Path(L"missing.bin"), Path(L"never.bin")), 0);
    EXPECT_EQ(CopyFileContents(source, Path(L"no\\such\\folder\\x.bin")), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error 1: Fail to open the source file.\nError 2: Fail to create the new file.\n");
    // A source that cannot be opened leaves no empty target behind.
    EXPECT_FALSE(Exists(Wide(L"never.bin")));
}

TEST_F(Files, DeleteClearsAReadOnlyFileAndAMissingOneIsFine) {
    const std::string narrow = Write(L"read-only.txt", "x");
    // The read-only attribute would otherwise make a plain delete fail.
    ASSERT_TRUE(SetFileAttributesW(Wide(L"read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(DeleteFileIfPresent(narrow));
    EXPECT_FALSE(Exists(Wide(L"read-only.txt")));
    // A second call on the now-missing file still answers true.
    EXPECT_TRUE(DeleteFileIfPresent(narrow));
    Write(L"wide.txt", "x");
    ASSERT_TRUE(SetFileAttributesW(Wide(L"wide.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // The wide-string overload clears read-only files the same way.
    EXPECT_TRUE(DeleteFileIfPresent(Wide(L"wide.txt").c_str()));
    EXPECT_FALSE(Exists(Wide(L"wide.txt")));
    EXPECT_TRUE(DeleteFileIfPresent(Wide(L"no\\such\\file").c_str()));
}

TEST_F(Files, RenameNeedsTheOldFile) {
    // The folder is the working folder only for this object's lifetime, so the relative names
    // below resolve inside it.
    dual::WorkingFolder working(folder_.path());
    ASSERT_TRUE(working.entered());
    // With no old file the rename fails and creates nothing under the new name.
    EXPECT_FALSE(RenameFile(std::string("missing"), std::string("new")));
    EXPECT_FALSE(Exists(Wide(L"new")));
    Write(L"old", "content");
    EXPECT_TRUE(RenameFile("old", "new"));
    EXPECT_EQ(ReadWholeFile(Wide(L"new")), "content");
    EXPECT_FALSE(Exists(Wide(L"old")));
}

// Byte i is i*7 truncated to 8 bits, a pattern that lets a copy be checked by position. Byte 0 is
// replaced by first, which holds the RTP version bits; a zero size has no byte 0 to set.
std::vector<unsigned char> Datagram(size_t size, unsigned char first) {
    std::vector<unsigned char> d(size);
    for (size_t i = 0; i < size; ++i) d[i] = static_cast<unsigned char>(i * 7);
    if (size) d[0] = first;
    return d;
}

TEST(ParseRtp, Version2FromByte0AndThePayloadFromOffset12) {
    TaskControl t;
    std::vector<unsigned char> slot(kSlotBufferSize, 0xEE);
    int length = -1;
    // Version 2 with every other header bit set: accepted, the payload still starts at 12.
    ASSERT_TRUE(TaskControlProbe::ParseRtp(t, Datagram(972, 0xBF), slot.data(), &length));
    // 972 bytes minus the 12-byte header leave 960 bytes of payload, copied to the start of slot.
    EXPECT_EQ(length, 960);
    const auto d = Datagram(972, 0xBF);
    EXPECT_TRUE(std::equal(d.begin() + 12, d.end(), slot.begin()));
    // After a parse, rtpHeader and packetData both point at t.packet.
    EXPECT_EQ(t.rtpHeader, t.packet);
    EXPECT_EQ(t.packetData, t.packet);

    struct Case {
        size_t size;
        unsigned char first;
    };
    // Version 1, and lengths that would read or write past a buffer.
    for (const Case& c : {Case{972, 0x40}, Case{11, 0x80}, Case{0, 0x80}, Case{1451, 0x80}, Case{4096, 0x80}}) {
        std::fill(slot.begin(), slot.end(), 0xEE);
        EXPECT_FALSE(TaskControlProbe::ParseRtp(t, Datagram(c.size, c.first), slot.data(), &length)) << c.size;
        // Every rejection sets length to 0 and leaves slot untouched: its first byte keeps the
        // 0xEE fill.
        EXPECT_EQ(length, 0);
        EXPECT_EQ(slot[0], 0xEE);
    }
    // A header alone is accepted with an empty payload.
    EXPECT_TRUE(TaskControlProbe::ParseRtp(t, Datagram(12, 0x80), slot.data(), &length));
    EXPECT_EQ(length, 0);
    // 1450 bytes, the largest accepted, give 1450 - 12 = 1438 payload bytes.
    EXPECT_TRUE(TaskControlProbe::ParseRtp(t, Datagram(1450, 0x80), slot.data(), &length));
    EXPECT_EQ(length, 1438);
}

TEST(AdtsHeader, FieldsByRateAndLength) {
    TaskControl t;
    // A fresh TaskControl starts at 48000 Hz and 2 channels, and the header is built from these
    // fields.
    EXPECT_EQ(t.rate, 48000);
    EXPECT_EQ(t.channels, 2);
    TaskControlProbe::Adts(t, 0x1ABC);
    const unsigned char expected48k[7] = {0xFF, 0xF9, 0x4C, 0x83, 0x57, 0x9F, 0xFC};
    EXPECT_EQ(std::vector<unsigned char>(t.adtsHeader, t.adtsHeader + 7),
              std::vector<unsigned char>(expected48k, expected48k + 7));
    t.rate = 32000;
    TaskControlProbe::Adts(t, 7);
    // Bits 2 to 5 of byte 2 hold the ADTS sampling-frequency index: 32000 Hz gives 5, and an
    // unlisted rate such as 12345 gives 0.
    EXPECT_EQ((t.adtsHeader[2] >> 2) & 0xF, 5);
    EXPECT_EQ(t.adtsHeader[5], 0xFF);  // length 7 in the top three bits, fullness below
    t.rate = 12345;
    TaskControlProbe::Adts(t, 7);
    EXPECT_EQ((t.adtsHeader[2] >> 2) & 0xF, 0);
}

TEST(CopyPayload, FromByte13Or14AndNeverPastThePayload) {
    TaskControl t;
    std::vector<unsigned char> source(2000);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i);
    // With source[i] == i, a copy from offset 13 puts 13 in payload[0] and 16 in payload[3].
    TaskControlProbe::Copy13(t, source.data(), 4);
    EXPECT_EQ(t.payload[0], 13);
    EXPECT_EQ(t.payload[3], 16);
    TaskControlProbe::Copy14(t, source.data(), 2);
    EXPECT_EQ(t.payload[0], 14);
    // payload[0] still reads 14 from the previous copy, which shows the call wrote nothing.
    TaskControlProbe::Copy13(t, source.data(), 1451);  // longer than the payload: nothing
    EXPECT_EQ(t.payload[0], 14);
}

TEST(Clocks, TimeOfDayAndMicrosecondsFollowTheSystemClock) {
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    MicTimeValue first{}, second{};
    EXPECT_EQ(GetTimeOfDay(&first), 0);
    EXPECT_EQ(GetTimeOfDay(&second), 0);
    // Both readings are turned into microseconds since the epoch so they can be compared with
    // std::chrono's system clock.
    const int64_t a = int64_t{first.tv_sec} * 1000000 + first.tv_usec;
    const int64_t b = int64_t{second.tv_sec} * 1000000 + second.tv_usec;
    // Allows two seconds of difference from the system clock.
    EXPECT_LE(std::llabs(a - now()), 2000000);
    EXPECT_GE(b, a - 1000);  // the first reading has millisecond precision
    EXPECT_LT(second.tv_usec, 1000000);
    EXPECT_LE(std::llabs(static_cast<int64_t>(GetTimeMicros()) - now()), 2000000);
}

// The log tool's bridge build in this test program: its folder is the program's path with
// "vemo_mic.exe" taken out (here nothing is) and "Logs/" after it, a path of the program's own
// (a host path here).
TEST(BridgeLogTool, MadeOnceWritesNothingAndAFatalLineDoesNotEndTheProgram) {
    namespace fs = std::filesystem;
    // This holds only because no earlier code in the program has created the tool.
    EXPECT_EQ(kvxLogTool::Instance(), nullptr);
    kvxLogTool* tool = kvxLogTool::GetInstance("AudioPlugin", 1);
    ASSERT_NE(tool, nullptr);
    // A later GetInstance returns the first instance and ignores its arguments; the file name
    // stays the one from the first call.
    EXPECT_EQ(kvxLogTool::GetInstance("Other", 0), tool);
    EXPECT_EQ(kvxLogTool::Instance(), tool);
    EXPECT_EQ(tool->GetFileName(), "AudioPlugin.log");
    const std::string path = tool->GetPath();
    // This guards the substr below, which would throw if the path were shorter than its
    // 20-character suffix.
    ASSERT_GT(path.size(), std::string("Logs/AudioPlugin.log").size());
    EXPECT_EQ(path.substr(path.size() - 20), "Logs/AudioPlugin.log");
    tool->LogError("an error");
    tool->LogInfo("some information", "file.cpp", 12, "Function");
    tool->LogFatal("not the end");
    EXPECT_TRUE(fs::exists(path));
    // The log file is created, but none of the three calls, the fatal one included, writes a byte
    // into it, and LogFatal returns normally.
    EXPECT_EQ(fs::file_size(path), 0u);
    // Windows keeps the open log file (and so its folder) until the program ends.
    std::error_code ec;
    // The error_code overload reports a failed removal of the held folder instead of throwing.
    fs::remove_all(fs::path(path).parent_path(), ec);
}

}  // namespace
