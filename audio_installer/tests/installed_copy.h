// Runs a test's body in a copy of the test program installed on a fresh simulated machine
// (at C:\<folder>\), so that the installer finds its driver package beside "itself" as it
// does on Windows. The test program's own run only prepares the machine, starts the copy
// for that one test and checks that it passed.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

class InstalledCopyTest : public ::testing::Test {
protected:
    static bool InCopy() { return std::getenv("VEMO_QUILLSET_COPY") != nullptr; }

    // The install folder under drive C, in Windows form and as the copy sees it.
    virtual std::string InstallFolder() const { return "Program Files\\Quillset"; }

    void SetUp() override {
        if (InCopy()) return;
        std::string relative = InstallFolder();
        for (char& c : relative) {
            if (c == '\\') c = '/';
        }
        const std::filesystem::path folder = machine_.path() / "drives/c" / relative;
        std::filesystem::create_directories(folder);
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        const std::filesystem::path copy = folder / self.filename();
        std::filesystem::copy_file(self, copy);
        std::filesystem::copy_file(QUILLSET_INF, folder / "qdtvad.inf");

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            if (std::string(*e).rfind("VEMO_PLATFORM_ROOT=", 0) != 0) env_text.emplace_back(*e);
        }
        env_text.push_back("VEMO_PLATFORM_ROOT=" + machine_.path().string());
        env_text.push_back("VEMO_QUILLSET_COPY=1");
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string program = copy.string();
        std::vector<char*> argv = {program.data(), const_cast<char*>(filter.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the installed copy failed: status " << status;
    }

    TempDir machine_;
};

// The first line of a test body that runs in the installed copy.
#define RUN_IN_INSTALLED_COPY() \
    if (!InCopy()) return

// What the copy sees of its machine.
namespace installed {

inline std::filesystem::path Root() { return std::getenv("VEMO_PLATFORM_ROOT"); }
inline std::filesystem::path Folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

inline std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace installed
