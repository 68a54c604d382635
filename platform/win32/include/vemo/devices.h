// Devices of the simulated machine that programs open by name ("\\.\Name" with CreateFileW)
// and drive with DeviceIoControl. A device model registers its name here once; the layer
// keeps a handle's device for as long as the handle is open.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace vemo::win32 {

class Device {
public:
    virtual ~Device() = default;
    // One I/O control call. False, with a Win32 error code, when the device refuses it.
    virtual bool Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                         DWORD* returned, DWORD* error) = 0;
};

// Opens the device for one CreateFileW; null when the machine has no such device.
using DeviceOpener = std::shared_ptr<Device> (*)();

// name without the "\\.\" prefix, letter case ignored. Returns true, so that a model can
// register itself from a static initialiser.
bool RegisterDevice(const std::wstring& name, DeviceOpener opener);

}  // namespace vemo::win32
