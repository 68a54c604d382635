// Share modes of files, kept across handles and processes as Windows keeps them.
//
// Every handle that reads, writes or deletes holds open-file-description locks (F_OFD_SETLK) on
// bytes far beyond any file's data, on a descriptor of its own: one byte for each access it has,
// one for each access its share mode does not grant. An open that asks for access looks for a
// handle denying it; one that does not share an access looks for a handle having it. Looking and
// taking happen under a lock of the whole file (flock), so that two opens cannot pass each other.
// The locks go with the file's inode, so a renamed file keeps them, and with the descriptor, so
// they end with the handle or the process.
#pragma once

#include <windows.h>

#include <string>

namespace vemo::win32 {

// Access in the bits of the share modes: reading, writing, deleting (or renaming).
constexpr DWORD kShareAccessRead = FILE_SHARE_READ;
constexpr DWORD kShareAccessWrite = FILE_SHARE_WRITE;
constexpr DWORD kShareAccessDelete = FILE_SHARE_DELETE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Takes a new handle on fd into the file's share modes. On success *lock is a descriptor that
// holds the handle's share until it is closed (-1 when the handle takes no part: no data access).
// False when an open handle stands in the way (ERROR_SHARING_VIOLATION).
bool JoinSharing(int fd, DWORD access, DWORD share, int* lock);

// The share modes of a file named by its host path, for a call that deletes, renames or replaces
// it: held from construction to destruction, so that no open passes the call meanwhile. A link or
// a file that is not there has none.
class FileShareGate {
public:
    explicit FileShareGate(const std::string& host_path);
    ~FileShareGate();
    FileShareGate(const FileShareGate&) = delete;
    FileShareGate& operator=(const FileShareGate&) = delete;

    // True when an open with this access and share mode would be let through now.
    bool Allows(DWORD access, DWORD share) const;

private:
    int fd_ = -1;
    bool gated_ = false;
};

}  // namespace vemo::win32
