// The owner's write permission is a file's FILE_ATTRIBUTE_READONLY. The layer refuses writers by
// it itself, as the host would let a process that may write any file (root) through.
//
// FILE_ATTRIBUTE_ARCHIVE, which Windows gives every new file and every file written to, is a
// plain file's unless its sticky bit is set (a bit Linux gives no meaning on a plain file):
// SetFileAttributesW without the attribute sets the bit, a write through the layer clears it.
#pragma once

#include <sys/stat.h>

namespace vemo::win32 {

inline bool ReadOnly(const struct stat& info) { return S_ISREG(info.st_mode) && !(info.st_mode & S_IWUSR); }

inline bool Archive(const struct stat& info) { return S_ISREG(info.st_mode) && !(info.st_mode & S_ISVTX); }

// Gives a plain file FILE_ATTRIBUTE_ARCHIVE again, as a write does on Windows; where the
// process may not change the file's mode, it keeps what it has.
inline void MarkForArchiving(int fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_ISVTX)) {
        fchmod(fd, info.st_mode & 07777 & ~static_cast<mode_t>(S_ISVTX));
    }
}

}  // namespace vemo::win32
