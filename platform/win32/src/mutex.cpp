// Mutexes: CreateMutexW, ReleaseMutex, and waits on them.
//
// Ownership is a thread's, counted (a thread that owns the mutex may wait on it again and
// must release it as often). A named mutex is one object for every process of the
// simulated machine: its name stands for three files in the machine's object folder,
// locked with flock(), so that the kernel frees what a process held when it ends:
//   <name>.handles  every process with a handle holds a shared lock: the name exists while
//                   any such lock is held, and CloseHandle of a process's last handle drops
//                   it;
//   <name>.owner    the owning process holds an exclusive lock, and the file holds a mark
//                   while the mutex is owned, so that a process that ended owning it leaves
//                   the mark behind and the next owner learns that the mutex was abandoned;
//   <name>.lock     held while a process looks whether the name exists, or drops its last
//                   handle, so that two creators never both find the name new.
// The last handle on the machine takes the three files with it, so that the folder holds only
// the names in use (a process that ends without closing its handles leaves them, and the next
// creator of the name finds them free).
// A wait for a mutex that another process owns looks again every few milliseconds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "kernel_objects.h"
#include "vemo/machine.h"

namespace vemo::win32 {

namespace {

// How often a wait looks again at a mutex that another process owns.
constexpr auto kForeignOwnerPoll = std::chrono::milliseconds(2);

// The folder of the machine's named objects.
std::string ObjectFolder() {
    const std::string root = vemo::machine::Root();
    std::string folder;
    if (!root.empty()) {
        folder = root + "/objects";
    } else {
        // Without a machine: one folder for the user's processes on this host.
        std::error_code ec;
        folder = (std::filesystem::temp_directory_path(ec) / ("vemo-objects-" + std::to_string(getuid())))
                     .string();
    }
    mkdir(folder.c_str(), 0700);
    return folder;
}

// A file name for an object name: names are compared exactly (letter case counts).
std::string FileNameOf(const std::string& space, const std::wstring& name) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the UTF-8 bytes
    for (unsigned char c : vemo::machine::Utf8FromWide(name)) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char digits[17];
    snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return space + "-mutex-" + digits;
}

int OpenLockFile(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

int Flock(int fd, int operation) {
    int result;
    do result = flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

// The name's lock: its lock file, locked exclusively. The file locked must still be the one
// of that name: a last handle's close may have removed it meanwhile, and a new one is then
// taken. -1 when it cannot be had.
int LockName(const std::string& lock_path) {
    for (;;) {
        const int fd = OpenLockFile(lock_path);
        if (fd < 0) return -1;
        if (Flock(fd, LOCK_EX) != 0) {
            close(fd);
            return -1;
        }
        struct stat held {};
        struct stat named {};
        if (fstat(fd, &held) == 0 && stat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            return fd;
        }
        close(fd);
    }
}

// What the processes of one machine share of a mutex; one per name in each process, shared
// by that process's handles. Its fields are guarded by WaitMutex().
struct MutexState {
    bool named = false;
    DWORD owner = 0;  // the owning thread, 0 when none in this process
    DWORD count = 0;
    bool claimed = false;  // this process holds the owner lock
    bool abandoned = false;
    int handles_fd = -1;
    int owner_fd = -1;
    std::string base;  // the name's files, without their endings

    ~MutexState() {
        if (!named) return;
        const std::string lock_path = base + ".lock";
        const int lock_fd = LockName(lock_path);
        // No other process holds a handle: the name ends here, and its files go. (Under the
        // name's lock no other process is between opening the files and taking its share.)
        if (lock_fd >= 0 && Flock(handles_fd, LOCK_EX | LOCK_NB) == 0) {
            unlink((base + ".owner").c_str());
            unlink((base + ".handles").c_str());
            unlink(lock_path.c_str());
        }
        // Otherwise, closed while owned: the mark stays, and the next owner finds the mutex
        // abandoned.
        if (owner_fd >= 0) close(owner_fd);
        if (handles_fd >= 0) close(handles_fd);
        if (lock_fd >= 0) close(lock_fd);
    }

    // The owner lock, when no other process has it.
    bool Claim() {
        if (!named || claimed) return true;
        if (Flock(owner_fd, LOCK_EX | LOCK_NB) != 0) return false;
        claimed = true;
        return true;
    }
    void Unclaim() {
        if (!named || !claimed) return;
        Flock(owner_fd, LOCK_UN);
        claimed = false;
    }
    // Takes ownership for the calling thread (the owner lock claimed).
    void Own() {
        const DWORD me = GetCurrentThreadId();
        if (owner == me) {
            ++count;
            return;
        }
        owner = me;
        count = 1;
        if (named) {
            char mark = 0;
            abandoned = pread(owner_fd, &mark, 1, 0) == 1;
            if (!abandoned && pwrite(owner_fd, "1", 1, 0) != 1) {}
        }
    }
    void Disown() {
        owner = 0;
        count = 0;
        if (named) {
            if (ftruncate(owner_fd, 0) != 0) {}
            Unclaim();
        }
    }
};

class MutexObject : public KernelObject {
public:
    explicit MutexObject(std::shared_ptr<MutexState> state) : state_(std::move(state)) {}

    MutexState& State() { return *state_; }

    bool Waitable() const override { return true; }
    bool Signaled(Clock::time_point) const override {
        if (state_->owner == GetCurrentThreadId()) return true;
        return state_->owner == 0 && state_->Claim();
    }
    void Consume(Clock::time_point) override { state_->Own(); }
    bool TakeAbandoned() override {
        const bool abandoned = state_->abandoned;
        state_->abandoned = false;
        return abandoned;
    }
    void EndWait() override {
        if (state_->owner == 0) state_->Unclaim();
    }
    Clock::time_point NextChange() const override {
        // Nothing here learns when another process lets go: look again shortly.
        return state_->named ? Clock::now() + kForeignOwnerPoll : Clock::time_point::max();
    }

private:
    std::shared_ptr<MutexState> state_;
};

std::mutex g_names_mutex;
// By the name's files: a process that switches machines (a test does) meets each machine's
// names, never another machine's object of the same name.
std::map<std::string, std::weak_ptr<MutexState>>& Names() {
    static std::map<std::string, std::weak_ptr<MutexState>> names;
    return names;
}

// Opens the name's object for this process, or finds it already open; created tells whether
// the name was new on the machine. Null (last error set) when the files cannot be had.
std::shared_ptr<MutexState> OpenNamed(const std::string& file_name, bool* created) {
    std::lock_guard<std::mutex> lock(g_names_mutex);
    // Names no handle of this process holds any more are forgotten.
    for (auto it = Names().begin(); it != Names().end();) it = it->second.expired() ? Names().erase(it) : std::next(it);
    const std::string base = ObjectFolder() + "/" + file_name;
    if (auto existing = Names()[base].lock()) {
        *created = false;
        return existing;
    }
    auto state = std::make_shared<MutexState>();
    state->base = base;
    const int lock_fd = LockName(base + ".lock");
    if (lock_fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    state->handles_fd = OpenLockFile(base + ".handles");
    state->owner_fd = OpenLockFile(base + ".owner");
    bool ok = state->handles_fd >= 0 && state->owner_fd >= 0;
    if (ok) {
        // No other process holds a handle: the name is new, and whatever a process that
        // ended long ago left in the owner file means nothing any more.
        *created = Flock(state->handles_fd, LOCK_EX | LOCK_NB) == 0;
        if (*created && ftruncate(state->owner_fd, 0) != 0) ok = false;
        ok = ok && Flock(state->handles_fd, LOCK_SH) == 0;
    }
    close(lock_fd);
    if (!ok) {
        // The state's destructor must not take the lock for a name it never held.
        if (state->handles_fd >= 0) close(state->handles_fd);
        if (state->owner_fd >= 0) close(state->owner_fd);
        state->named = false;
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    state->named = true;
    Names()[base] = state;
    return state;
}

}  // namespace

}  // namespace vemo::win32

using namespace vemo::win32;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
    std::shared_ptr<MutexState> state;
    bool created = true;
    if (name && *name) {
        std::wstring rest = name;
        std::string space = "Local";  // a name without a prefix is the session's
        if (rest.compare(0, 6, L"Local\\") == 0) {
            rest.erase(0, 6);
        } else if (rest.compare(0, 7, L"Global\\") == 0) {
            rest.erase(0, 7);
            space = "Global";
        }
        if (rest.size() > MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
        // Only the namespace is followed by a backslash; any other names a folder of objects
        // that is not there.
        if (rest.find(L'\\') != std::wstring::npos) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        state = OpenNamed(FileNameOf(space, rest), &created);
        if (!state) return nullptr;
    } else {
        state = std::make_shared<MutexState>();
    }
    auto* object = new MutexObject(state);
    // The initial owner is asked for only of a mutex that this call creates.
    if (created && initial_owner) {
        std::lock_guard<std::mutex> lock(WaitMutex());
        if (state->Claim()) state->Own();
        state->abandoned = false;
    }
    HANDLE handle = MakeHandle(object);
    SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
}

BOOL ReleaseMutex(HANDLE handle) {
    KernelObject* object = AcquireObject(handle);
    auto* mutex = dynamic_cast<MutexObject*>(object);
    if (!mutex) {
        if (object) object->Release();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    BOOL result = TRUE;
    {
        std::lock_guard<std::mutex> lock(WaitMutex());
        MutexState& state = mutex->State();
        if (state.owner != GetCurrentThreadId()) {
            SetLastError(ERROR_NOT_OWNER);
            result = FALSE;
        } else if (--state.count == 0) {
            state.Disown();
        }
    }
    if (result) WaitCondition().notify_all();
    object->Release();
    return result;
}
