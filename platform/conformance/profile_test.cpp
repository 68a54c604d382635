// Private-profile (INI) files as Windows answers them. Reads: names without regard to letter case,
// values trimmed and unquoted, integers read as GetPrivateProfileIntW reads them, values cut to the
// caller's buffer, and the file's encoding taken from its first bytes. Writes: only the written
// key's line changes, a new key joins the end of its section, a new section the end of the file, a
// null value deletes the key and a null key the section, a missing file is created (not its
// folder), a Unicode file stays Unicode and an ANSI file ANSI, and the lines written end in CR LF.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/windows_folder.h"

namespace {

using conformance::ReadWholeFile;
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
    "NoValue\r\n"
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
    // Not documented; as wine answers: blanks around the caller's key do not count, and a line
    // without "=" is no key to a read.
    EXPECT_EQ(ReadString(L"VEMO", L" controllertype\t", L"d"), L"2");
    EXPECT_EQ(ReadString(L"VEMO", L"NoValue", L"d"), L"d");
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

// Writes.

// A driver settings file as a person edits it: a comment, values with backslashes and a semicolon,
// CR LF line ends, a blank line between sections.
const char kDriverFile[] =
    "; settings of the headset driver\r\n"
    "[VEMO]\r\n"
    "controllertype=1\r\n"
    "MicWork=0\r\n"
    "ManufacturerName=Vemo;VR\r\n"
    "\r\n"
    "[NET]\r\n"
    "dstip=192.168.1.20\r\n"
    "\r\n"
    "[Function]\r\n"
    "hmd=C:\\dev\\hmd\r\n";

std::wstring ReadFrom(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    wchar_t buffer[256];
    GetPrivateProfileStringW(section, key, L"<none>", buffer, 256, file.c_str());
    return buffer;
}

// The UTF-16LE bytes of ASCII text, for building and checking Unicode files.
std::string Utf16(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Windows changes only the line of the key written and keeps every other byte of the file. Wine
// writes the whole file anew from what it parsed instead: blank lines go, every line ends in CR LF,
// the blanks around names and "=" go and a section header keeps only its name. The tests allow
// that answer on wine alone, beside Windows' own, and record it as the case's property
// "wine_whole_file_rewrite".
std::string WithoutBlankLines(const std::string& text) {
    std::string out = text;
    for (size_t at; (at = out.find("\r\n\r\n")) != std::string::npos;) out.erase(at, 2);
    return out;
}

void ExpectWritten(const std::string& actual, const std::string& expected, const char* on_wine, const char* what) {
    if (on_wine && conformance::RunningOnWine()) {
        ::testing::Test::RecordProperty("wine_whole_file_rewrite", what);
        EXPECT_EQ(actual, on_wine) << what << " (wine's whole-file rewrite)";
    } else {
        EXPECT_EQ(actual, expected) << what;
    }
}

TEST(ProfileWrites, ChangeOnlyWhatTheyWrite) {
    struct Case {
        const char* what;
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
        std::string expected;
        bool rewritten_on_wine;  // wine drops the blank lines of a file it writes
    } cases[] = {
        {"an existing key: only its line", L"VEMO", L"MicWork", L"1",
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\nMicWork=1\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[NET]\r\ndstip=192.168.1.20\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n", true},
        {"a new key: after the last key of its section", L"NET", L"port", L"29722",
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\nMicWork=0\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[NET]\r\ndstip=192.168.1.20\r\nport=29722\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n", true},
        {"a new section: at the end of the file", L"codec", L"bitrate", L"30000000",
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\nMicWork=0\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[NET]\r\ndstip=192.168.1.20\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n"
         "[codec]\r\nbitrate=30000000\r\n", true},
        {"a null value: the key's line goes", L"VEMO", L"MicWork", nullptr,
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[NET]\r\ndstip=192.168.1.20\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n", true},
        {"a null key: the section goes, up to the next one", L"NET", nullptr, nullptr,
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\nMicWork=0\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n", true},
        {"deleting a key that is not there changes nothing", L"VEMO", L"absent", nullptr, kDriverFile, false},
        {"deleting a section that is not there changes nothing", L"absent", nullptr, nullptr, kDriverFile, false},
        {"the section name in another case is the same section", L"vemo", L"MicWork", L"1",
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\nMicWork=1\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[NET]\r\ndstip=192.168.1.20\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n", true},
    };
    for (const Case& c : cases) {
        WindowsFolder folder;
        const std::wstring file = folder / L"WyxPlugin.ini";
        ASSERT_TRUE(WriteWholeFile(file, kDriverFile));
        EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, file.c_str())) << c.what;
        const std::string on_wine = WithoutBlankLines(c.expected);
        ExpectWritten(ReadWholeFile(file), c.expected, c.rewritten_on_wine ? on_wine.c_str() : nullptr, c.what);
    }
}

TEST(ProfileWrites, ReadsSeeWhatWasWritten) {
    WindowsFolder folder;
    const std::wstring file = folder / L"WyxPlugin.ini";
    ASSERT_TRUE(WriteWholeFile(file, kDriverFile));
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"controllertype", L"2", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"session", L"fps", L"90", file.c_str()));
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"MicWork", 7, file.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"controllertype", 7, file.c_str()), 2u);
    EXPECT_EQ(GetPrivateProfileIntW(L"session", L"fps", 7, file.c_str()), 90u);
    // Every key of the driver is read as before.
    EXPECT_EQ(ReadFrom(file, L"VEMO", L"ManufacturerName"), L"Vemo;VR");
    EXPECT_EQ(ReadFrom(file, L"NET", L"dstip"), L"192.168.1.20");
    EXPECT_EQ(ReadFrom(file, L"Function", L"hmd"), L"C:\\dev\\hmd");
    // A key named in another case is the key that is there, not a second one.
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MICWORK", L"0", file.c_str()));
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"MicWork", 7, file.c_str()), 0u);
    const std::string text = ReadWholeFile(file);
    EXPECT_EQ(text.find("MicWork=1"), std::string::npos) << text;
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", nullptr, file.c_str()));
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"MicWork", 7, file.c_str()), 7u);
    ASSERT_TRUE(WritePrivateProfileStringW(L"NET", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(ReadFrom(file, L"NET", L"dstip"), L"<none>");
    EXPECT_EQ(ReadFrom(file, L"Function", L"hmd"), L"C:\\dev\\hmd");
}

TEST(ProfileWrites, TheFirstOfTwoSectionsOfOneNameIsWritten) {
    // Reads search only the first section of a name; the write goes where they look.
    WindowsFolder folder;
    const std::wstring file = folder / L"two.ini";
    ASSERT_TRUE(WriteWholeFile(file, "[VEMO]\r\na=1\r\n[VEMO]\r\nb=2\r\n"));
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"b", L"3", file.c_str()));
    EXPECT_EQ(ReadWholeFile(file), "[VEMO]\r\na=1\r\nb=3\r\n[VEMO]\r\nb=2\r\n");
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"b", 0, file.c_str()), 3u);
}

TEST(ProfileWrites, AMissingFileIsCreated) {
    WindowsFolder folder;
    const std::wstring file = folder / L"new.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", file.c_str()));
    EXPECT_EQ(ReadWholeFile(file), "[VEMO]\r\nMicWork=1\r\n");
}

TEST(ProfileWrites, AReadOnlyFileIsNotWritten) {
    if (!conformance::ReadOnlyFilesRefuseWriters()) GTEST_SKIP() << conformance::kWritersLetThrough;
    WindowsFolder folder;
    const std::wstring file = folder / L"WyxPlugin.ini";
    ASSERT_TRUE(WriteWholeFile(file, kDriverFile));
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    const struct {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
    } writes[] = {{L"VEMO", L"MicWork", L"1"}, {L"VEMO", L"new", L"1"}, {L"NET", nullptr, nullptr}};
    for (const auto& w : writes) {
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringW(w.section, w.key, w.value, file.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(ReadWholeFile(file), kDriverFile);
    EXPECT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"MicWork", 7, file.c_str()), 0u);
}

TEST(ProfileWrites, AMissingFolderIsNotCreated) {
    WindowsFolder folder;
    const std::wstring file = folder / L"absent\\new.ini";
    EXPECT_FALSE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW((folder / L"absent").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ProfileWrites, LinesWrittenEndInCrLfAndOthersKeepTheirEnds) {
    struct Case {
        const char* what;
        std::string before;
        const wchar_t* section;
        const wchar_t* key;
        std::string after;
        const char* on_wine;
    } cases[] = {
        {"line feeds alone", "[VEMO]\nMicWork=0\n[NET]\ndstip=x\n", L"VEMO", L"MicWork",
         "[VEMO]\nMicWork=1\r\n[NET]\ndstip=x\n", "[VEMO]\r\nMicWork=1\r\n[NET]\r\ndstip=x\r\n"},
        {"a last line without an end gains one before a new section", "[VEMO]\r\nMicWork=0", L"NET", L"k",
         "[VEMO]\r\nMicWork=0\r\n[NET]\r\nk=1\r\n", nullptr},
        {"a last key without a line end gains one before a new key", "[VEMO]\r\na=0", L"VEMO", L"k",
         "[VEMO]\r\na=0\r\nk=1\r\n", nullptr},
        {"a last key without a line end, replaced", "[VEMO]\r\na=0", L"VEMO", L"a", "[VEMO]\r\na=1\r\n", nullptr},
    };
    for (const Case& c : cases) {
        WindowsFolder folder;
        const std::wstring file = folder / L"f.ini";
        ASSERT_TRUE(WriteWholeFile(file, c.before));
        EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, L"1", file.c_str())) << c.what;
        ExpectWritten(ReadWholeFile(file), c.after, c.on_wine, c.what);
    }
}

TEST(ProfileWrites, AUnicodeFileStaysUnicode) {
    WindowsFolder folder;
    const std::wstring file = folder / L"u16.ini";
    ASSERT_TRUE(WriteWholeFile(file, "\xFF\xFE" + Utf16("[VEMO]\r\nMicWork=0\r\n[NET]\r\ndstip=x\r\n")));
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"name", L"\u00E4\u4E2D", file.c_str()));
    const std::string expected = "\xFF\xFE" + Utf16("[VEMO]\r\nMicWork=1\r\nname=") + std::string("\xE4\x00\x2D\x4E", 4) +
                                 Utf16("\r\n[NET]\r\ndstip=x\r\n");
    EXPECT_EQ(ReadWholeFile(file), expected);
    EXPECT_EQ(ReadFrom(file, L"NET", L"dstip"), L"x");
    EXPECT_EQ(ReadFrom(file, L"VEMO", L"name"), L"\u00E4\u4E2D");
}

// Not documented (Windows names Unicode and ANSI files only); as wine answers: a file that starts
// with UTF-8's mark is written in UTF-8.
TEST(ProfileWrites, AUtf8FileWithItsMarkStaysUtf8) {
    WindowsFolder folder;
    const std::wstring file = folder / L"u8.ini";
    ASSERT_TRUE(WriteWholeFile(file, "\xEF\xBB\xBF[VEMO]\r\nMicWork=0\r\n"));
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"name", L"\u00E4\u4E2D", file.c_str()));
    EXPECT_EQ(ReadWholeFile(file), "\xEF\xBB\xBF[VEMO]\r\nMicWork=0\r\nname=\xC3\xA4\xE4\xB8\xAD\r\n");
    EXPECT_EQ(ReadFrom(file, L"VEMO", L"name"), L"\u00E4\u4E2D");
}

TEST(ProfileWrites, AnAnsiFileIsWrittenInTheAnsiCodePage) {
    WindowsFolder folder;
    const std::wstring file = folder / L"ansi.ini";
    ASSERT_TRUE(WriteWholeFile(file, "[VEMO]\r\nMicWork=0\r\n"));
    const std::wstring value = L"caf\u00E9";
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"name", value.c_str(), file.c_str()));
    char ansi[16] = {};
    const int n = WideCharToMultiByte(CP_ACP, 0, value.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
    ASSERT_GT(n, 1);
    EXPECT_EQ(ReadWholeFile(file), "[VEMO]\r\nMicWork=0\r\nname=" + std::string(ansi) + "\r\n");
    EXPECT_EQ(ReadFrom(file, L"VEMO", L"name"), value);
}

// What Windows' documentation leaves open about the line written, as wine answers it (our best
// reference to Windows' own code; not documented): the key keeps the spelling it has in the file,
// the caller's names count without the blanks around them and a new name is written without its
// leading ones, a value is written without its leading blanks, a line without "=" is a key to a
// write, a new key follows the last line of its section that is not blank, and a write of the
// value a key already holds leaves the file untouched.
TEST(ProfileWrites, TheLineWrittenAsWineWritesIt) {
    struct Case {
        const char* what;
        std::string before;
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
        std::string after;
        const char* on_wine;  // wine's whole-file rewrite, where it differs
    } cases[] = {
        {"a key named in another case keeps its spelling", "[VEMO]\r\nMicWork=0\r\n", L"VEMO", L"MICWORK", L"1",
         "[VEMO]\r\nMicWork=1\r\n", nullptr},
        {"blanks around the written key's = go", "[VEMO]\r\nMicWork = 0\r\n", L"VEMO", L"MicWork", L"1",
         "[VEMO]\r\nMicWork=1\r\n", nullptr},
        {"blanks of other lines stay", "[VEMO]\r\na = 1 \r\n  b=2\r\nMicWork=0\r\n", L"VEMO", L"MicWork", L"1",
         "[VEMO]\r\na = 1 \r\n  b=2\r\nMicWork=1\r\n", "[VEMO]\r\na=1\r\nb=2\r\nMicWork=1\r\n"},
        {"a value's leading blanks go", "[VEMO]\r\nMicWork=0\r\n", L"VEMO", L"MicWork", L" \t 1",
         "[VEMO]\r\nMicWork=1\r\n", nullptr},
        {"a value's trailing blanks stay", "[VEMO]\r\nMicWork=0\r\n", L"VEMO", L"MicWork", L"1  ",
         "[VEMO]\r\nMicWork=1  \r\n", nullptr},
        {"a value of blanks is empty", "[VEMO]\r\nMicWork=0\r\n", L"VEMO", L"MicWork", L"   ", "[VEMO]\r\nMicWork=\r\n",
         nullptr},
        {"an empty value", "[VEMO]\r\nMicWork=0\r\n", L"VEMO", L"MicWork", L"", "[VEMO]\r\nMicWork=\r\n", nullptr},
        {"blanks around the caller's key", "[VEMO]\r\nMicWork=0\r\n", L"VEMO", L" MicWork ", L"1",
         "[VEMO]\r\nMicWork=1\r\n", nullptr},
        {"a new key loses its leading blanks only", "[VEMO]\r\na=0\r\n", L"VEMO", L" k ", L"1", "[VEMO]\r\na=0\r\nk =1\r\n",
         nullptr},
        {"blanks around the caller's section", "[VEMO]\r\nMicWork=0\r\n", L" VEMO ", L"MicWork", L"1",
         "[VEMO]\r\nMicWork=1\r\n", nullptr},
        {"a new section loses its leading blanks only", "[VEMO]\r\nMicWork=0\r\n", L" NET ", L"k", L"1",
         "[VEMO]\r\nMicWork=0\r\n[NET ]\r\nk=1\r\n", nullptr},
        {"a header with blanks stays", "[ VEMO ]\r\nMicWork=0\r\n", L"VEMO", L"MicWork", L"1",
         "[ VEMO ]\r\nMicWork=1\r\n", "[VEMO]\r\nMicWork=1\r\n"},
        {"a header with text after it stays", "[VEMO] x\r\na=0\r\n", L"VEMO", L"a", L"1", "[VEMO] x\r\na=1\r\n",
         "[VEMO]\r\na=1\r\n"},
        {"lines before the first section stay", "top=1\r\n; c\r\n[VEMO]\r\nMicWork=0\r\n", L"VEMO", L"MicWork", L"1",
         "top=1\r\n; c\r\n[VEMO]\r\nMicWork=1\r\n", nullptr},
        {"a new key goes before the blank lines that end its section", "[VEMO]\r\na=0\r\n\r\n\r\n[NET]\r\nb=1\r\n",
         L"VEMO", L"k", L"1", "[VEMO]\r\na=0\r\nk=1\r\n\r\n\r\n[NET]\r\nb=1\r\n", "[VEMO]\r\na=0\r\nk=1\r\n[NET]\r\nb=1\r\n"},
        {"a new key goes after a comment that ends its section", "[VEMO]\r\na=0\r\n; note\r\n[NET]\r\nb=1\r\n", L"VEMO",
         L"k", L"1", "[VEMO]\r\na=0\r\n; note\r\nk=1\r\n[NET]\r\nb=1\r\n", nullptr},
        {"a new key goes after a line without =", "[VEMO]\r\na=0\r\njunk\r\n[NET]\r\n", L"VEMO", L"k", L"1",
         "[VEMO]\r\na=0\r\njunk\r\nk=1\r\n[NET]\r\n", nullptr},
        {"a new key in a section without keys", "[VEMO]\r\n\r\n[NET]\r\n", L"VEMO", L"k", L"1",
         "[VEMO]\r\nk=1\r\n\r\n[NET]\r\n", "[VEMO]\r\nk=1\r\n[NET]\r\n"},
        {"a new key after a header without its line end", "[VEMO]", L"VEMO", L"k", L"1", "[VEMO]\r\nk=1\r\n", nullptr},
        {"a write to an empty file", "", L"VEMO", L"MicWork", L"1", "[VEMO]\r\nMicWork=1\r\n", nullptr},
        {"the value the key holds leaves the file untouched", "[VEMO]\r\nMicWork = 1\r\n\r\n", L"VEMO", L"MICWORK",
         L"1", "[VEMO]\r\nMicWork = 1\r\n\r\n", nullptr},
        {"a quoted value is another value", "[VEMO]\r\nMicWork=\"1\"\r\n", L"VEMO", L"MicWork", L"1",
         "[VEMO]\r\nMicWork=1\r\n", nullptr},
        {"a line without = is the key's line", "[VEMO]\r\nMicWork\r\nb=1\r\n", L"VEMO", L"MicWork", L"1",
         "[VEMO]\r\nMicWork=1\r\nb=1\r\n", nullptr},
        {"a line without = is deleted as the key", "[VEMO]\r\nMicWork\r\nb=1\r\n", L"VEMO", L"MicWork", nullptr,
         "[VEMO]\r\nb=1\r\n", nullptr},
        {"the first of two keys of one name is written", "[VEMO]\r\na=0\r\na=5\r\n", L"VEMO", L"a", L"1",
         "[VEMO]\r\na=1\r\na=5\r\n", nullptr},
    };
    for (const Case& c : cases) {
        WindowsFolder folder;
        const std::wstring file = folder / L"f.ini";
        ASSERT_TRUE(WriteWholeFile(file, c.before));
        EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, file.c_str())) << c.what;
        ExpectWritten(ReadWholeFile(file), c.after, c.on_wine, c.what);
    }
}

}  // namespace
