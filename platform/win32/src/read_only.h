// The owner's write permission is a file's FILE_ATTRIBUTE_READONLY. The layer refuses writers by
// it itself, as the host would let a process that may write any file (root) through.
#pragma once

#include <sys/stat.h>

namespace vemo::win32 {

inline bool ReadOnly(const struct stat& info) { return S_ISREG(info.st_mode) && !(info.st_mode & S_IWUSR); }

}  // namespace vemo::win32
