// How many threads this process has right now.
#pragma once

#include <dirent.h>

#include <thread>

inline int ThreadCount() {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer starts a thread of its own with the first thread the program makes;
    // make it exist before anything is counted.
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)started;
#endif
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}
