// The simulated virtual audio device's control device.
#include "vemo/virtual_audio_device.h"

#include <windows.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vemo/machine.h"

namespace vemo::vac {

namespace {

// TakeRecords pairs these by position with the calls, audio and times fields of Records, so this
// order must match its into array.
const char* const kRecordFiles[] = {"vac-calls.txt", "vac-audio.bin", "vac-times.txt"};

// Holds the machine's lock on the device's records for as long as it lives (none without a
// machine).
class RecordLock {
public:
    // Each RecordLock opens its own descriptor, so flock excludes other threads of this process as
    // well as other processes; if open fails the object holds nothing and the caller goes on
    // unlocked.
    RecordLock() {
        const std::string root = vemo::machine::Root();
        if (root.empty()) return;
        fd_ = open((root + "/vac-record.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~RecordLock() {
        if (fd_ >= 0) close(fd_);  // releases the lock
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    int fd_ = -1;
};

// Each call line takes the lock on its own, so TakeRecords cannot move the file aside partway
// through this append.
void Record(const std::string& line) {
    RecordLock lock;
    vemo::machine::AppendToMachineFile("vac-calls.txt", line + "\n");
}

// An accepted block, the moment it was taken and its call line, together.
void Keep(const void* block, uint32_t size) {
    // The clock is read before waiting on the record lock, so the time is when the block arrived;
    // Control's mutex keeps these times in call order for one device.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    RecordLock lock;
    // All three appends share one lock, so TakeRecords' rename runs either before or after all of
    // them, and block n of a take always has line n of its times.
    vemo::machine::AppendToMachineFile("vac-audio.bin", std::string(static_cast<const char*>(block), size));
    vemo::machine::AppendToMachineFile("vac-times.txt", std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "\n");
    vemo::machine::AppendToMachineFile("vac-calls.txt", "write 1920 ok\n");
}

// Reads key from the [device] section of the machine's vac.ini and gives fallback when the key or
// file is missing; a value longer than the 512-character buffer comes back cut short.
std::wstring Setting(const wchar_t* key, const wchar_t* fallback) {
    wchar_t buffer[512];
    const std::wstring file = vemo::machine::WideFromUtf8(vemo::machine::Root() + "/vac.ini");
    GetPrivateProfileStringW(L"device", key, fallback, buffer, 512, file.c_str());
    return buffer;
}

// Needs exactly 32 characters read as 16 hex pairs in order, e.g. 000102... gives bytes 0, 1,
// 2...; on a pair swscanf cannot read it returns false with guard already partly written.
bool ParseGuard(const std::wstring& text, uint8_t* guard) {
    if (text.size() != 2 * kGuardSize) return false;
    for (uint32_t i = 0; i < kGuardSize; ++i) {
        unsigned value = 0;
        if (std::swscanf(text.substr(2 * i, 2).c_str(), L"%2x", &value) != 1) return false;
        guard[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// Shared exit for refused calls: sets the Win32 error, records the reason as one call line and
// returns false, which Control passes straight back.
bool Fail(DWORD* error, DWORD code, const std::string& record) {
    if (error) *error = code;
    Record(record);
    return false;
}

}  // namespace

std::shared_ptr<ControlDevice> Open() {
    // With no machine root, or with present anything but exactly 1 (no vac.ini falls back to 0),
    // there is no device.
    if (vemo::machine::Root().empty() || Setting(L"present", L"0") != L"1") return nullptr;
    std::shared_ptr<ControlDevice> device(new ControlDevice);
    device->status_ok_ = Setting(L"status", L"ok") != L"fail";
    // wcstoul yields 0 for text that is not a number, so a value such as ready=x makes the ready
    // call answer 0.
    device->ready_ = static_cast<uint32_t>(std::wcstoul(Setting(L"ready", L"1").c_str(), nullptr, 10));
    // The default is loaded first, so an absent guard key keeps it and a valid one overwrites it.
    std::memcpy(device->guard_, kDefaultGuard, kGuardSize);
    const std::wstring guard = Setting(L"guard", L"");
    if (!guard.empty() && !ParseGuard(guard, device->guard_)) {
        std::fprintf(stderr, "vac.ini: guard is not 32 hexadecimal digits; the device takes no guard\n");
        std::memset(device->guard_, 0, kGuardSize);
    }
    // Either exactly all, refusing every write, or a comma list of write numbers: 3,,7 gives {3,
    // 7} with the empty item skipped; an unreadable item becomes 0, which no write matches since
    // numbering starts at 1.
    const std::wstring refuse = Setting(L"refuse_writes", L"");
    if (refuse == L"all") {
        device->refuse_all_ = true;
    } else {
        std::wstringstream list(refuse);
        std::wstring item;
        while (std::getline(list, item, L',')) {
            if (!item.empty()) device->refused_.insert(std::wcstoull(item.c_str(), nullptr, 10));
        }
    }
    // Each Open records open as its device's first call line.
    Record("open");
    return device;
}

std::shared_ptr<vemo::win32::Device> OpenDevice() { return Open(); }

namespace {
// Registered during static initialisation, so linking this file is enough for CreateFileW to find
// the name; the flag itself is never read.
[[maybe_unused]] const bool registered = vemo::win32::RegisterDevice(kControlDeviceName, OpenDevice);
}  // namespace

bool ControlDevice::Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                            DWORD* returned, DWORD* error) {
    // Serialises one device's calls, which keeps writes_ numbering and the order of recorded
    // blocks consistent across threads.
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared up front so every failing path reports zero bytes returned, and only failures set an
    // error.
    if (returned) *returned = 0;
    if (error) *error = ERROR_SUCCESS;
    switch (code) {
        case kStatusCode:
        case kReadyCode: {
            const char* name = code == kStatusCode ? "status" : "ready";
            // The buffer is checked before the status setting, so a short buffer reports
            // ERROR_INSUFFICIENT_BUFFER even when status is fail.
            if (!out || out_size < 4) return Fail(error, ERROR_INSUFFICIENT_BUFFER, std::string(name) + " short-buffer");
            if (code == kStatusCode && !status_ok_) return Fail(error, ERROR_GEN_FAILURE, "status failed");
            // Status always answers 1 once it passes; only ready answers the configured value.
            const uint32_t value = code == kStatusCode ? 1 : ready_;
            std::memcpy(out, &value, 4);
            if (returned) *returned = 4;
            Record(code == kStatusCode ? "status ok" : "ready " + std::to_string(value));
            return true;
        }
        case kEnableCode:
            // The input must be exactly 16 bytes equal to guard_; a refusal leaves enabled_ as it
            // was, so a device once enabled stays enabled.
            if (!in || in_size != kGuardSize || std::memcmp(in, guard_, kGuardSize) != 0) {
                return Fail(error, ERROR_ACCESS_DENIED, "enable refused");
            }
            enabled_ = true;
            Record("enable ok");
            return true;
        case kWriteCode: {
            // Numbered before any check, so refused and wrongly sized writes use up a number too:
            // with refuse_writes=3, the third write call is refused whatever became of the first
            // two.
            const uint64_t number = ++writes_;
            if (!in || in_size != kBlockSize) {
                return Fail(error, ERROR_INVALID_PARAMETER, "write " + std::to_string(in_size) + " refused");
            }
            if (!enabled_ || refuse_all_ || refused_.count(number)) {
                return Fail(error, ERROR_ACCESS_DENIED, "write 1920 refused");
            }
            Keep(in, in_size);
            return true;
        }
        default: {
            char text[32];
            // For example, code 0x222014 records unknown 0x222014; any DWORD fits well within the
            // 32 characters.
            std::snprintf(text, sizeof(text), "unknown 0x%X", code);
            return Fail(error, ERROR_INVALID_FUNCTION, text);
        }
    }
}

Records TakeRecords() {
    // With no machine root nothing is taken and all three strings stay empty.
    Records taken;
    const std::string root = vemo::machine::Root();
    if (root.empty()) return taken;
    {
        // Moved aside under the lock: a device that appends next begins a new file, and none
        // writes into a file moved aside.
        RecordLock lock;
        // rename simply fails for a record file the device has not begun since the last take.
        for (const char* name : kRecordFiles) std::rename((root + "/" + name).c_str(), (root + "/" + name + ".taken").c_str());
    }
    std::string* into[] = {&taken.calls, &taken.audio, &taken.times};
    // Reading happens after the lock is released, so the device keeps appending to fresh files
    // while a large take is read.
    for (size_t i = 0; i < 3; ++i) {
        const std::string aside = root + "/" + kRecordFiles[i] + ".taken";
        vemo::machine::ReadWholeFile(aside, into[i]);
        std::remove(aside.c_str());
    }
    return taken;
}

}  // namespace vemo::vac
