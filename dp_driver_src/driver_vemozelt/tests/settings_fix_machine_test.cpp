// SteamVR's settings files on a simulated machine, where only the machine can show it: the paths
// file of another system drive and logon name, a settings file that is a link, the replace
// failing in each of the ways Windows documents, and a folder that refuses new files to a user
// who is not root. (settings_fix_test.cpp holds what Windows itself shows as well.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "devices_test_support.h"
#include "driver_context.h"
#include "steamvr_settings_fix.h"
#include "temp_dir.h"

namespace {

const char* const kUser = "tester";
const char* const kPaths =
    R"({"config": ["C:\\Steam\\config"], "runtime": ["C:\\Steam\\SteamVR"], "version": 1})";

class SettingsFixOnTheMachine : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<MachineRoot>(machine_.path().string());
        driver_context::SetLogSink(&log_);
    }
    void TearDown() override { driver_context::SetLogSink(nullptr); }

    std::string Settings(const std::string& json, const std::string& folder = "C:\\Steam\\config") {
        return WriteSettingsFile(machine_, folder, json);
    }
    // The steamvr.vrsettings at the path after one pass, parsed.
    Json::Value Parsed(const std::string& host_path) {
        Json::Value root;
        Json::Reader().parse(ReadText(host_path), root);
        return root;
    }

    TempDir machine_;
    std::unique_ptr<MachineRoot> root_;
    LogCapture log_;
};

TEST_F(SettingsFixOnTheMachine, PathsFileLiesInTheLogonUsersLocalAppData) {
    EXPECT_EQ(OpenVrPathsFileLocation(), "C://Users//vemo//AppData//Local//openvr//openvrpaths.vrpath");
    machine_.Write("machine.ini", "[system]\ndrive=D\nuser=Anna\n");
    EXPECT_EQ(OpenVrPathsFileLocation(), "D://Users//Anna//AppData//Local//openvr//openvrpaths.vrpath");
    // A logon name that the narrow path cannot hold leaves no path at all.
    machine_.Write("machine.ini", "[system]\nuser=\xC5\x81ukasz\n");
    EXPECT_EQ(OpenVrPathsFileLocation(), "");
    DisableMotionSmoothing();
    EXPECT_EQ(GetSteamVrVersion(), 1218);
    EXPECT_EQ(log_.Count("root config error"), 2u);
}

// The file is replaced whole where it really lies: a settings file that is a link stays a link
// and its target gets the new content, and the file keeps its permissions.
TEST_F(SettingsFixOnTheMachine, RewriteKeepsALinkAndThePermissions) {
    WritePathsFile(machine_, kUser, kPaths);
    const std::string target =
        machine_.Write("drives/c/Shared/steamvr.vrsettings", R"({"steamvr": {"motionSmoothing": true}})");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const auto config = machine_.path() / "drives/c/Steam/config";
    std::filesystem::create_directories(config);
    std::filesystem::create_symlink("../../Shared/steamvr.vrsettings", config / "steamvr.vrsettings");

    testing::internal::CaptureStdout();
    DisableMotionSmoothing();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::filesystem::is_symlink(config / "steamvr.vrsettings"));
    EXPECT_EQ(std::filesystem::read_symlink(config / "steamvr.vrsettings"), "../../Shared/steamvr.vrsettings");
    EXPECT_EQ(Parsed(target)["steamvr"]["motionSmoothing"].asString(), "false");
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The temporary file lay beside the target and is gone; the link's folder holds only it.
    for (const auto& folder : {config, machine_.path() / "drives/c/Shared"}) {
        size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            ++entries;
            EXPECT_EQ(e.path().filename(), "steamvr.vrsettings");
        }
        EXPECT_EQ(entries, 1u) << folder;
    }
    EXPECT_TRUE(log_.Lines().empty());
}

// The names in the config folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ReplaceFileW can fail after it has moved the old file away; the pass then still ends with
// the old file or the new one under the file's name, and the temporary file is removed only
// when the old file is still in place.
TEST_F(SettingsFixOnTheMachine, AFailedReplaceLeavesTheOldFileOrTheNewOneUnderItsName) {
    const std::string old_text = R"({"steamvr": {"motionSmoothing": true, "supersampleScale": 1.5}})";
    struct Case {
        const char* name;
        const char* code;
        bool rewritten;        // the new content under the file's name (else the old one)
        const char* aside;     // what else the folder holds: the old file the layer moved aside
    } cases[] = {
        {"the old file could not be removed", "1175", false, nullptr},
        {"the old file is gone, the new one kept its temporary name", "1176", true, nullptr},
        {"the old file is under another name, the new one kept its temporary name", "1177", true,
         "steamvr.vrsettings.replaced-"},
    };
    const auto config = machine_.path() / "drives/c/Steam/config";
    for (const Case& c : cases) {
        std::filesystem::remove_all(machine_.path() / "drives");
        WritePathsFile(machine_, kUser, kPaths);
        machine_.Write("machine.ini", std::string("[system]\nuser=") + kUser + "\n[files]\nfail.ReplaceFile=" + c.code + "\n");
        const std::string file = Settings(old_text);
        testing::internal::CaptureStdout();
        DisableMotionSmoothing();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(std::filesystem::exists(file)) << c.name;
        if (c.rewritten) {
            EXPECT_EQ(Parsed(file)["steamvr"]["motionSmoothing"].asString(), "false") << c.name;
            EXPECT_EQ(Parsed(file)["steamvr"]["supersampleScale"].asDouble(), 1.5) << c.name;
            EXPECT_EQ(out.find("can not find or create"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(ReadText(file), old_text) << c.name;
            EXPECT_NE(out.find("can not find or create"), std::string::npos) << c.name;
        }
        // No temporary file is left behind.
        const std::vector<std::string> names = FolderNames(config);
        ASSERT_EQ(names.size(), c.aside ? 2u : 1u) << c.name;
        EXPECT_EQ(names[0], "steamvr.vrsettings") << c.name;
        if (c.aside) {
            EXPECT_EQ(names[1].rfind(c.aside, 0), 0u) << names[1];
            EXPECT_EQ(ReadText((config / names[1]).string()), old_text) << c.name;
        }
    }
}

// After a replace that failed with the new content left under its temporary name, the move
// that should bring it to the file's name can fail too. That temporary file is then the only
// whole copy of the settings (for a call without a backup name Windows leaves nothing under the
// file's name after 1176, and the old file under a name only it knows after 1177): it stays,
// through later passes too, and the log names it.
TEST_F(SettingsFixOnTheMachine, WhenTheMoveAfterAFailedReplaceFailsTooTheTemporaryFileStays) {
    const std::string old_text = R"({"steamvr": {"motionSmoothing": true, "supersampleScale": 1.5}})";
    struct Case {
        const char* name;
        const char* code;
        const char* aside;  // the old file the layer moved aside, if any
    } cases[] = {
        {"the old file is gone, the new one kept its temporary name", "1176", nullptr},
        {"the old file is under another name, the new one kept its temporary name", "1177",
         "steamvr.vrsettings.replaced-"},
    };
    const auto config = machine_.path() / "drives/c/Steam/config";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(machine_.path() / "drives");
        WritePathsFile(machine_, kUser, kPaths);
        machine_.Write("machine.ini", std::string("[system]\nuser=") + kUser + "\n[files]\nfail.ReplaceFile=" + c.code +
                                          "\nfail.MoveFile=5\n");
        Settings(old_text);
        log_.Clear();
        testing::internal::CaptureStdout();
        DisableMotionSmoothing();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("can not find or create"), std::string::npos);

        std::string temporary, aside;
        for (const std::string& name : FolderNames(config)) {
            if (name.rfind("steamvr.vrsettings.tmp", 0) == 0) {
                temporary = name;
            } else if (c.aside && name.rfind(c.aside, 0) == 0) {
                aside = name;
            } else {
                ADD_FAILURE() << "the folder holds " << name;
            }
        }
        ASSERT_FALSE(temporary.empty()) << "the temporary file is gone";
        EXPECT_EQ(Parsed((config / temporary).string())["steamvr"]["motionSmoothing"].asString(), "false");
        EXPECT_EQ(Parsed((config / temporary).string())["steamvr"]["supersampleScale"].asDouble(), 1.5);
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{"settings file left as \\\\?\\C:\\Steam\\config\\" + temporary + "\n"});
        if (c.aside) {
            ASSERT_FALSE(aside.empty()) << "the old file is not beside it";
            EXPECT_EQ(ReadText((config / aside).string()), old_text);
        }

        // A later pass finds no settings file and leaves the temporary one alone.
        testing::internal::CaptureStdout();
        DisableMotionSmoothing();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Parsed((config / temporary).string())["steamvr"]["motionSmoothing"].asString(), "false");
        EXPECT_EQ(log_.Count("root steamvr error"), 1u);
    }
}

// A config folder that refuses new files while the settings file itself may be written (the
// folder read-only, the file writable by all): no temporary file can be made beside it, so
// the file is written in place. The pass runs in a child process that has given up root,
// for whom a read-only folder refuses nothing: as the owner of the machine's files, an
// unprivileged user (nobody, 65534) who may not add to a folder of mode 0555.
TEST_F(SettingsFixOnTheMachine, AFolderThatRefusesNewFilesGetsTheFileWrittenInPlace) {
    WritePathsFile(machine_, kUser, kPaths);
    const std::string file = Settings(R"({"steamvr": {"motionSmoothing": true}, "lastVersionNotice": "1.21.8"})");
    const auto config = machine_.path() / "drives/c/Steam/config";
    constexpr uid_t kNobody = 65534;
    const bool root = geteuid() == 0;
    if (root) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(machine_.path())) {
            ASSERT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
        }
        ASSERT_EQ(chown(machine_.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(config.c_str(), 0555), 0);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(3);
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        // Proof that the folder refuses a new file to this process.
        const std::string probe = (config / "probe").string();
        if (open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666) >= 0) _exit(4);
        DisableMotionSmoothing();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: could not give up root, 4: the folder took a new file";
    chmod(config.c_str(), 0755);

    const Json::Value root_value = Parsed(file);
    EXPECT_EQ(root_value["steamvr"]["motionSmoothing"].asString(), "false");
    EXPECT_EQ(root_value["lastVersionNotice"].asString(), "1.21.8");
    EXPECT_EQ(FolderNames(config), std::vector<std::string>{"steamvr.vrsettings"});
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, written where it lies
}

}  // namespace
