// The install flow: a root device of the INF's class with our compatible id, registered,
// with the INF's driver installed on it; an older one (same compatible id) removed first.
#include "stdafx.h"

#include <newdev.h>
#include <setupapi.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "DeviceInstall.h"
#include "QuillsetDlg.h"

namespace {

const char kInfName[] = "qdtvad.inf";
const char kCompatibleId[] = "QDTVADDS2DHW";
const char kDeviceName[] = "Ombrix Virtual Audio Device (WDM)";
const char kDeviceShortName[] = "QZ Virtual Audio Device";
const char kInstaller64[] = "_inst64.exe";
const DWORD kPauseBeforeInstallMs = 5000;
// Device indexes looked at for an old device; also the class-name buffer's size.
const DWORD kSearchedDevices = 1024;
const DWORD kClassNameSize = 1024;
// A compatible-id list that does not fit is never taken for ours.
const DWORD kCompatibleIdsSize = 65;

bool SameIdIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

}  // namespace

LPSTR ModuleRelativePath(LPSTR buffer, LPCSTR name) {
    const auto doesNotFit = [buffer]() -> LPSTR {
        buffer[0] = '\0';
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    };
    const size_t nameLength = std::strlen(name);
    if (nameLength > 2 && name[1] == ':') {
        if (nameLength >= MAX_PATH) return doesNotFit();
        std::memcpy(buffer, name, nameLength + 1);
        return buffer;
    }
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0) {
        buffer[0] = '\0';
        return nullptr;
    }
    // A path that GetModuleFileNameA had to cut is no path to build on.
    if (length >= MAX_PATH) return doesNotFit();
    char* lastBackslash = std::strrchr(buffer, '\\');
    char* place = lastBackslash ? lastBackslash + 1 : buffer;
    if (nameLength >= MAX_PATH - static_cast<size_t>(place - buffer)) return doesNotFit();
    std::memcpy(place, name, nameLength + 1);
    return buffer;
}

void PrintApiError(LPCSTR call) {
    const DWORD error = GetLastError();
    if (error == 0) return;
    LPSTR message = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&message), 0,
                   nullptr);
    CString line;
    line.Format("%s failed with error %d: %s", call, static_cast<int>(error), message ? message : "");
    // The composed line is text, never a format: system texts may hold '%'.
    std::fputs(line, stdout);
    std::fflush(stdout);
    if (message) LocalFree(message);
}

int CQuillsetDlg::InstallDevice() {
    CString status;
    status.Format("Now the system installs the virtual device '%s'", kDeviceShortName);
    ShowStatus(status);
    Sleep(kPauseBeforeInstallMs);

    char infPath[MAX_PATH];
    if (!ModuleRelativePath(infPath, kInfName)) {
        PrintApiError("GetModuleFileName");
        status.Format("Cannot load inf file: %s.\n", kInfName);
        ShowStatus(status);
        return -1;
    }

    GUID classGuid;
    char className[kClassNameSize];
    DWORD requiredSize = 0;
    if (!SetupDiGetINFClassA(infPath, &classGuid, className, kClassNameSize, &requiredSize)) {
        status.Format("Cannot load inf file: %s.\n", infPath);
        ShowStatus(status);
        return -1;
    }

    HDEVINFO devices = SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        ShowStatus("Cannot open target catalog.\n");
        return -2;
    }

    // At most one old device goes: the first whose first compatible id is ours.
    SP_DEVINFO_DATA deviceInfo;
    std::memset(&deviceInfo, 0, sizeof(deviceInfo));
    deviceInfo.cbSize = sizeof(SP_DEVINFO_DATA);
    for (DWORD index = 0; index < kSearchedDevices; ++index) {
        if (!SetupDiEnumDeviceInfo(devices, index, &deviceInfo)) continue;
        BYTE compatibleIds[kCompatibleIdsSize];
        std::memset(compatibleIds, 0, sizeof(compatibleIds));
        if (!SetupDiGetDeviceRegistryPropertyA(devices, &deviceInfo, SPDRP_COMPATIBLEIDS, nullptr, compatibleIds,
                                               sizeof(compatibleIds), nullptr))
            continue;
        if (!SameIdIgnoringCase(reinterpret_cast<const char*>(compatibleIds), kCompatibleId)) continue;
        if (!SetupDiRemoveDevice(devices, &deviceInfo)) {
            PrintApiError("SetupDiRemoveDevice");
            status.Format("Cannot remove old device: %s.\n", kDeviceName);
            ShowStatus(status);
            return -3;
        }
        status.Format("Removed old device: %s.\n", kDeviceName);
        ShowStatus(status);
        break;
    }

    // The compatible-id list: our id, its NUL and the list's closing NUL (14 bytes).
    char compatibleIdList[sizeof(kCompatibleId) + 1];
    std::memcpy(compatibleIdList, kCompatibleId, sizeof(kCompatibleId));
    compatibleIdList[sizeof(kCompatibleId)] = '\0';

    if (!SetupDiCreateDeviceInfoA(devices, className, &classGuid, nullptr, GetDesktopWindow(), DICD_GENERATE_ID,
                                  &deviceInfo)) {
        PrintApiError("SetupDiCreateDeviceInfo");
        status.Format("Cannot allocate new device: %s.\n", kCompatibleId);
        ShowStatus(status);
        return -4;
    }
    if (!SetupDiSetDeviceRegistryPropertyA(devices, &deviceInfo, SPDRP_COMPATIBLEIDS,
                                           reinterpret_cast<const BYTE*>(compatibleIdList), sizeof(compatibleIdList))) {
        PrintApiError("SetupDiSetDeviceRegistryProperty");
        status.Format("Cannot set device identifier: %s.\n", kCompatibleId);
        ShowStatus(status);
        return -5;
    }
    if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, devices, &deviceInfo)) {
        PrintApiError("SetupDiCallClassInstaller");
        status.Format("Cannot install device: %s.\n", kCompatibleId);
        ShowStatus(status);
        return -6;
    }
    SetupDiDestroyDeviceInfoList(devices);

    BOOL rebootRequired = FALSE;
    if (UpdateDriverForPlugAndPlayDevicesA(GetDesktopWindow(), kCompatibleId, infPath, 0, &rebootRequired)) {
        status.Format("Device: \"%s\" installed successfully.\n", kDeviceName);
        ShowStatus(status);
        return 0;
    }
    const DWORD updateError = GetLastError();

    if (updateError == ERROR_IN_WOW64) {
        // The 64-bit installer is the one beside this program, never one from whatever
        // folder is current: the program runs elevated.
        char installer[MAX_PATH];
        STARTUPINFOA startup;
        std::memset(&startup, 0, sizeof(startup));
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process;
        std::memset(&process, 0, sizeof(process));
        if (ModuleRelativePath(installer, kInstaller64) &&
            CreateProcessA(installer, nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return 0;
        }
        ShowStatus("Error starting x64 installer!");
        PrintApiError("64 bit");
    }

    // The report names the driver update, so it gives the update's own error.
    SetLastError(updateError);
    PrintApiError("UpdateDriverForPlugAndPlayDevices");
    status.Format("Cannot install device: %s.\n", kCompatibleId);
    ShowStatus(status);
    return -7;
}
