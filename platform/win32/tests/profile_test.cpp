#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "file_size_limit.h"
#include "temp_dir.h"
#include "vemo/machine.h"

namespace {

std::wstring Wide(const std::string& s) { return vemo::machine::WideFromUtf8(s); }

const char kIni[] =
    "; a comment\r\n"
    "stray=before any section\r\n"
    "[VEMO]\r\n"
    "controllertype = 2 \r\n"
    "AudioDelayTime=-20\r\n"
    "Mixed=12abc\r\n"
    "Letters=abc\r\n"
    "Plus=+7\r\n"
    "Empty=\r\n"
    "Quoted=\"hello world\"\r\n"
    "Single='x'\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "Big=4294967297\r\n"
    "Hex=0x10\r\n"
    "HexUpper=0XfF\r\n"
    "HexNegative=-0x10\r\n"
    "HexMixed=0x1g7\r\n"
    "HexNoDigits=0x\r\n"
    "HexBig=0x100000011\r\n"
    "LeadingZero=010\r\n"
    "[session]\n"
    "scale=1.5x\n"
    "[VEMO]\n"
    "Later=in a second VEMO section\n";

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = Wide(dir_.Write("WyxPlugin.ini", kIni)); }
    std::wstring ReadString(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                            DWORD size = 256, DWORD* returned = nullptr) {
        std::wstring buffer(size, L'#');
        const DWORD n = GetPrivateProfileStringW(section, key, def, buffer.data(), size, path_.c_str());
        if (returned) *returned = n;
        return std::wstring(buffer.c_str());
    }
    int ReadInt(const wchar_t* section, const wchar_t* key, int def) {
        return static_cast<int>(GetPrivateProfileIntW(section, key, def, path_.c_str()));
    }
    TempDir dir_;
    std::wstring path_;
};

TEST_F(ProfileTest, IntegersFollowTheProfileRules) {
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        int def;
        int expected;
    } cases[] = {
        {L"VEMO", L"controllertype", 9, 2},
        {L"vemo", L"CONTROLLERTYPE", 9, 2},      // names ignore letter case
        {L"VEMO", L"AudioDelayTime", 0, -20},    // leading minus
        {L"VEMO", L"Plus", 0, 7},
        {L"VEMO", L"Mixed", 0, 12},              // digits up to the first other character
        {L"VEMO", L"Letters", 5, 0},             // no number at the start reads as 0
        {L"VEMO", L"Empty", 5, 5},               // an empty value gives the default
        {L"VEMO", L"Missing", 29722, 29722},
        {L"NoSuchSection", L"controllertype", 4, 4},
        {L"VEMO", L"Big", 0, 1},                 // wraps at 32 bits
        {L"VEMO", L"Dup", 3, 0},                 // first of two keys: "first" reads as 0
        {L"VEMO", L"Later", 6, 6},               // a repeated section is not searched
        {L"VEMO", L"Hex", 0, 16},                // "0x": hexadecimal
        {L"VEMO", L"HexUpper", 0, 255},          // either case, prefix and digits
        {L"VEMO", L"HexNegative", 0, -16},
        {L"VEMO", L"HexMixed", 0, 1},            // hex digits up to the first other character
        {L"VEMO", L"HexNoDigits", 5, 0},
        {L"VEMO", L"HexBig", 0, 17},             // wraps at 32 bits too
        {L"VEMO", L"LeadingZero", 0, 10},        // a leading 0 alone is no octal
        {L" VEMO ", L"controllertype", 9, 2},    // blanks around the caller's section name
        {L"\tvemo", L"controllertype", 9, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadInt(c.section, c.key, c.def), c.expected) << vemo::machine::Utf8FromWide(c.key);
    }
}

TEST_F(ProfileTest, StringsAreTrimmedUnquotedAndDefaulted) {
    EXPECT_EQ(ReadString(L"VEMO", L"Quoted", L"d"), L"hello world");
    EXPECT_EQ(ReadString(L"VEMO", L"Single", L"d"), L"x");
    EXPECT_EQ(ReadString(L"VEMO", L"Dup", L"d"), L"first");
    EXPECT_EQ(ReadString(L"VEMO", L"Empty", L"d"), L"");
    EXPECT_EQ(ReadString(L"VEMO", L"Missing", L"vemo  "), L"vemo");
    EXPECT_EQ(ReadString(L"VEMO", L"Missing", nullptr), L"");
    EXPECT_EQ(ReadString(L"SESSION", L"Scale", L"1.0"), L"1.5x");
    EXPECT_EQ(ReadString(L"VEMO", L"stray", L"none"), L"none");
}

TEST_F(ProfileTest, ValuesAreCutToTheBuffer) {
    DWORD n = 0;
    EXPECT_EQ(ReadString(L"VEMO", L"Quoted", L"", 6, &n), L"hello");
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(ReadString(L"VEMO", L"Missing", L"default", 4, &n), L"def");
    EXPECT_EQ(n, 3u);
}

TEST(ProfileFiles, MissingFileGivesDefaults) {
    TempDir dir;
    const std::wstring path = Wide((dir.path() / "absent.ini").string());
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"porth", 29722, path.c_str()), 29722u);
    wchar_t buffer[16];
    EXPECT_EQ(GetPrivateProfileStringW(L"VEMO", L"x", L"vemo", buffer, 16, path.c_str()), 4u);
    EXPECT_STREQ(buffer, L"vemo");
}

TEST(ProfileFiles, EncodingsAreDecodedAsWindowsDoes) {
    TempDir dir;
    // ANSI (code page 1252 by default): byte 0xE9 is U+00E9, 0x80 is the euro sign.
    const std::wstring ansi = Wide(dir.Write("ansi.ini", "[a]\nk=caf\xE9\x80\n"));
    // UTF-16LE with its mark.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[a]\r\nk=\xE4\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    const std::wstring u16 = Wide(dir.Write("u16.ini", utf16));
    const std::wstring u8 = Wide(dir.Write("u8.ini", "\xEF\xBB\xBF[a]\nk=\xE4\xB8\xAD\n"));
    wchar_t buffer[16];
    GetPrivateProfileStringW(L"a", L"k", L"", buffer, 16, ansi.c_str());
    EXPECT_EQ(std::wstring(buffer), std::wstring(L"caf\u00E9\u20AC"));
    GetPrivateProfileStringW(L"a", L"k", L"", buffer, 16, u16.c_str());
    EXPECT_EQ(std::wstring(buffer), std::wstring(L"\u00E4"));
    GetPrivateProfileStringW(L"a", L"k", L"", buffer, 16, u8.c_str());
    EXPECT_EQ(std::wstring(buffer), std::wstring(L"\u4E2D"));
}

TEST(ProfileFiles, DrivePathsMapIntoTheMachine) {
    TempDir dir;
    dir.Write("drives/c/App/driver/bin/win64/WyxPlugin.ini", "[VEMO]\ncontrollertype=1\n");
    const wchar_t* path = L"C:\\App\\driver\\bin\\win64\\WyxPlugin.ini";
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"controllertype", 7, path), 7u);  // no machine
    MachineRoot root(dir.path().string());
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"controllertype", 7, path), 1u);
    EXPECT_EQ(vemo::machine::WindowsPath(dir.path().string() + "/drives/c/App/x.dll"),
              L"C:\\App\\x.dll");
}

TEST(ProfileFiles, WritesReachTheMachinesDrives) {
    TempDir dir;
    MachineRoot root(dir.path().string());
    dir.Write("drives/c/App/driver/bin/win64/WyxPlugin.ini", "[VEMO]\r\nMicWork=0\r\n");
    const wchar_t* path = L"C:\\App\\driver\\bin\\win64\\WyxPlugin.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", path));
    std::string content;
    ASSERT_TRUE(vemo::machine::ReadWholeFile(dir.path().string() + "/drives/c/App/driver/bin/win64/WyxPlugin.ini",
                                             &content));
    EXPECT_EQ(content, "[VEMO]\r\nMicWork=1\r\n");
    // A bare file name is the Windows folder's.
    std::filesystem::create_directories(dir.path() / "drives/c/Windows");
    ASSERT_TRUE(WritePrivateProfileStringW(L"a", L"b", L"c", L"bare.ini"));
    EXPECT_EQ(GetPrivateProfileIntW(L"a", L"b", 5, L"C:\\Windows\\bare.ini"), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "drives/c/Windows/bare.ini"));
}

TEST(ProfileFiles, AFailedWriteLeavesTheFileAsItWas) {
    // The file is written whole into a new file first: when that write fails (here the
    // process may not make a file that large), the old content and permissions stay.
    TempDir dir;
    const std::string original = "[VEMO]\r\ncontrollertype=2\r\nMicWork=0\r\n[NET]\r\ndstip=192.168.1.20\r\n";
    const std::string file = dir.Write("WyxPlugin.ini", original);
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    BOOL written;
    DWORD error;
    {
        FileSizeLimit limit(16);
        written = WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", Wide(file).c_str());
        error = GetLastError();
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DISK_FULL));
    std::string content;
    ASSERT_TRUE(vemo::machine::ReadWholeFile(file, &content));
    EXPECT_EQ(content, original);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    // And a write that succeeds keeps the file's permissions.
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", Wide(file).c_str()));
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"MicWork", 7, Wide(file).c_str()), 1u);
}

}  // namespace
