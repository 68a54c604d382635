#include "file_sharing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vemo::win32 {

namespace {

// Where the share bytes lie: far beyond the data of any file, so that they stand for nothing else.
constexpr off_t kShareBytes = 0x7FFFFFFF00000000LL;
constexpr DWORD kAccessBits[] = {kShareAccessRead, kShareAccessWrite, kShareAccessDelete};

off_t HasByte(int bit) { return kShareBytes + bit; }
off_t DeniesByte(int bit) { return kShareBytes + 3 + bit; }

bool HeldByAnother(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_WRLCK;  // asks whether any other descriptor holds the byte at all
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

bool Take(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_RDLCK;  // shared: any number of handles may hold the same byte
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether an open with this access and share mode may join the handles on the file.
bool Allowed(int fd, DWORD access, DWORD share) {
    for (int bit = 0; bit < 3; ++bit) {
        if ((access & kAccessBits[bit]) && HeldByAnother(fd, DeniesByte(bit))) return false;
        if (!(share & kAccessBits[bit]) && HeldByAnother(fd, HasByte(bit))) return false;
    }
    return true;
}

// The whole file's lock, held while a call looks at the share bytes and acts on them. Held only
// for moments; where something else holds the file locked for long (a lock of its own on the
// file), the call goes on without it after a while rather than wait for ever.
bool EnterGate(int fd) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        usleep(1000);
    }
    return false;
}

void LeaveGate(int fd) { flock(fd, LOCK_UN); }

}  // namespace

bool JoinSharing(int fd, DWORD access, DWORD share, int* lock) {
    *lock = -1;
    access &= kShareAll;
    if (!access) return true;  // attributes only: no part in sharing, as on Windows
    // A descriptor of the handle's own that may take read locks, whatever access the handle has.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int lock_fd = open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (lock_fd < 0) return true;  // a file this process may not read: its sharing is not kept
    const bool gated = EnterGate(lock_fd);
    if (!Allowed(lock_fd, access, share)) {
        if (gated) LeaveGate(lock_fd);
        close(lock_fd);
        return false;
    }
    for (int bit = 0; bit < 3; ++bit) {
        if (access & kAccessBits[bit]) Take(lock_fd, HasByte(bit));
        if (!(share & kAccessBits[bit])) Take(lock_fd, DeniesByte(bit));
    }
    if (gated) LeaveGate(lock_fd);
    *lock = lock_fd;
    return true;
}

FileShareGate::FileShareGate(const std::string& host_path) {
    fd_ = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0) return;
    struct stat info {};
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd_);
        fd_ = -1;
        return;
    }
    gated_ = EnterGate(fd_);
}

FileShareGate::~FileShareGate() {
    if (fd_ < 0) return;
    if (gated_) LeaveGate(fd_);
    close(fd_);
}

bool FileShareGate::Allows(DWORD access, DWORD share) const { return fd_ < 0 || Allowed(fd_, access, share); }

}  // namespace vemo::win32
