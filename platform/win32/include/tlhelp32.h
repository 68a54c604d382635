// Toolhelp32 process snapshots, answered from /proc.
#pragma once

#include <windows.h>

#define TH32CS_SNAPPROCESS 0x00000002u

// As in Win32, callers set dwSize to sizeof(PROCESSENTRY32W) before calling Process32FirstW.
typedef struct tagPROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    // The executable's file name, at most MAX_PATH wide characters including the terminator.
    WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W, *PPROCESSENTRY32W, *LPPROCESSENTRY32W;

// Call Process32FirstW once, then Process32NextW until it returns FALSE, and close the snapshot
// with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
