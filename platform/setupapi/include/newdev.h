// Driver update (newdev.dll) over the simulated machine's device tree; see setupapi.h.
#pragma once

#include <windows.h>

#define INSTALLFLAG_FORCE 0x00000001
#define INSTALLFLAG_READONLY 0x00000002
#define INSTALLFLAG_NONINTERACTIVE 0x00000004

BOOL WINAPI UpdateDriverForPlugAndPlayDevicesA(HWND parent, LPCSTR hardware_id,
                                               LPCSTR full_inf_path, DWORD install_flags,
                                               PBOOL reboot_required);
