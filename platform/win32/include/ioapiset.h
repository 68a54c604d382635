// Device I/O control on a handle CreateFileW opened on a device ("\\.\Name").
#pragma once

#include <windows.h>

#ifndef ERROR_INVALID_FUNCTION
#define ERROR_INVALID_FUNCTION 1L
#endif
#ifndef ERROR_GEN_FAILURE
#define ERROR_GEN_FAILURE 31L
#endif

// Only synchronous calls: overlapped must be null. Fails with ERROR_INVALID_FUNCTION on a
// handle that is not a device's.
BOOL DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer, DWORD in_size,
                     LPVOID out_buffer, DWORD out_size, LPDWORD bytes_returned,
                     LPOVERLAPPED overlapped);
