// A folder, named by its Windows path, made the process's working folder until the object goes;
// the previous one is then restored (Windows removes no folder that is a working folder), so
// that files a program opens by a relative name land in it.
#pragma once

#include <windows.h>

#include <string>

#ifndef _WIN32
#include <unistd.h>

#include "vemo/machine.h"
#endif

namespace dual {

class WorkingFolder {
public:
    explicit WorkingFolder(const std::wstring& windows_path) {
#ifdef _WIN32
        wchar_t previous[MAX_PATH + 1] = {};
        const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, previous);
        if (n > 0 && n <= MAX_PATH) previous_ = previous;
        entered_ = SetCurrentDirectoryW(windows_path.c_str()) != FALSE;
#else
        // The simulated machine's drives are host folders: the Windows path's host path.
        char previous[4096] = {};
        if (getcwd(previous, sizeof(previous))) previous_ = previous;
        entered_ = chdir(vemo::machine::HostPath(windows_path).c_str()) == 0;
#endif
    }
    ~WorkingFolder() {
        if (!entered_ || previous_.empty()) return;
#ifdef _WIN32
        SetCurrentDirectoryW(previous_.c_str());
#else
        if (chdir(previous_.c_str()) != 0) {
        }
#endif
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    bool entered() const { return entered_; }

private:
#ifdef _WIN32
    std::wstring previous_;
#else
    std::string previous_;
#endif
    bool entered_ = false;
};

}  // namespace dual
