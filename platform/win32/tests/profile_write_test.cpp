// WritePrivateProfileStringW as Windows documents it, and as its private-profile reads then
// see the file: only the written key's line changes, a new key joins the end of its section,
// a new section the end of the file, a null value deletes the key and a null key the
// section, a missing file is created, a Unicode file stays Unicode and an ANSI file ANSI.
// Windows API, GoogleTest and standard C++ only: the same file builds as a Windows program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "windows_temp_folder.h"

namespace {

// A driver settings file as a person edits it: a comment, values with backslashes and a
// semicolon, CR LF line ends, a blank line between sections.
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

std::wstring ReadString(const wchar_t* section, const wchar_t* key, const std::wstring& file) {
    wchar_t buffer[256];
    GetPrivateProfileStringW(section, key, L"<none>", buffer, 256, file.c_str());
    return buffer;
}

// The UTF-16LE bytes of ASCII text, for building and checking Unicode files.
std::string Utf16(const std::string& ascii) {
    // Follows each character with a zero byte. This yields UTF-16LE only for characters below
    // 0x80.
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The whole file is compared byte for byte. A new key goes after dstip, before the blank line. A
// new section follows the last line with no blank line added. Deleting [NET] removes its header,
// its keys and the blank line before [Function].
TEST(WritePrivateProfileString, ChangesOnlyWhatItWrites) {
    struct Case {
        const char* what;
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
        std::string expected;
    } cases[] = {
        {"an existing key: only its line", L"VEMO", L"MicWork", L"1",
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\nMicWork=1\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[NET]\r\ndstip=192.168.1.20\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n"},
        {"a new key: after the last key of its section", L"NET", L"port", L"29722",
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\nMicWork=0\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[NET]\r\ndstip=192.168.1.20\r\nport=29722\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n"},
        {"a new section: at the end of the file", L"codec", L"bitrate", L"30000000",
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\nMicWork=0\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[NET]\r\ndstip=192.168.1.20\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n"
         "[codec]\r\nbitrate=30000000\r\n"},
        {"a null value: the key's line goes", L"VEMO", L"MicWork", nullptr,
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[NET]\r\ndstip=192.168.1.20\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n"},
        {"a null key: the section goes, up to the next one", L"NET", nullptr, nullptr,
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\nMicWork=0\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n"},
        {"deleting a key that is not there changes nothing", L"VEMO", L"absent", nullptr, kDriverFile},
        {"deleting a section that is not there changes nothing", L"absent", nullptr, nullptr, kDriverFile},
        {"the section name in another case is the same section", L"vemo", L"MicWork", L"1",
         "; settings of the headset driver\r\n[VEMO]\r\ncontrollertype=1\r\nMicWork=1\r\n"
         "ManufacturerName=Vemo;VR\r\n\r\n[NET]\r\ndstip=192.168.1.20\r\n\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n"},
    };
    // Each case starts from a new folder and an unchanged copy of kDriverFile, so the cases do not
    // affect each other.
    for (const Case& c : cases) {
        WindowsTempFolder folder;
        folder.Write("WyxPlugin.ini", kDriverFile);
        const std::wstring file = folder.Path("WyxPlugin.ini");
        // Deleting an absent key or section still returns TRUE and leaves the file unchanged.
        EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, file.c_str())) << c.what;
        EXPECT_EQ(folder.Read("WyxPlugin.ini"), c.expected) << c.what;
    }
}

TEST(WritePrivateProfileString, ReadsSeeWhatWasWritten) {
    WindowsTempFolder folder;
    folder.Write("WyxPlugin.ini", kDriverFile);
    const std::wstring file = folder.Path("WyxPlugin.ini");
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"controllertype", L"2", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"session", L"fps", L"90", file.c_str()));
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"MicWork", 7, file.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"controllertype", 7, file.c_str()), 2u);
    EXPECT_EQ(GetPrivateProfileIntW(L"session", L"fps", 7, file.c_str()), 90u);
    // Every key of the driver is read as before.
    EXPECT_EQ(ReadString(L"VEMO", L"ManufacturerName", file), L"Vemo;VR");
    EXPECT_EQ(ReadString(L"NET", L"dstip", file), L"192.168.1.20");
    EXPECT_EQ(ReadString(L"Function", L"hmd", file), L"C:\\dev\\hmd");
    // A key named in another case is the key that is there, not a second one.
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MICWORK", L"0", file.c_str()));
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"MicWork", 7, file.c_str()), 0u);
    const std::string text = folder.Read("WyxPlugin.ini");
    EXPECT_EQ(text.find("MicWork=1"), std::string::npos) << text;
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", nullptr, file.c_str()));
    // With the key deleted, GetPrivateProfileIntW falls back to the default 7.
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"MicWork", 7, file.c_str()), 7u);
    // A null key deletes all of [NET], while [Function], which follows it, still reads as before.
    ASSERT_TRUE(WritePrivateProfileStringW(L"NET", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(ReadString(L"NET", L"dstip", file), L"<none>");
    EXPECT_EQ(ReadString(L"Function", L"hmd", file), L"C:\\dev\\hmd");
}

TEST(WritePrivateProfileString, TheFirstOfTwoSectionsOfOneNameIsWritten) {
    // Reads search only the first section of a name; the write goes where they look.
    WindowsTempFolder folder;
    // The first [VEMO] has no b, so b=3 is added to it. The second section's b=2 stays, and reads
    // return 3 because they look only in the first section.
    folder.Write("two.ini", "[VEMO]\r\na=1\r\n[VEMO]\r\nb=2\r\n");
    const std::wstring file = folder.Path("two.ini");
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"b", L"3", file.c_str()));
    EXPECT_EQ(folder.Read("two.ini"), "[VEMO]\r\na=1\r\nb=3\r\n[VEMO]\r\nb=2\r\n");
    EXPECT_EQ(GetPrivateProfileIntW(L"VEMO", L"b", 0, file.c_str()), 3u);
}

TEST(WritePrivateProfileString, AMissingFileIsCreated) {
    WindowsTempFolder folder;
    const std::wstring file = folder.Path("new.ini");
    // A missing file is created with the section and key, each line ending in CR LF.
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", file.c_str()));
    EXPECT_EQ(folder.Read("new.ini"), "[VEMO]\r\nMicWork=1\r\n");
}

TEST(WritePrivateProfileString, AMissingFolderIsNotCreated) {
    WindowsTempFolder folder;
    const std::wstring file = folder.Path("absent/new.ini");
    // The missing folder is not created, and the call fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(folder.File("absent")));
}

// Only the line written gets CR LF; lines ending in a bare LF keep it. A last line without any
// line end gains CR LF before text is appended after it.
TEST(WritePrivateProfileString, LinesWrittenEndInCrLfAndOthersKeepTheirEnds) {
    struct Case {
        const char* what;
        std::string before;
        const wchar_t* section;
        const wchar_t* key;
        std::string after;
    } cases[] = {
        {"line feeds alone", "[VEMO]\nMicWork=0\n[NET]\ndstip=x\n", L"VEMO", L"MicWork",
         "[VEMO]\nMicWork=1\r\n[NET]\ndstip=x\n"},
        {"a last line without an end gains one before a new section", "[VEMO]\r\nMicWork=0", L"NET", L"k",
         "[VEMO]\r\nMicWork=0\r\n[NET]\r\nk=1\r\n"},
        {"a last key without a line end gains one before a new key", "[VEMO]\r\na=0", L"VEMO", L"k",
         "[VEMO]\r\na=0\r\nk=1\r\n"},
    };
    for (const Case& c : cases) {
        WindowsTempFolder folder;
        folder.Write("f.ini", c.before);
        const std::wstring file = folder.Path("f.ini");
        EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, L"1", file.c_str())) << c.what;
        EXPECT_EQ(folder.Read("f.ini"), c.after) << c.what;
    }
}

TEST(WritePrivateProfileString, AUnicodeFileStaysUnicode) {
    WindowsTempFolder folder;
    // The bytes FF FE mark the file as UTF-16LE. The writes must keep that mark and encoding.
    const std::string before = "\xFF\xFE" + Utf16("[VEMO]\r\nMicWork=0\r\n[NET]\r\ndstip=x\r\n");
    folder.Write("u16.ini", before);
    const std::wstring file = folder.Path("u16.ini");
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"MicWork", L"1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"name", L"\u00E4\u4E2D", file.c_str()));
    // U+00E4 and U+4E2D are stored little-endian, as the bytes E4 00 and 2D 4E.
    const std::string expected = "\xFF\xFE" + Utf16("[VEMO]\r\nMicWork=1\r\nname=") + std::string("\xE4\x00\x2D\x4E", 4) +
                                 Utf16("\r\n[NET]\r\ndstip=x\r\n");
    EXPECT_EQ(folder.Read("u16.ini"), expected);
    EXPECT_EQ(ReadString(L"NET", L"dstip", file), L"x");
    EXPECT_EQ(ReadString(L"VEMO", L"name", file), L"\u00E4\u4E2D");
}

// A file without FF FE is written in the ANSI code page. The expected bytes come from
// WideCharToMultiByte with CP_ACP, so the test holds whatever that code page is.
TEST(WritePrivateProfileString, AnAnsiFileIsWrittenInTheAnsiCodePage) {
    WindowsTempFolder folder;
    folder.Write("ansi.ini", "[VEMO]\r\nMicWork=0\r\n");
    const std::wstring file = folder.Path("ansi.ini");
    const std::wstring value = L"caf\u00E9";
    ASSERT_TRUE(WritePrivateProfileStringW(L"VEMO", L"name", value.c_str(), file.c_str()));
    char ansi[16] = {};
    // A length of -1 converts through the terminator, which n counts. So n above 1 means at least
    // one character was converted.
    const int n = WideCharToMultiByte(CP_ACP, 0, value.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
    ASSERT_GT(n, 1);
    EXPECT_EQ(folder.Read("ansi.ini"), "[VEMO]\r\nMicWork=0\r\nname=" + std::string(ansi) + "\r\n");
    // Reading the value back converts it from the ANSI code page to the same wide string that was
    // written.
    EXPECT_EQ(ReadString(L"VEMO", L"name", file), value);
}

}  // namespace
