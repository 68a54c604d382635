// File attributes and deletion (the part of the file API that has no C runtime form).
#pragma once

#include <windows.h>

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5L
#endif
#ifndef ERROR_PATH_NOT_FOUND
#define ERROR_PATH_NOT_FOUND 3L
#endif

// A file is read-only when its owner may not write it. Only FILE_ATTRIBUTE_READONLY is kept;
// 0 and FILE_ATTRIBUTE_NORMAL clear it.
DWORD GetFileAttributesW(LPCWSTR file_name);
BOOL SetFileAttributesW(LPCWSTR file_name, DWORD attributes);
// Fails with ERROR_ACCESS_DENIED on a read-only file or a folder, as on Windows.
BOOL DeleteFileW(LPCWSTR file_name);
