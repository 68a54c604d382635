// ShellExecuteA: starts a program as a real process. The Windows path is mapped to the
// simulated machine's host path; the program gets no arguments and inherits the
// environment and the current folder (unless a folder is given).
//
// No started program may linger as a zombie under its own name, where a process snapshot
// would still list it as running. So it is started through a small shell that waits for it
// and reaps it even when this process has ended first (the program may outlive its
// starter), and the shell itself is reaped by a reaper thread here as soon as it ends.
#include <windows.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

#include "vemo/machine.h"

extern char** environ;

namespace {

// ShellExecute's error results (all at most 32).
constexpr INT_PTR kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr INT_PTR kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
constexpr INT_PTR kAccessDenied = 5;  // SE_ERR_ACCESSDENIED
constexpr INT_PTR kBadFormat = 11;    // ERROR_BAD_FORMAT
constexpr INT_PTR kNoAssociation = 31;  // SE_ERR_NOASSOC
constexpr INT_PTR kStarted = 42;      // any value above 32 means success

class ChildReaper {
public:
    ~ChildReaper() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        stop_ = true;
        Wake();
        mutex_.unlock();
        thread_.join();
        mutex_.lock();
        for (const Child& child : children_) {
            // A child still running when this code goes away is left to the process.
            waitpid(child.pid, nullptr, WNOHANG);
            if (child.pidfd >= 0) close(child.pidfd);
        }
        close(wake_fd_);
    }

    void Watch(pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            thread_ = std::thread([this] { Run(); });
        }
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        children_.push_back(Child{pid, pidfd});
        Wake();
    }

private:
    struct Child {
        pid_t pid;
        int pidfd;  // -1 where the kernel offers none: then the child is polled for
    };

    void Wake() {
        const uint64_t one = 1;
        if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof(one)) < 0) {
            // The counter only saturates; the reaper wakes either way.
        }
    }

    void Run() {
        std::vector<pollfd> fds;
        for (;;) {
            bool any_without_fd = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
                // Reap whatever has ended, then wait for the rest.
                for (size_t i = 0; i < children_.size();) {
                    if (waitpid(children_[i].pid, nullptr, WNOHANG) != 0) {
                        if (children_[i].pidfd >= 0) close(children_[i].pidfd);
                        children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
                    } else {
                        any_without_fd |= children_[i].pidfd < 0;
                        ++i;
                    }
                }
                fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
                for (const Child& child : children_) {
                    if (child.pidfd >= 0) fds.push_back(pollfd{child.pidfd, POLLIN, 0});
                }
            }
            poll(fds.data(), fds.size(), any_without_fd ? 2 : -1);
            uint64_t count = 0;
            if (read(wake_fd_, &count, sizeof(count)) < 0) {
                // Nothing to drain: a child's descriptor woke us.
            }
        }
    }

    std::mutex mutex_;
    std::vector<Child> children_;
    std::thread thread_;
    int wake_fd_ = -1;
    bool stop_ = false;
};

ChildReaper g_reaper;

INT_PTR ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return kFileNotFound;
        case ENOTDIR: return kPathNotFound;
        case EACCES:
        case EPERM: return kAccessDenied;
        case ENOEXEC: return kBadFormat;
        default: return kFileNotFound;
    }
}

HINSTANCE Result(INT_PTR value) { return reinterpret_cast<HINSTANCE>(value); }

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT) {
    if (verb && *verb && strcasecmp(verb, "open") != 0) return Result(kNoAssociation);
    // Programs are started without arguments; nothing of the suite passes any.
    if (parameters && *parameters) return Result(kNoAssociation);
    if (!file || !*file) return Result(kFileNotFound);
    const std::string path = vemo::machine::HostPath(std::string(file));
    if (path.empty()) return Result(kFileNotFound);
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return Result(ErrorFromErrno(errno));
    if (!S_ISREG(info.st_mode)) return Result(kAccessDenied);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, 2, 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (directory && *directory) {
        const std::string folder = vemo::machine::HostPath(std::string(directory));
        struct stat folder_info{};
        if (folder.empty() || stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) {
            posix_spawn_file_actions_destroy(&actions);
            return Result(kPathNotFound);
        }
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    if (access(path.c_str(), X_OK) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Result(kAccessDenied);
    }
    // "$0"; : keeps the shell waiting for the program instead of replacing itself with it.
    char shell[] = "/bin/sh";
    char option[] = "-c";
    // The program keeps the standard error it inherits (fd 3 here); the shell's own
    // notices ("Killed") go nowhere.
    char script[] = "\"$0\" 2>&3 3>&-; :";
    // A bare file name is the one in the current folder, not one searched for on PATH.
    std::string program = path.find('/') == std::string::npos ? "./" + path : path;
    char* argv[] = {shell, option, script, program.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, shell, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Result(ErrorFromErrno(rc));
    g_reaper.Watch(pid);
    return Result(kStarted);
}
