// SteamVR's settings files, real files in a folder of the test's own: motion smoothing kept off,
// the version read for the eye order, every malformed file met without a crash, and what a
// settings file held open or marked read-only does to the rewrite (nothing is lost). The
// paths file lies where the driver looks for it, in the logon user's profile.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "driver_context.h"
#include "driver_log_capture.h"
#include "portable/host.h"
#include "portable/text.h"
#include "steamvr_settings_fix.h"
#include "steamvr_user_files.h"
#include "support/windows_folder.h"

namespace {

using conformance::ReadWholeFile;
using conformance::WindowsFolder;
using conformance::WriteWholeFile;
using portable::FileIdentity;
using portable::FileNamesIn;
using portable::Narrow;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The names in a folder after a ReplaceFileW that failed because the replaced file could not be
// moved. Windows leaves both files as they were and nothing else; wine's ReplaceFileW first
// makes an empty file of its own beside them to move the replaced file to (GetTempFileNameW,
// "rf<hex>.tmp") and leaves it behind when the move fails: on wine those are left out.
std::vector<std::wstring> NamesAfterAFailedReplace(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const std::wstring& name : FileNamesIn(folder)) {
        const bool wines_own = conformance::RunningOnWine() && name.rfind(L"rf", 0) == 0 && name.size() > 6 &&
                               name.compare(name.size() - 4, 4, L".tmp") == 0 &&
                               ReadWholeFile(folder + L"\\" + name).empty();
        if (!wines_own) names.push_back(name);
    }
    return names;
}

class SettingsFix : public ::testing::Test {
protected:
    void SetUp() override {
        paths_ = std::make_unique<UserPathsFile>();
        driver_context::SetLogSink(&log_);
    }
    void TearDown() override {
        driver_context::SetLogSink(nullptr);
        paths_.reset();
    }

    // A folder inside the test's own (made when missing), by its Windows path.
    std::wstring Folder(const std::wstring& name) {
        std::wstring folder = folder_.path();
        size_t start = 0;
        while (start <= name.size()) {
            const size_t end = name.find(L'\\', start);
            folder += L"\\" + name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            CreateDirectoryW(folder.c_str(), nullptr);
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
        return folder;
    }
    std::wstring Config() { return Folder(L"Steam\\config"); }
    // Writes steamvr.vrsettings into the folder; its path.
    std::wstring Settings(const std::string& json, const std::wstring& folder_name = L"Steam\\config") {
        const std::wstring file = Folder(folder_name) + L"\\steamvr.vrsettings";
        EXPECT_TRUE(WriteWholeFile(file, json));
        return file;
    }
    // The paths file listing the folders (inside the test's own) as SteamVR's config folders.
    void ConfigFolders(const std::vector<std::wstring>& names) {
        std::vector<std::wstring> folders;
        for (const std::wstring& name : names) folders.push_back(Folder(name));
        ASSERT_TRUE(paths_->Write(PathsListing(folders)));
    }
    // The settings file after a pass, parsed.
    static Json::Value Parsed(const std::wstring& path) {
        Json::Value root;
        Json::Reader().parse(ReadWholeFile(path), root);
        return root;
    }
    // One pass, with what it echoes on standard output.
    static std::string PassEchoed() {
        testing::internal::CaptureStdout();
        DisableMotionSmoothing();
        return testing::internal::GetCapturedStdout();
    }

    WindowsFolder folder_;
    std::unique_ptr<UserPathsFile> paths_;
    LogCapture log_;
};

TEST_F(SettingsFix, MotionSmoothingBecomesTheStringFalseAndOtherMembersStay) {
    ConfigFolders({L"Steam\\config"});
    struct Case {
        const char* name;
        const char* json;
    } cases[] = {
        {"true", R"({"steamvr": {"motionSmoothing": true, "supersampleScale": 1.5}, "lastVersionNotice": "1.21.8", "audio": {"on": 1}})"},
        {"missing", R"({"steamvr": {"supersampleScale": 1.5}, "lastVersionNotice": "1.21.8", "audio": {"on": 1}})"},
        {"boolean false", R"({"steamvr": {"motionSmoothing": false, "supersampleScale": 1.5}, "lastVersionNotice": "1.21.8", "audio": {"on": 1}})"},
        {"other text", R"({"steamvr": {"motionSmoothing": "true", "supersampleScale": 1.5}, "lastVersionNotice": "1.21.8", "audio": {"on": 1}})"},
    };
    for (const Case& c : cases) {
        const std::wstring file = Settings(c.json);
        DisableMotionSmoothing();
        const Json::Value root = Parsed(file);
        ASSERT_TRUE(root["steamvr"]["motionSmoothing"].isString()) << c.name;
        EXPECT_EQ(root["steamvr"]["motionSmoothing"].asString(), "false") << c.name;
        EXPECT_EQ(root["steamvr"]["supersampleScale"].asDouble(), 1.5) << c.name;
        EXPECT_EQ(root["lastVersionNotice"].asString(), "1.21.8") << c.name;
        EXPECT_EQ(root["audio"]["on"].asInt(), 1) << c.name;
        // jsoncpp's styled form: three-space indentation and a line end after the document.
        const std::string text = ReadWholeFile(file);
        EXPECT_NE(text.find("\n   \"steamvr\" : {\n      \"motionSmoothing\" : \"false\""), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n');
    }
    // Written whole through a temporary file beside it: nothing else is left in the folder.
    EXPECT_EQ(FileNamesIn(Config()), std::vector<std::wstring>{L"steamvr.vrsettings"});
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(SettingsFix, FileThatAlreadyHoldsFalseIsLeftAlone) {
    ConfigFolders({L"Steam\\config"});
    // Compact, not styled: a rewrite would show.
    const std::string text = R"({"steamvr":{"motionSmoothing":"false"},"lastVersionNotice":"1.21.8"})";
    const std::wstring file = Settings(text);
    const uint64_t before = FileIdentity(file);
    ASSERT_NE(before, 0u);
    for (int pass = 0; pass < 20; ++pass) DisableMotionSmoothing();
    EXPECT_EQ(ReadWholeFile(file), text);
    EXPECT_EQ(FileIdentity(file), before);
}

TEST_F(SettingsFix, EveryConfigFolderIsHandledInOrder) {
    ConfigFolders({L"One", L"Two"});
    const std::wstring one = Settings(R"({"steamvr": {"motionSmoothing": true}})", L"One");
    const std::wstring two = Settings(R"({"steamvr": {}})", L"Two");
    const std::string echoed = PassEchoed();
    EXPECT_EQ(Parsed(one)["steamvr"]["motionSmoothing"].asString(), "false");
    EXPECT_EQ(Parsed(two)["steamvr"]["motionSmoothing"].asString(), "false");
    // Each written file is echoed, followed by two line ends.
    const std::string styled = "{\n   \"steamvr\" : {\n      \"motionSmoothing\" : \"false\"\n   }\n}\n";
    EXPECT_EQ(echoed, styled + "\n\n" + styled + "\n\n");
}

TEST_F(SettingsFix, SettingsFilesOfTheWrongShapeAreReportedAndKept) {
    ConfigFolders({L"Steam\\config"});
    struct Case {
        const char* name;
        std::string json;
    } cases[] = {
        {"no steamvr", R"({"audio": {"on": 1}})"},
        {"steamvr null", R"({"steamvr": null})"},
        {"steamvr a number", R"({"steamvr": 5})"},
        {"steamvr an array", R"({"steamvr": [1, 2]})"},
        {"root an array", R"([{"steamvr": {}}])"},
        {"root a string", R"("steamvr")"},
        {"broken", R"({"steamvr": {"motionSmoothing": tr)"},
        {"half written", R"({"steamvr": {"motionSmoothing": true, "supersample)"},
        {"empty", ""},
        {"nested deeper than the reader's limit", std::string(5000, '[') + std::string(5000, ']')},
    };
    for (const Case& c : cases) {
        log_.Clear();
        const std::wstring file = Settings(c.json);
        DisableMotionSmoothing();
        EXPECT_EQ(ReadWholeFile(file), c.json) << c.name;
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{"root steamvr error"}) << c.name;
    }
    // A missing settings file is reported the same way and not created.
    const std::wstring file = Config() + L"\\steamvr.vrsettings";
    ASSERT_TRUE(DeleteFileW(file.c_str()));
    log_.Clear();
    DisableMotionSmoothing();
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{"root steamvr error"});
    EXPECT_FALSE(Exists(file));
}

TEST_F(SettingsFix, PathsFilesOfTheWrongShapeGiveTheConfigError) {
    const std::wstring good = Settings(R"({"steamvr": {"motionSmoothing": true}})");
    const std::string before = ReadWholeFile(good);
    const std::string config = JsonString(Config());
    const std::string shapes[] = {"", "not json", "[]", "5", R"({"runtime": []})", R"({"config": null})",
                                  R"({"config": )" + config + "}", R"({"config": {"a": )" + config + "}}"};
    for (const std::string& paths : shapes) {
        ASSERT_TRUE(paths_->Write(paths));
        log_.Clear();
        DisableMotionSmoothing();
        EXPECT_EQ(GetSteamVrVersion(), 1218) << paths;
        EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"root config error", "root config error"})) << paths;
        EXPECT_EQ(ReadWholeFile(good), before) << paths;
    }
    // No paths file at all: the same.
    paths_->Remove();
    log_.Clear();
    DisableMotionSmoothing();
    EXPECT_EQ(GetSteamVrVersion(), 1218);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"root config error", "root config error"}));
    EXPECT_EQ(ReadWholeFile(good), before);
    // Elements that are no strings are reported and skipped; the strings are still used.
    ASSERT_TRUE(paths_->Write(R"({"config": [7, null, )" + config + R"(, ["x"]]})"));
    log_.Clear();
    DisableMotionSmoothing();
    EXPECT_EQ(Parsed(good)["steamvr"]["motionSmoothing"].asString(), "false");
    EXPECT_EQ(log_.Count("root config error"), 3u);
}

TEST_F(SettingsFix, WriteJsonFileIntoAMissingFolderReportsAndCreatesNothing) {
    testing::internal::CaptureStdout();
    Json::Value v;
    v["a"] = 1;
    WriteJsonFile(v, Narrow(folder_ / L"Nowhere\\steamvr.vrsettings"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "{\n   \"a\" : 1\n}\n\n\nerror\xEF\xBC\x9A" "can not find or create the file which named \" demo.json\".\n");
    EXPECT_FALSE(Exists(folder_ / L"Nowhere"));
}

TEST_F(SettingsFix, WriteJsonFileCreatesAFileThatIsNotThereYet) {
    const std::wstring folder = Folder(L"New");
    ASSERT_TRUE(WriteWholeFile(folder + L"\\keep.txt", ""));
    testing::internal::CaptureStdout();
    Json::Value v;
    v["a"] = 1;
    WriteJsonFile(v, Narrow(folder + L"\\steamvr.vrsettings"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\n   \"a\" : 1\n}\n\n\n");
    EXPECT_EQ(ReadWholeFile(folder + L"\\steamvr.vrsettings"), "{\n   \"a\" : 1\n}\n");
    EXPECT_EQ(FileNamesIn(folder), (std::vector<std::wstring>{L"keep.txt", L"steamvr.vrsettings"}));
}

// A settings file that is read-only refuses to be replaced: it keeps its content and its
// attribute, the temporary file goes, the failure is reported at every pass, and once the
// attribute is cleared the next pass writes it.
TEST_F(SettingsFix, AReadOnlySettingsFileIsKeptAsItIs) {
    ConfigFolders({L"Steam\\config"});
    const std::string old_text = R"({"steamvr": {"motionSmoothing": true, "supersampleScale": 1.5}})";
    const std::wstring file = Settings(old_text);
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_NE(PassEchoed().find("can not find or create"), std::string::npos);
        EXPECT_EQ(ReadWholeFile(file), old_text);
        EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_EQ(FileNamesIn(Config()), std::vector<std::wstring>{L"steamvr.vrsettings"});
    }
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(PassEchoed().find("can not find or create"), std::string::npos);
    EXPECT_EQ(Parsed(file)["steamvr"]["motionSmoothing"].asString(), "false");
    EXPECT_EQ(Parsed(file)["steamvr"]["supersampleScale"].asDouble(), 1.5);
    EXPECT_EQ(FileNamesIn(Config()), std::vector<std::wstring>{L"steamvr.vrsettings"});
}

// Another program may hold the settings file open while a pass runs. Held without sharing
// deletion, the file cannot be replaced: it keeps its content, the holder is not disturbed, the
// temporary file goes. Held sharing deletion, it is replaced: the name takes the new content
// while the holder reads on in what it opened.
TEST_F(SettingsFix, ASettingsFileHeldOpenIsReplacedOnlyWhenItsHolderSharesDeletion) {
    ConfigFolders({L"Steam\\config"});
    const std::string old_text = R"({"steamvr": {"motionSmoothing": true}, "lastVersionNotice": "1.21.8"})";
    struct Case {
        const char* name;
        DWORD share;
        bool replaced;
    } cases[] = {
        {"shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"shared for reading only", FILE_SHARE_READ, false},
        {"shared for deletion too", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring file = Settings(old_text);
        HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        const std::string out = PassEchoed();
        EXPECT_EQ(out.find("can not find or create") == std::string::npos, c.replaced) << out;
        if (c.replaced) {
            EXPECT_EQ(Parsed(file)["steamvr"]["motionSmoothing"].asString(), "false");
            EXPECT_EQ(Parsed(file)["lastVersionNotice"].asString(), "1.21.8");
        } else {
            EXPECT_EQ(ReadWholeFile(file), old_text);
        }
        char held[256] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(holder, held, sizeof(held), &read, nullptr));
        EXPECT_EQ(std::string(held, read), old_text);
        CloseHandle(holder);
        EXPECT_EQ(NamesAfterAFailedReplace(Config()), std::vector<std::wstring>{L"steamvr.vrsettings"});
        // Let go, the file takes the change at the next pass.
        DisableMotionSmoothing();
        EXPECT_EQ(Parsed(file)["steamvr"]["motionSmoothing"].asString(), "false");
    }
}

TEST_F(SettingsFix, VersionIsTheNoticeWithoutItsDots) {
    struct Case {
        const char* name;
        std::string first;   // settings of the first folder ("" for no file)
        std::string second;  // settings of the second folder
        int version;
        size_t notice_errors;
    } cases[] = {
        {"1.21.8", R"({"lastVersionNotice": "1.21.8"})", "", 1218, 0},
        {"1.20.4", R"({"lastVersionNotice": "1.20.4"})", "", 1204, 0},
        {"1.9.16 is not below 1218", R"({"lastVersionNotice": "1.9.16"})", "", 1916, 0},
        {"2.0.10 after an empty notice", R"({"lastVersionNotice": ""})", R"({"lastVersionNotice": "2.0.10"})", 2010, 0},
        {"only inside steamvr", R"({"steamvr": {"lastVersionNotice": "1.21.8"}})", "", 1218, 2},
        {"missing first, found second", R"({"steamvr": {}})", R"({"lastVersionNotice": "1.20.4"})", 1204, 1},
        {"no files", "", "", 1218, 2},
        {"a number is no notice", R"({"lastVersionNotice": 1204})", "", 1218, 2},
        {"an object is no notice", R"({"lastVersionNotice": {"v": "1.20.4"}})", "", 1218, 2},
        {"root an array", R"([{"lastVersionNotice": "1.20.4"}])", "", 1218, 2},
        {"digits up to the first other character", R"({"lastVersionNotice": " 1.20.4-beta7"})", "", 1204, 0},
        {"no digits", R"({"lastVersionNotice": "beta"})", "", 0, 0},
        {"digits beyond an int saturate", R"({"lastVersionNotice": "1.99999999999.9"})", "", INT_MAX, 0},
        {"far beyond a long long", R"({"lastVersionNotice": "1)" + std::string(40, '9') + R"("})", "", INT_MAX, 0},
        {"negative beyond an int", R"({"lastVersionNotice": "-1.99999999999"})", "", INT_MIN, 0},
    };
    ConfigFolders({L"One", L"Two"});
    for (const Case& c : cases) {
        for (const wchar_t* folder : {L"One", L"Two"}) DeleteFileW((Folder(folder) + L"\\steamvr.vrsettings").c_str());
        if (!c.first.empty()) Settings(c.first, L"One");
        if (!c.second.empty()) Settings(c.second, L"Two");
        log_.Clear();
        EXPECT_EQ(GetSteamVrVersion(), c.version) << c.name;
        EXPECT_EQ(log_.Count("get lastVersionNotice error"), c.notice_errors) << c.name;
    }
}

TEST_F(SettingsFix, ReadFileToStringReadsWholeFilesOnly) {
    EXPECT_EQ(ReadFileToString(Narrow(folder_ / L"missing.txt")), "");
    ASSERT_TRUE(WriteWholeFile(folder_ / L"a.txt", std::string("abc\0def", 7)));
    EXPECT_EQ(ReadFileToString(Narrow(folder_ / L"a.txt")), "abc");  // up to the first null byte
    ASSERT_TRUE(WriteWholeFile(folder_ / L"b.txt", ""));
    EXPECT_EQ(ReadFileToString(Narrow(folder_ / L"b.txt")), "");
    EXPECT_EQ(ReadFileToString(Narrow(Folder(L"folder"))), "");
    // Windows' file functions accept the doubled slashes the paths file location has.
    ASSERT_TRUE(WriteWholeFile(Folder(L"x") + L"\\y.txt", "xy"));
    EXPECT_EQ(ReadFileToString(Narrow(folder_.path()) + "//x//y.txt"), "xy");
}

}  // namespace
