// Programs a test starts and ends by their process ids: a copy of the idle program under a
// name of the test's choosing, or any program in a working folder of the test's choosing.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class TestProcess {
public:
    TestProcess() = default;
    // Starts program in folder (the current one when empty), with this process's environment.
    bool Start(const std::string& program, const std::string& folder = "") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int result = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) pid_ = 0;
        return pid_ != 0;
    }
    ~TestProcess() { Kill(); }
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const { return pid_; }
    void Kill() {
        if (pid_ == 0) return;
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    // True, and the exit code kept, when it ended within the time.
    bool Wait(std::chrono::milliseconds timeout) {
        if (pid_ == 0) return true;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t ended = waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = 0;
                return true;
            }
            if (ended < 0 || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    int exit_code() const { return exit_code_; }

private:
    pid_t pid_ = 0;
    int exit_code_ = -1;
};

// A copy of the idle program named name in folder; its path.
inline std::string IdleProgramNamed(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path copy = folder / name;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(IDLE_PROGRAM_PATH, copy, std::filesystem::copy_options::overwrite_existing);
    return copy.string();
}
