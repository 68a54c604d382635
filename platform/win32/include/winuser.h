// Windows, window classes, message queues and thread messages (the user32 subset).
//
// Windows belong to the thread that created them and are seen only inside their process:
// FindWindowW and the desktop's child list name the top-level windows of this process. Every
// thread gets a message queue on its first PeekMessageW or GetMessageW (or its first window);
// PostThreadMessageW to a thread without one fails, as on Windows. There is no interactive
// desktop: nothing is drawn and no window is ever in the foreground.
#pragma once

#include <windows.h>

// WPARAM, LPARAM, LRESULT, HICON, HCURSOR, HMENU, HDC, RECT, WM_PAINT, WM_CLOSE and
// GetDesktopWindow are in windows.h, with the dialog framework's part of user32.
typedef WORD ATOM;
typedef void* HBRUSH;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXW, *LPWNDCLASSEXW;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDC_ARROW MAKEINTRESOURCEW(32512)

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002

#define WS_OVERLAPPED 0x00000000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_THICKFRAME 0x00040000L
#define WS_SYSMENU 0x00080000L
#define WS_DLGFRAME 0x00400000L
#define WS_BORDER 0x00800000L
#define WS_CAPTION 0x00C00000L
#define WS_VISIBLE 0x10000000L
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_APPWINDOW 0x00040000L

#define COLOR_WINDOW 5

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_QUIT 0x0012
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_USER 0x0400

#define VK_BACK 0x08
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define GW_HWNDNEXT 2
#define GW_CHILD 5

#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5L
#endif
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_INVALID_THREAD_ID 1444L

HMODULE GetModuleHandleW(LPCWSTR module_name);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);

// Fails unless cbSize is sizeof(WNDCLASSEXW); class names are unique, whatever their case.
ATOM RegisterClassExW(const WNDCLASSEXW* window_class);
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);
// The frame of Windows 10 at 96 dpi: caption 23, sizing frame 8 (padding included), thin
// border 1, dialog frame 3, menu bar 20.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style);
// Sends WM_NCCREATE and WM_CREATE before it returns; a window without WS_VISIBLE stays hidden.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// Sends WM_DESTROY and WM_NCDESTROY; only the owning thread may destroy a window.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND window, int show_command);
// Sends WM_PAINT when a visible window has something to paint (nothing is ever drawn here).
BOOL UpdateWindow(HWND window);
HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
// GetWindow(GetDesktopWindow(), GW_CHILD) is the newest of the process's top-level windows,
// GW_HWNDNEXT the next older one.
HWND GetWindow(HWND window, UINT command);
HWND GetForegroundWindow();
int GetWindowTextW(HWND window, LPWSTR text, int max_count);

// WM_CLOSE destroys the window; everything else returns 0 (TRUE for WM_NCCREATE).
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// Filters: window null = every message of the thread; min and max both 0 = every message.
// WM_QUIT comes once the queue holds nothing else that passes the filter.
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, UINT remove);
// 0 for WM_QUIT, -1 for an invalid window, otherwise non-zero.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max);
// Posts WM_CHAR for the character keys it knows (letters, digits, space, escape, return,
// backspace); TRUE for every key message.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
BOOL PostMessageW(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM w_param, LPARAM l_param);
void PostQuitMessage(int exit_code);

// printf-style formatting into at most 1024 wide characters, as user32's: %s and %c are wide,
// %hs and %hc narrow, %d %i %u %x %X %ld %lu %lx with flags, width and precision. Returns the
// characters written.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
