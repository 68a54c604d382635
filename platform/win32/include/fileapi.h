// File attributes and folders (CreateFileW, DeleteFileW and the other file calls are in windows.h).
#pragma once

#include <windows.h>

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// A file is read-only when its owner may not write it, and then writers, DeleteFileW and
// ReplaceFileW are refused, whoever the process runs as. A plain file carries
// FILE_ATTRIBUTE_ARCHIVE from its making on, until SetFileAttributesW sets attributes without
// it; a write to the file gives it back.
// Only FILE_ATTRIBUTE_READONLY and FILE_ATTRIBUTE_ARCHIVE are kept; 0 and FILE_ATTRIBUTE_NORMAL
// clear both.
DWORD GetFileAttributesW(LPCWSTR file_name);
BOOL SetFileAttributesW(LPCWSTR file_name, DWORD attributes);
// One folder, whose parent must exist (ERROR_PATH_NOT_FOUND otherwise, ERROR_ALREADY_EXISTS
// when it is there). Security attributes are not applied.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
