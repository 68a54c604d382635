// The real program: Quillset.exe installed on a simulated machine installs the device
// afresh, shows the outcome and ends by itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_dir.h"

extern char** environ;

namespace {

// Reads the whole file as bytes; when nothing can be read, the result is the empty string.
std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Seeds the simulated machine with an already registered device whose InfPath points elsewhere. It
// then runs the real installer from its install folder and expects that record to be rewritten in
// place to use the installed INF.
TEST(Program, InstallsAfreshAndEndsByItself) {
    TempDir machine;
    const auto folder = machine.path() / "drives/c/Program Files/Quillset";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(QUILLSET_PROGRAM, folder / "Quillset.exe");
    std::filesystem::copy_file(QUILLSET_INF, folder / "qdtvad.inf");
    machine.Write("devices.ini", "[ROOT\\MEDIA\\0000]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\n"
                                 "CompatibleIDs=QDTVADDS2DHW\nInfPath=C:\\old\\qdtvad.inf\n");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = (machine.path() / "stdout.txt").string();
    // Standard output (descriptor 1) goes to a file in the machine folder, so the test can check
    // that the program printed nothing.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> env_text;
    // The child inherits this environment except for any VEMO_PLATFORM_ROOT, which is replaced by
    // the simulated machine's root; rfind at position 0 is a prefix test.
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("VEMO_PLATFORM_ROOT=", 0) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back("VEMO_PLATFORM_ROOT=" + machine.path().string());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = (folder / "Quillset.exe").string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // About nine seconds: a tick, the five-second pause, three ticks. The limit is a net.
    int status = 0;
    // Polls every 20 ms without blocking; if the deadline passes first, done is still 0 and the
    // assertion below fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(done, pid) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string tree = Read(machine.path() / "devices.ini");
    EXPECT_EQ(tree.find("C:\\old\\qdtvad.inf"), std::string::npos) << "the old device went";
    // The record must keep its key, class and compatible IDs, gain Registered and Present, and end
    // with the installed INF path, in exactly this order.
    EXPECT_NE(tree.find("[ROOT\\MEDIA\\0000]\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\nCompatibleIDs=QDTVADDS2DHW\n"
                        "Registered=1\nPresent=1\nInfPath=C:\\Program Files\\Quillset\\qdtvad.inf\n"),
              std::string::npos)
        << tree;
    EXPECT_EQ(Read(output), "") << "no error was reported";
}

}  // namespace
