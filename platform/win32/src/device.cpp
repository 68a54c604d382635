// Devices opened by name: the handle kind for "\\.\Name" and DeviceIoControl on it.
#include <ioapiset.h>

#include <cwctype>
#include <map>
#include <mutex>

#include "file_objects.h"
#include "vemo/devices.h"

namespace vemo::win32 {

namespace {

// Names are compared in lower case, so device lookup ignores case.
std::wstring Lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::mutex g_devices_mutex;
// Allocated once and never freed, so the map outlives static destruction. g_devices_mutex guards
// every use of it.
std::map<std::wstring, DeviceOpener>& Openers() {
    static auto* openers = new std::map<std::wstring, DeviceOpener>;
    return *openers;
}

// Reads and writes of data are not what these devices take: only I/O controls.
class DeviceObject final : public FileObject {
public:
    explicit DeviceObject(std::shared_ptr<Device> device) : device_(std::move(device)) {}
    // Data calls all fail with ERROR_INVALID_FUNCTION, and any count is set to 0.
    BOOL Read(void*, DWORD, DWORD* read) override { return Refuse(read); }
    BOOL Write(const void*, DWORD, DWORD* written) override { return Refuse(written); }
    BOOL Size(LONGLONG*) override { return Refuse(nullptr); }
    BOOL Flush() override { return Refuse(nullptr); }
    bool FinalPath(std::wstring*) override { return false; }
    Device& device() { return *device_; }

private:
    static BOOL Refuse(DWORD* count) {
        if (count) *count = 0;
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    std::shared_ptr<Device> device_;
};

}  // namespace

// Registering a name again replaces its opener. The call always returns true.
bool RegisterDevice(const std::wstring& name, DeviceOpener opener) {
    std::lock_guard<std::mutex> lock(g_devices_mutex);
    Openers()[Lower(name)] = opener;
    return true;
}

HANDLE OpenDevice(const std::wstring& name) {
    DeviceOpener opener = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_devices_mutex);
        auto it = Openers().find(Lower(name));
        if (it != Openers().end()) opener = it->second;
    }
    // The opener runs outside the lock, so it may register devices itself. An unknown name, or an
    // opener that returns null, gives ERROR_FILE_NOT_FOUND.
    std::shared_ptr<Device> device = opener ? opener() : nullptr;
    if (!device) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return MakeHandle(new DeviceObject(std::move(device)));
}

}  // namespace vemo::win32

BOOL DeviceIoControl(HANDLE handle, DWORD control_code, LPVOID in_buffer, DWORD in_size,
                     LPVOID out_buffer, DWORD out_size, LPDWORD bytes_returned,
                     LPOVERLAPPED overlapped) {
    // Overlapped I/O is not supported.
    if (overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    vemo::win32::KernelObject* object = vemo::win32::AcquireObject(handle);
    auto* device = dynamic_cast<vemo::win32::DeviceObject*>(object);
    // A valid handle to something other than a device gives ERROR_INVALID_FUNCTION, and an unknown
    // handle gives ERROR_INVALID_HANDLE. Any reference acquired is released first.
    if (!device) {
        if (object) object->Release();
        SetLastError(object ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD returned = 0;
    DWORD error = ERROR_SUCCESS;
    // Control reports its failure code through error. *bytes_returned is written even when it
    // fails.
    const bool ok = device->device().Control(control_code, in_buffer, in_size, out_buffer, out_size,
                                             &returned, &error);
    // The reference is held until Control returns, so the device stays alive during the call.
    object->Release();
    if (bytes_returned) *bytes_returned = returned;
    if (!ok) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
