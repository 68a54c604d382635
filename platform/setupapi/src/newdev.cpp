// The driver update: installs an INF's driver on every present device with the given id.
#include <newdev.h>
#include <setupapi.h>

#include <string>

#include "device_tree.h"
#include "inf_file.h"

using namespace vemo::setupapi;

namespace {

// Sets the thread's last error and returns FALSE, so each failure path is a single return
// statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// True when the id equals any entry of the device's HardwareID or CompatibleIDs lists, compared by
// SameText; the tests match an id stored as "qdtvadds2dhw" against "QDTVADDS2DHW".
bool HasId(const Device& device, const std::string& id) {
    for (const char* key : {"HardwareID", "CompatibleIDs"}) {
        for (const std::string& entry : device.All(key)) {
            if (SameText(entry, id)) return true;
        }
    }
    return false;
}

}  // namespace

BOOL WINAPI UpdateDriverForPlugAndPlayDevicesA(HWND, LPCSTR hardware_id, LPCSTR full_inf_path,
                                               DWORD install_flags, PBOOL reboot_required) {
    if (const DWORD fault = InjectedFault("UpdateDriverForPlugAndPlayDevices")) return Fail(fault);
    // Driver installation belongs to the native (64-bit) side of the system.
    if (RunsInWow64()) return Fail(ERROR_IN_WOW64);
    // Any bit besides the three accepted flags fails the call, e.g. 0x100 gives
    // ERROR_INVALID_FLAGS.
    if (install_flags & ~static_cast<DWORD>(INSTALLFLAG_FORCE | INSTALLFLAG_READONLY | INSTALLFLAG_NONINTERACTIVE))
        return Fail(ERROR_INVALID_FLAGS);
    if (!hardware_id || !*hardware_id || !full_inf_path || !*full_inf_path) return Fail(ERROR_INVALID_PARAMETER);
    InfFile inf;
    const DWORD opened = inf.Open(full_inf_path);
    if (opened != ERROR_SUCCESS) return Fail(opened);
    const std::string id = Utf8FromAnsi(hardware_id);
    InfDriver driver;
    // The INF is read and searched before the tree is touched, so the callback below only works on
    // tree state.
    const bool offered = inf.FindDriver(id, &driver);
    const std::string inf_path = Utf8FromAnsi(full_inf_path);
    const bool force = (install_flags & INSTALLFLAG_FORCE) != 0;

    const DWORD result = ChangeTree([&](DeviceTree& tree) {
        bool matched = false;
        bool installed = false;
        for (Device& device : tree.devices) {
            // A device that is absent or lacks the id is skipped; one that has the id counts as
            // matched even when the INF offers no driver, and that picks the error returned below.
            if (!device.Flag("Present", true) || !HasId(device, id)) continue;
            matched = true;
            if (!offered) continue;
            // A device that already runs this very driver is left alone unless forced.
            const std::string* current = device.First("InfPath");
            if (!force && current && SameText(*current, inf_path)) continue;
            device.Set("InfPath", inf_path);
            device.Set("InfSection", driver.install_section);
            device.Set("DeviceDesc", driver.description);
            device.Set("Mfg", driver.manufacturer);
            device.Set("Class", inf.Value("Version", "Class"));
            installed = true;
        }
        // The checks run in this order: no matching device wins over no driver, and no driver wins
        // over every matching device already using this INF.
        if (!matched) return static_cast<DWORD>(ERROR_NO_SUCH_DEVINST);
        if (!offered) return static_cast<DWORD>(ERROR_NO_COMPAT_DRIVERS);
        if (!installed) return static_cast<DWORD>(ERROR_NO_MORE_ITEMS);
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
    if (result != ERROR_SUCCESS) return Fail(result);
    // The flag is only ever set to TRUE here, so a caller must start it at FALSE to read it.
    if (reboot_required && driver.needs_reboot) *reboot_required = TRUE;
    return TRUE;
}
