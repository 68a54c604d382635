// Whether a thread of this process is blocked in a receive on a socket, as Linux shows it
// in /proc/self/task/<tid>/syscall: tests that must wake a waiting receive make sure it
// waits first.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

inline pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// True while the thread sleeps in recvfrom on fd (a running thread shows "running").
inline bool InReceive(pid_t tid, int fd) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number, first_argument;
    if (!(in >> number >> first_argument)) return false;
    return number == std::to_string(SYS_recvfrom) &&
           std::strtol(first_argument.c_str(), nullptr, 16) == fd;
}

// The threads of this process blocked in a receive on fd.
inline std::vector<pid_t> ThreadsInReceive(int fd) {
    std::vector<pid_t> found;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
            if (InReceive(tid, fd)) found.push_back(tid);
        }
        closedir(d);
    }
    return found;
}
