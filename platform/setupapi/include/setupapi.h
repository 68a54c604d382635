// Device installation functions (SetupAPI) over the simulated machine's device tree.
//
// Only the calls the suite makes are declared, with Windows' types and values; the tree
// itself is described in platform/README.md. On Windows the SDK's header is used instead.
#pragma once

#include <windows.h>
#include <guiddef.h>

// An opaque handle to a device information set; callers only pass back what SetupDiGetClassDevsA
// or SetupDiGetClassDevsW returned, and release it with SetupDiDestroyDeviceInfoList.
typedef PVOID HDEVINFO;
typedef DWORD DEVINST;

// One device of a set; as in Windows' SetupAPI, the caller sets cbSize to sizeof(SP_DEVINFO_DATA)
// before passing the structure in.
typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef UINT DI_FUNCTION;

// SetupDiGetClassDevs flags.
#define DIGCF_DEFAULT 0x00000001
// The flags are bits and may be combined with |.
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

// SetupDiCreateDeviceInfo flags.
#define DICD_GENERATE_ID 0x00000001
#define DICD_INHERIT_CLASSDRVS 0x00000002

// Device registry properties.
#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001
#define SPDRP_COMPATIBLEIDS 0x00000002
#define SPDRP_CLASS 0x00000007
#define SPDRP_CLASSGUID 0x00000008
#define SPDRP_MFG 0x0000000B
#define SPDRP_FRIENDLYNAME 0x0000000C

#define DIF_REGISTERDEVICE 0x00000019

#ifndef REG_SZ
// Defined here only when windows.h has not already done so; these are the registry value types
// that a property call can report in property_reg_type.
#define REG_SZ 1
#endif
#ifndef REG_MULTI_SZ
#define REG_MULTI_SZ 7
#endif

// Sizes for callers' string buffers, as in Windows' headers.
#define MAX_CLASS_NAME_LEN 32
#define LINE_LEN 256

// Win32 errors the device calls report besides the SetupAPI ones below.
#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13L
#endif
#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50L
#endif
#ifndef ERROR_NO_MORE_ITEMS
#define ERROR_NO_MORE_ITEMS 259L
#endif
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif
#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5L
#endif

// SetupAPI's own errors: customer-defined, severity error (0xE0000000 | code).
#define ERROR_WRONG_INF_STYLE 0xE0000100u
// These constants are unsigned, so they compare directly with the DWORD from GetLastError()
// without any sign conversion.
#define ERROR_SECTION_NOT_FOUND 0xE0000101u
#define ERROR_NO_ASSOCIATED_CLASS 0xE0000200u
#define ERROR_CLASS_MISMATCH 0xE0000201u
#define ERROR_INVALID_DEVINST_NAME 0xE0000205u
#define ERROR_INVALID_CLASS 0xE0000206u
#define ERROR_DEVINST_ALREADY_EXISTS 0xE0000207u
#define ERROR_INVALID_REG_PROPERTY 0xE0000209u
#define ERROR_NO_SUCH_DEVINST 0xE000020Bu
#define ERROR_NO_COMPAT_DRIVERS 0xE0000228u
#define ERROR_CANT_REMOVE_DEVINST 0xE0000232u
#define ERROR_IN_WOW64 0xE0000235u

// Reads an INF's class GUID and class name; class_name_size and required_size follow Windows'
// SetupDiGetINFClass.
BOOL WINAPI SetupDiGetINFClassA(LPCSTR inf_name, GUID* class_guid, LPSTR class_name,
                                DWORD class_name_size, PDWORD required_size);

// The A and W forms take the same arguments except for the character type of the enumerator.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* class_guid, LPCSTR enumerator, HWND parent,
                                     DWORD flags);
HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* class_guid, LPCWSTR enumerator, HWND parent,
                                     DWORD flags);
// As in Windows, counting index up from 0 until the call fails with ERROR_NO_MORE_ITEMS walks the
// whole set.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Follows Windows' two-call pattern: when the buffer is too small, required_size tells how many
// bytes are needed; property is one of the SPDRP values above.
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data,
                                              DWORD property, PDWORD property_reg_type,
                                              PBYTE buffer, DWORD buffer_size,
                                              PDWORD required_size);
BOOL WINAPI SetupDiSetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data,
                                              DWORD property, const BYTE* buffer,
                                              DWORD buffer_size);

// As in Windows, DICD_GENERATE_ID in flags makes device_name a base for a generated name; data
// receives the new device.
BOOL WINAPI SetupDiCreateDeviceInfoA(HDEVINFO set, LPCSTR device_name, const GUID* class_guid,
                                     LPCSTR device_description, HWND parent, DWORD flags,
                                     PSP_DEVINFO_DATA data);
BOOL WINAPI SetupDiRemoveDevice(HDEVINFO set, PSP_DEVINFO_DATA data);
// Runs an installer function such as DIF_REGISTERDEVICE on the device in data.
BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data);
