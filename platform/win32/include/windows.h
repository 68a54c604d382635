// Windows API subset for building the suite on Linux.
//
// Only what the suite's code calls is declared here; each function is implemented
// in platform/win32/src from the behaviour the code relies on. On Windows the real
// SDK header is used instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define __stdcall
#define __cdecl

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef size_t SIZE_T;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const char* LPCCH;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* LPCWCH;
typedef BOOL* LPBOOL;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HWND;
typedef LONG HRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_NOT_OWNER 288L
#define ERROR_NO_UNICODE_TRANSLATION 1113L

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define MAXIMUM_WAIT_OBJECTS 64

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// --- errors -----------------------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD error);

// --- handles, threads, synchronisation --------------------------------------
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004u

BOOL CloseHandle(HANDLE object);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creation_flags,
                    LPDWORD thread_id);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
void Sleep(DWORD milliseconds);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Mutexes. A named one ("Local\\" or no prefix: the session's; "Global\\": the machine's) is
// one object for every process of the simulated machine while any of them holds a handle
// to it; a mutex whose owner process ends is abandoned (the next wait gets WAIT_ABANDONED).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

typedef void(CALLBACK* PTIMERAPCROUTINE)(LPVOID arg, DWORD low, DWORD high);
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, LPCWSTR name);
// due_time: negative = relative, in 100-ns units; positive absolute times are not supported.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due_time, LONG period_ms,
                      PTIMERAPCROUTINE completion, LPVOID arg, BOOL resume);
BOOL CancelWaitableTimer(HANDLE timer);

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all,
                             DWORD milliseconds);

typedef struct _CRITICAL_SECTION {
    void* impl;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// --- modules and memory -----------------------------------------------------
typedef struct _MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

#define MEM_COMMIT 0x1000u
#define MEM_IMAGE 0x1000000u
#define PAGE_EXECUTE_READ 0x20u

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size);

typedef INT_PTR(WINAPI* FARPROC)();
HMODULE LoadLibraryA(LPCSTR file_name);
HMODULE LoadLibraryW(LPCWSTR file_name);
// LoadLibraryExA's search flags: only LOAD_LIBRARY_SEARCH_SYSTEM32 (a bare name is looked
// for in the system folder and nowhere else) is known; 0 searches as LoadLibraryA does.
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
BOOL FreeLibrary(HMODULE module);

// --- code pages ---------------------------------------------------------------
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u

UINT GetACP();
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_count, LPSTR multi,
                        int multi_size, LPCCH default_char, LPBOOL used_default_char);
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH multi, int multi_count, LPWSTR wide,
                        int wide_count);

// --- private-profile (INI) files ----------------------------------------------
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file_name);
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value,
                               LPWSTR returned, DWORD size, LPCWSTR file_name);
// Changes only the line of the key, which keeps its spelling (a new key follows its section's
// last line that is not blank, a new section ends the file; the value the key holds already
// leaves the file untouched); a null value deletes the key, a null key the section. A UTF-16
// file stays UTF-16, a UTF-8 file with its mark UTF-8, any other is written in the ANSI code
// page; the lines written end in CR LF.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file_name);

// --- processes ------------------------------------------------------------------------
// The real processes of the host (see tlhelp32.h for snapshots). A handle stays with the
// process it was opened for, even if another process takes its id: it is signalled once
// that process has ended (a wait needs SYNCHRONIZE), GetExitCodeProcess then gives its exit
// code where the machine knows it (platform/README.md, "Exit codes"; otherwise 0), and
// QueryFullProcessImageNameW fails. Both queries need one of the two query rights.
#define SYNCHRONIZE 0x00100000u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_ALL_ACCESS 0x001FFFFFu
HANDLE OpenProcess(DWORD access, BOOL inherit_handle, DWORD process_id);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
// flags 0: the Windows path of the executable ("C:\\..." on a simulated drive).
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, DWORD* size);
// Ends the process with that exit code, recorded whole for GetExitCodeProcess; the program's
// static objects are not destroyed.
[[noreturn]] void ExitProcess(UINT exit_code);

// The process's environment, which the programs it starts inherit. A variable that is not
// set reads as 0 with ERROR_ENVVAR_NOT_FOUND; a null value removes it.
#define ERROR_ENVVAR_NOT_FOUND 203L
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);

// --- optional system entry points and thread names ---------------------------------------
// GetModuleHandleW(L"kernel32.dll") is the system's own module: GetProcAddress finds in it
// the entries that only newer Windows versions have, which callers look up rather than
// import. Of those, SetThreadDescription (a thread's name for debuggers and profilers)
// names the calling thread when given GetCurrentThread(); the name is cut to 15 bytes.
HMODULE GetModuleHandleW(LPCWSTR module_name);
// The pseudo handle of the calling thread.
HANDLE GetCurrentThread();

// --- files ------------------------------------------------------------------------------
// Files of the simulated machine's drives (see platform/README.md); a path may carry the
// "\\?\" prefix. Share modes hold between handles and processes as on Windows: an open against
// them fails with ERROR_SHARING_VIOLATION, and so do DeleteFileW, MoveFileExW and ReplaceFileW of
// a file held open without FILE_SHARE_DELETE. A read-only file is refused to writers
// (ERROR_ACCESS_DENIED), whoever the process runs as.
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_FILE_EXISTS 80L
#define ERROR_DISK_FULL 112L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_UNABLE_TO_REMOVE_REPLACED 1175L
#define ERROR_UNABLE_TO_MOVE_REPLACEMENT 1176L
#define ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 1177L

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_NAME_NORMALIZED 0x0u
#define VOLUME_NAME_DOS 0x0u
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
#define REPLACEFILE_IGNORE_MERGE_ERRORS 0x00000002u
#define REPLACEFILE_IGNORE_ACL_ERRORS 0x00000004u

// Only synchronous I/O: an OVERLAPPED is never passed.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; a name "\\.\..." is a device.
HANDLE CreateFileW(LPCWSTR file_name, DWORD access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                   HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
               LPOVERLAPPED overlapped);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL FlushFileBuffers(HANDLE file);
// "\\?\C:\..." of the file the handle reached, links resolved.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
BOOL DeleteFileW(LPCWSTR file_name);
// Without MOVEFILE_REPLACE_EXISTING an existing target is refused (ERROR_ALREADY_EXISTS); with
// it, a folder, a read-only file or one held open without FILE_SHARE_DELETE is refused
// (ERROR_ACCESS_DENIED).
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
// Copies the file's content and its permissions (a program stays one); with fail_if_exists
// an existing target is refused (ERROR_FILE_EXISTS). The files are opened as CreateFileW opens
// them: a read-only target is refused (ERROR_ACCESS_DENIED), a target held open without
// sharing writes or the source itself with ERROR_SHARING_VIOLATION. A failed copy leaves no
// target.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists);
// The replaced file takes the replacement's content and keeps its own permissions and
// owner; both must exist, the replaced one must not be read-only (ERROR_ACCESS_DENIED), and
// neither may be held open against the call (ERROR_SHARING_VIOLATION). No backup file.
BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                  LPVOID exclude, LPVOID reserved);

// --- debugger output ----------------------------------------------------------------
void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);


// --- keyboard -------------------------------------------------------------------------
#define VK_SHIFT 0x10
#define VK_F8 0x77
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
// Bit 15 set: the key is down now. Digit and letter keys are their ASCII capitals.
short GetAsyncKeyState(int virtual_key);

// --- system information -------------------------------------------------------------
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

// --- shell ------------------------------------------------------------------------------
#define SW_HIDE 0
#define SW_SHOW 5
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                        LPCSTR directory, INT show_command);

// --- dialog programs and device installation ------------------------------------------
// What the installer and its dialog framework need from kernel32 and user32.
#include <cstdarg>
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef DWORD* PDWORD;
typedef BOOL* PBOOL;
typedef void* HICON;
typedef HICON HCURSOR;
typedef void* HDC;
typedef void* HMENU;
typedef void* HLOCAL;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ICONERASEBKGND 0x0027
#define WM_QUERYDRAGICON 0x0037
#define WM_SETICON 0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113

#define ICON_SMALL 0
#define ICON_BIG 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define MF_STRING 0x00000000u
#define MF_SEPARATOR 0x00000800u
#define MF_BYCOMMAND 0x00000000u
#define MF_BYPOSITION 0x00000400u
#define SC_MINIMIZE 0xF020
#define SC_CLOSE 0xF060
#define SW_MINIMIZE 6
#define SW_RESTORE 9
#define IDOK 1
#define IDCANCEL 2

int GetSystemMetrics(int index);
// The desktop's window: a handle that stands for the screen, never a dialog of ours.
HWND GetDesktopWindow();

DWORD GetModuleFileNameA(HMODULE module, LPSTR filename, DWORD size);

#define ERROR_NOT_SUPPORTED 50L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_MR_MID_NOT_FOUND 317L

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(primary, sub) ((((WORD)(sub)) << 10) | (WORD)(primary))
// Only system messages: the text of an error code, with inserts left as they are.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                     LPSTR buffer, DWORD size, va_list* arguments);
HLOCAL LocalFree(HLOCAL memory);

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Starts a program by its application name (a Windows path; a relative one is taken from
// the current folder, never searched for), with the caller's environment and current
// folder unless others are given. No command line is passed on. The process handle has
// every right on the program's process (waits, its exit code); the thread handle is for
// closing only.
BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line,
                    LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                    DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                    LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information);

// The secure CRT functions the suite uses; on Windows they come with the CRT headers.
#include "vemo/crt_secure.h"

// --- exports ----------------------------------------------------------------------------
// __declspec(dllexport) puts a function or class into the module's table of exported names
// (the ELF dynamic symbol table); with hidden visibility by default, nothing else is there.
#define __declspec(what) __vemo_declspec_##what
#define __vemo_declspec_dllexport __attribute__((visibility("default")))
#define __vemo_declspec_dllimport

// Further parts of the API, one header each as in the SDK.
#include "winuser.h"
#include "sysinfoapi.h"
#include "fileapi.h"
#include "ioapiset.h"
