// Private-profile (INI) reads as Windows answers them: names without regard to letter case, values
// trimmed and unquoted, integers read as GetPrivateProfileIntW reads them, values cut to the
// caller's buffer, and the file's encoding taken from its first bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/windows_folder.h"

namespace {

using conformance::WindowsFolder;
using conformance::WriteWholeFile;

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
    "HexUpper=0xfF\r\n"
    "HexCapitalX=0XfF\r\n"
    "Octal=0o17\r\n"
    "OctalCut=0o18\r\n"
    "Binary=0b101\r\n"
    "BinaryCapitalB=0B11\r\n"
    "HexNegative=-0x10\r\n"
    "HexMixed=0x1g7\r\n"
    "HexNoDigits=0x\r\n"
    "HexBig=0x100000011\r\n"
    "LeadingZero=010\r\n"
    "[session]\n"
    "scale=1.5x\n"
    "[VEMO]\n"
    "Later=in a second VEMO section\n";

std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; *text; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

class Profile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(WriteWholeFile(path_, kIni)); }
    std::wstring ReadString(const wchar_t* section, const wchar_t* key, const wchar_t* def, DWORD size = 256,
                            DWORD* returned = nullptr) {
        std::wstring buffer(size, L'#');
        const DWORD n = GetPrivateProfileStringW(section, key, def, &buffer[0], size, path_.c_str());
        if (returned) *returned = n;
        return std::wstring(buffer.c_str());
    }
    int ReadInt(const wchar_t* section, const wchar_t* key, int def) {
        return static_cast<int>(GetPrivateProfileIntW(section, key, def, path_.c_str()));
    }
    WindowsFolder folder_;
    std::wstring path_ = folder_ / L"WyxPlugin.ini";
};

TEST_F(Profile, IntegersFollowTheProfileRules) {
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
        {L"VEMO", L"HexUpper", 0, 255},          // digits in either case
        {L"VEMO", L"HexCapitalX", 5, 0},         // the prefix in lower case only: "0" and then a letter
        {L"VEMO", L"Octal", 0, 15},              // "0o": octal
        {L"VEMO", L"OctalCut", 0, 1},            // up to the first digit that is not octal
        {L"VEMO", L"Binary", 0, 5},              // "0b": binary
        {L"VEMO", L"BinaryCapitalB", 5, 0},
        {L"VEMO", L"HexNegative", 0, -16},
        {L"VEMO", L"HexMixed", 0, 1},            // hex digits up to the first other character
        {L"VEMO", L"HexNoDigits", 5, 0},
        {L"VEMO", L"HexBig", 0, 17},             // wraps at 32 bits too
        {L"VEMO", L"LeadingZero", 0, 10},        // a leading 0 alone is no octal
        {L" VEMO ", L"controllertype", 9, 2},    // blanks around the caller's section name
        {L"\tvemo", L"controllertype", 9, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadInt(c.section, c.key, c.def), c.expected) << Narrow(c.section) << "/" << Narrow(c.key);
    }
}

TEST_F(Profile, StringsAreTrimmedUnquotedAndDefaulted) {
    EXPECT_EQ(ReadString(L"VEMO", L"Quoted", L"d"), L"hello world");
    EXPECT_EQ(ReadString(L"VEMO", L"Single", L"d"), L"x");
    EXPECT_EQ(ReadString(L"VEMO", L"Dup", L"d"), L"first");
    EXPECT_EQ(ReadString(L"VEMO", L"Empty", L"d"), L"");
    EXPECT_EQ(ReadString(L"VEMO", L"controllertype", L"d"), L"2");
    EXPECT_EQ(ReadString(L"VEMO", L"Missing", L"vemo  "), L"vemo");  // the default's trailing blanks go
    EXPECT_EQ(ReadString(L"VEMO", L"Missing", nullptr), L"");
    EXPECT_EQ(ReadString(L"SESSION", L"Scale", L"1.0"), L"1.5x");
    EXPECT_EQ(ReadString(L"VEMO", L"stray", L"none"), L"none");
    EXPECT_EQ(ReadString(L"VEMO", L"Later", L"none"), L"none");
}

TEST_F(Profile, ValuesAreCutToTheBuffer) {
    DWORD n = 0;
    EXPECT_EQ(ReadString(L"VEMO", L"Quoted", L"", 6, &n), L"hello");
    EXPECT_EQ(n, 5u);  // the buffer's size less one
    EXPECT_EQ(ReadString(L"VEMO", L"Missing", L"default", 4, &n), L"def");
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(ReadString(L"VEMO", L"Quoted", L"", 256, &n), L"hello world");
    EXPECT_EQ(n, 11u);  // the length without the terminator
}

TEST(ProfileFiles, MissingFileGivesDefaults) {
    WindowsFolder folder;
    const std::wstring path = folder / L"absent.ini";
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"porth", 29722, path.c_str()), 29722u);
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"AudioDelayTime", -20, path.c_str()), static_cast<UINT>(-20));
    wchar_t buffer[16];
    EXPECT_EQ(GetPrivateProfileStringW(L"VEMO", L"x", L"vemo", buffer, 16, path.c_str()), 4u);
    EXPECT_STREQ(buffer, L"vemo");
    EXPECT_EQ(GetPrivateProfileStringW(L"VEMO", L"x", L"vemo", buffer, 16, (folder / L"none\\x.ini").c_str()), 4u);
    EXPECT_STREQ(buffer, L"vemo");
}

TEST(ProfileFiles, EncodingsAreDecodedAsWindowsDoes) {
    WindowsFolder folder;
    // UTF-16LE with its mark.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[a]\r\nk=\xE4\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    ASSERT_TRUE(WriteWholeFile(folder / L"u16.ini", utf16));
    ASSERT_TRUE(WriteWholeFile(folder / L"u8.ini", "\xEF\xBB\xBF[a]\nk=\xE4\xB8\xAD\n"));
    wchar_t buffer[16];
    GetPrivateProfileStringW(L"a", L"k", L"", buffer, 16, (folder / L"u16.ini").c_str());
    EXPECT_EQ(std::wstring(buffer), std::wstring(L"\u00E4"));
    GetPrivateProfileStringW(L"a", L"k", L"", buffer, 16, (folder / L"u8.ini").c_str());
    EXPECT_EQ(std::wstring(buffer), std::wstring(L"\u4E2D"));

    // Without a mark the text is in the ANSI code page.
    ASSERT_TRUE(WriteWholeFile(folder / L"ansi.ini", "[a]\nk=caf\xE9\x80\n"));
    GetPrivateProfileStringW(L"a", L"k", L"", buffer, 16, (folder / L"ansi.ini").c_str());
    wchar_t expected[8] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "caf\xE9\x80", -1, expected, 8), 6);
    EXPECT_EQ(std::wstring(buffer), std::wstring(expected));
    if (GetACP() == 1252) {
        EXPECT_EQ(std::wstring(buffer), std::wstring(L"caf\u00E9\u20AC"));
    }
}

}  // namespace
