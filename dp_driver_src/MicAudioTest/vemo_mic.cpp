// The controller brings winsock2.h, which must come before windows.h.
#include "task_control.h"
#include "vemo_mic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "mic_settings.h"
#include "utils.h"
#include "virtual_mic.h"

// The task that StartTask creates. It is null before StartTask and null again after StopTask.
// StopTask deletes the object only when neither recvThread nor loopThread is still set.
TaskControl* g_task = nullptr;

// Every message, handled or not, still goes on to DefWindowProcW. WM_DESTROY and the Escape key
// both post WM_QUIT, and that ends RunMessageLoop.
LRESULT CALLBACK VemoWindowProc(HWND hwnd, UINT message, WPARAM w_param, LPARAM l_param) {
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            break;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint and EndPaint validate the update region, so WM_PAINT is not sent again
            // and again; nothing is drawn.
            BeginPaint(hwnd, &paint);
            EndPaint(hwnd, &paint);
            break;
        }
        case WM_KEYDOWN:
            if (w_param == VK_ESCAPE) PostQuitMessage(0);
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, w_param, l_param);
}

HWND CreateVemoWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(WNDCLASSEXW);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = VemoWindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = L"vemo";
    wc.hIconSm = nullptr;
    if (!RegisterClassExW(&wc)) return nullptr;

    const DWORD style = WS_OVERLAPPEDWINDOW;
    const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
    // Adjusting an empty client rectangle for the style gives the size of the frame alone, so the
    // window is created with a zero-sized client area.
    RECT rect{0, 0, 0, 0};
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    HWND hwnd = CreateWindowExW(exStyle, L"vemo", L"vemo_mic", style, 0, 0, rect.right - rect.left,
                                rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
    if (!hwnd) return nullptr;
    UpdateWindow(hwnd);
    ShowWindow(hwnd, SW_HIDE);
    return hwnd;
}

void RunMessageLoop() {
    MSG msg;
    // msg is zeroed so that the loop's first test of msg.message reads a defined value.
    std::memset(&msg, 0, sizeof(msg));
    while (msg.message != WM_QUIT) {
        // PeekMessageW is used rather than a blocking wait, so the check for vrserver.exe runs on
        // every pass, about every 10 ms when no message is waiting.
        if (!IsProcessRunning("vrserver.exe")) break;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            Sleep(10);
        }
    }
}

bool StartTask(HWND hwnd, int port) {
    char modulePath[1024];
    std::memset(modulePath, 0, sizeof(modulePath));
    GetModulePath(modulePath);
    std::string settingsPath = modulePath;
    // The program's own name is cut from its path, so the settings file is looked for beside it.
    // The test shows that a program under another name keeps its whole path and finds no settings.
    EraseAll(settingsPath, "vemo_mic.exe", 13);
    settingsPath += "WyxPlugin.ini";
    g_settings.Load(settingsPath);
    // When it is refused, the guard keeps its previous value: the built-in one that
    // virtual_mic.cpp sets during static initialization.
    if (!SetMicrophoneGuard(g_settings.VacGuard)) {
        printf("VacGuard is not 32 hexadecimal digits; the built-in value is used\n");
    }

    void* storage = ::operator new(sizeof(TaskControl));
    // The storage is zeroed before the placement new, so any member the constructor leaves unset
    // starts at zero.
    std::memset(storage, 0, sizeof(TaskControl));
    g_task = new (storage) TaskControl;
    // Success means TaskControlInit returned exactly 1. g_task stays set even on failure, so
    // StopTask is still needed then.
    return g_task->TaskControlInit(hwnd, port) == 1;
}

bool StopTask() {
    // Called twice, or before StartTask, it does nothing and still reports success.
    if (!g_task) return true;
    g_task->TaskEnd();
    // A thread that did not end in time still uses the object: it stays for the process's end.
    if (!g_task->recvThread && !g_task->loopThread) delete g_task;
    g_task = nullptr;
    return true;
}

HWND FindVrMonitorWindow() {
    // Walks the desktop's top-level windows in z-order and returns the first whose title is
    // exactly "vrmonitor". Titles are read up to 255 characters.
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        wchar_t title[256];
        GetWindowTextW(w, title, 256);
        if (std::wcscmp(title, L"vrmonitor") == 0) return w;
    }
    return nullptr;
}

void EndBridge() {
    // logmic.txt and recv.pcm: every stream's buffered bytes to its file.
    fflush(nullptr);
    // std::_Exit runs no atexit handlers and no static destructors, and it need not flush C
    // streams, so the fflush above must come first.
    std::_Exit(0);
}
