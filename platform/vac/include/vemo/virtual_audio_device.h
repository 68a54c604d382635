// The virtual audio device's control device, as its kernel driver answers it on the simulated
// machine. It is registered with the Win32 layer's devices (vemo/devices.h), so that
// CreateFileW("\\.\sVirtualAudioCable") opens it and DeviceIoControl reaches it; a program
// that is to see it links vemo_vac_device.
//
// The machine folder's vac.ini describes the device (platform/README.md):
//   [device] present=1          without it (or no file) the device is missing
//            status=ok|fail     the answer to the status call 0x222004
//            ready=<n>          the value the ready call 0x222008 gives (default 1)
//            guard=<32 hex>     the 16-byte value the enable call 0x222010 must carry
//            refuse_writes=<n,n,...|all>  write calls (counted from 1 per open) refused
// Every call is appended to vac-calls.txt, one line each, every accepted 1920-byte block to
// vac-audio.bin and the moment it was taken to vac-times.txt, so tests read back what the
// device received. The three are appended under a lock (vac-record.lock), so that a reader of
// a long run can take them away as they grow (TakeRecords).
#pragma once

#include <cstdint>
#include <memory>

#include "vemo/devices.h"
#include <mutex>
#include <set>
#include <string>

namespace vemo::vac {

constexpr wchar_t kControlDeviceName[] = L"sVirtualAudioCable";

constexpr uint32_t kStatusCode = 0x222004;
constexpr uint32_t kReadyCode = 0x222008;
constexpr uint32_t kWriteCode = 0x22200C;
constexpr uint32_t kEnableCode = 0x222010;
constexpr uint32_t kBlockSize = 1920;
constexpr uint32_t kGuardSize = 16;

// The guard value the device expects unless vac.ini names another: the one the bridge sends
// by default.
constexpr uint8_t kDefaultGuard[kGuardSize] = {0x7D, 0x3A, 0x91, 0xC4, 0x5E, 0x08, 0xB2, 0x6F,
                                               0x1C, 0xE7, 0x43, 0xA9, 0xD0, 0x25, 0x8B, 0xF6};

class ControlDevice final : public vemo::win32::Device {
public:
    bool Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                 DWORD* returned, DWORD* error) override;

private:
    friend std::shared_ptr<ControlDevice> Open();
    ControlDevice() = default;

    std::mutex mutex_;
    bool enabled_ = false;
    uint64_t writes_ = 0;
    bool status_ok_ = true;
    uint32_t ready_ = 1;
    uint8_t guard_[kGuardSize] = {};
    bool refuse_all_ = false;
    std::set<uint64_t> refused_;
};

// The machine's device, as CreateFileW opens it; null when the machine has none.
std::shared_ptr<ControlDevice> Open();
std::shared_ptr<vemo::win32::Device> OpenDevice();

// What the device of the current machine has recorded since the last take, taken away: the
// files are moved aside under the device's lock, read and removed, and the device begins them
// afresh. Line n of times is when block n of audio was taken, in nanoseconds of the host's
// monotonic clock (std::chrono::steady_clock).
struct Records {
    std::string calls;  // vac-calls.txt
    std::string audio;  // vac-audio.bin
    std::string times;  // vac-times.txt
};
Records TakeRecords();

}  // namespace vemo::vac
