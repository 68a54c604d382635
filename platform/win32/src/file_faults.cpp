// The failures of the file calls that a machine can be told to give (machine.ini [files]
// fail.ReplaceFile=<code>, fail.MoveFile=<code>), so that callers' recovery is tried on the very
// states Windows leaves behind.
//
// ReplaceFileW: what each error leaves is what Microsoft documents for a call without a backup
// name (the only kind the layer takes):
//   1175 ERROR_UNABLE_TO_REMOVE_REPLACED: the replaced and replacement files keep their names.
//   1176 ERROR_UNABLE_TO_MOVE_REPLACEMENT: the replaced file no longer exists; the replacement
//        is still under its own name.
//   1177 ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the replacement is still under its own name; the
//        replaced file still exists under another name (here "<name>.replaced-<n>" beside it).
//   any other code: both files keep their names.
// MoveFileExW: every code leaves the file and the target as they were.
#include <windows.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "file_objects.h"
#include "vemo/machine.h"

namespace vemo::win32 {

namespace {

// The error code the machine gives for the call (decimal or 0x hex); 0 for none, or for a
// setting that is no such code.
unsigned long InjectedError(const char* call) {
    const std::string setting = vemo::machine::Setting("files", std::string("fail.") + call, "");
    if (setting.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long code = std::strtoul(setting.c_str(), &end, 0);
    if (errno != 0 || end == setting.c_str() || *end != '\0' || code > 0xFFFFFFFFul) return 0;
    return code;
}

}  // namespace

bool InjectedReplaceFileFailure(const std::string& replaced) {
    const unsigned long code = InjectedError("ReplaceFile");
    if (code == 0) return false;
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        unlink(replaced.c_str());
    } else if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        static std::atomic<unsigned> counter{0};
        std::string aside;
        struct stat info {};
        do {
            aside = replaced + ".replaced-" + std::to_string(counter.fetch_add(1) + 1);
        } while (lstat(aside.c_str(), &info) == 0);
        rename(replaced.c_str(), aside.c_str());
    }
    SetLastError(static_cast<DWORD>(code));
    return true;
}

bool InjectedMoveFileFailure() {
    const unsigned long code = InjectedError("MoveFile");
    if (code == 0) return false;
    SetLastError(static_cast<DWORD>(code));
    return true;
}

}  // namespace vemo::win32
