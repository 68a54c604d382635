// Windows, window classes and message queues, in the process.
#include <winuser.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Record of a registered class; its name keeps the caller's spelling and is matched without regard
// to case by SameName, and its atom comes from State::next_atom.
struct WindowClass {
    std::wstring name;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    ATOM atom = 0;
};

// Record behind an HWND, whose value is this object's address. The thread is the creating thread:
// its queue receives posts to the window and only it may destroy the window. destroyed marks a
// record that outlives DestroyWindow, and Find treats such a record as absent.
struct Window {
    std::wstring class_name;
    std::wstring title;
    WNDPROC procedure = nullptr;
    DWORD thread = 0;
    DWORD style = 0;
    bool visible = false;
    bool destroyed = false;
};

// A thread's message queue. quit is a flag, not a queued message: Take hands out WM_QUIT only once
// no passing message is left, and a second PostQuitMessage just replaces the code.
struct Queue {
    std::deque<MSG> messages;
    bool quit = false;
    int quit_code = 0;
};

// One lock for classes, windows and queues: message traffic here is a handful per second.
struct State {
    std::mutex mutex;
    std::condition_variable posted;
    std::vector<WindowClass> classes;
    // Atoms start at 0xC000 and rise by one for each registration; unregistering does not hand an
    // atom back, so each successful RegisterClassExW gets a new value.
    ATOM next_atom = 0xC000;
    // Keyed by each Window's own address. Entries are never erased, so no later window can be
    // allocated at an address that is still a key here.
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::vector<HWND> z_order;  // top-level windows, newest first
    // Keyed by thread id; each queue is shared with the owning thread's QueueOwner.
    std::map<DWORD, std::shared_ptr<Queue>> queues;
};

// Never destroyed: threads may still post while the process exits.
State& S() {
    static State* state = new State;
    return *state;
}

// Only the addresses of these bytes are used, as the one icon, cursor and paint DC handles.
char g_icon;
char g_cursor;
char g_paint_dc;

// Lengths must match, then characters are compared after towlower, so "Ab" equals "ab" but "ab"
// does not equal "abc".
bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

// The calling thread's queue, removed from the registry when the thread ends.
class QueueOwner {
public:
    // Does nothing if Get was never called. Erasing under the lock means a concurrent post either
    // finds the queue or fails; any messages still queued go away with the last shared_ptr.
    ~QueueOwner() {
        if (!queue_) return;
        std::lock_guard<std::mutex> lock(S().mutex);
        S().queues.erase(id_);
    }
    // Creates and registers the queue on first use; only the map insert needs the lock, because
    // queue_ is touched by its own thread alone. An entry left under the same thread id is
    // overwritten.
    Queue& Get() {
        if (!queue_) {
            id_ = GetCurrentThreadId();
            queue_ = std::make_shared<Queue>();
            std::lock_guard<std::mutex> lock(S().mutex);
            S().queues[id_] = queue_;
        }
        return *queue_;
    }

private:
    DWORD id_ = 0;
    std::shared_ptr<Queue> queue_;
};
// A thread's queue exists only after it has called CreateWindowExW, PeekMessageW, GetMessageW or
// PostQuitMessage; before that, posts to the thread fail.
thread_local QueueOwner t_queue;

// The caller must hold S().mutex. Unknown handles and destroyed records both give null.
Window* Find(HWND hwnd) {
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() || it->second->destroyed ? nullptr : it->second.get();
}

// Holds the lock only for the lookup, so the caller runs the procedure unlocked and the procedure
// can call back into these functions without deadlock.
WNDPROC ProcedureOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Window* w = Find(hwnd);
    return w ? w->procedure : nullptr;
}

// A null window passes every message, including thread messages with a null hwnd; a zero min and
// max turn off the range. Example: the range 0x100 to 0x108 passes WM_KEYDOWN (0x100) and drops
// WM_PAINT (0x0F).
bool Passes(const MSG& m, HWND window, UINT filter_min, UINT filter_max) {
    if (window && m.hwnd != window) return false;
    if (filter_min == 0 && filter_max == 0) return true;
    return m.message >= filter_min && m.message <= filter_max;
}

// Takes (or copies) the first message that passes the filter; called with the lock held.
bool Take(Queue& q, LPMSG msg, HWND window, UINT filter_min, UINT filter_max, bool remove) {
    // Scans in posting order, so the oldest passing message wins; without removal it is only
    // copied and stays queued.
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
        if (!Passes(*it, window, filter_min, filter_max)) continue;
        *msg = *it;
        if (remove) q.messages.erase(it);
        return true;
    }
    // The quit is made up here, with a null hwnd and zero time, and it ignores the window and
    // range filter.
    if (q.quit) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(q.quit_code);
        // A peek without PM_REMOVE leaves the flag set, so a later GetMessageW still ends the
        // loop.
        if (remove) q.quit = false;
        return true;
    }
    return false;
}

// Only the time is filled in besides the arguments; pt and the other fields stay zero.
MSG Make(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = w;
    m.lParam = l;
    m.time = GetTickCount();
    return m;
}

// The caller holds the lock. notify_all wakes every waiting GetMessageW on any thread, and each
// one rechecks its own queue.
BOOL Post(const std::shared_ptr<Queue>& queue, const MSG& m) {
    queue->messages.push_back(m);
    S().posted.notify_all();
    return TRUE;
}


}  // namespace

// GetModuleHandleW lies with the other module calls (module.cpp).

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    // Compares pointers, so only the predefined IDI_APPLICATION with a null instance is known;
    // anything else gives null. LoadCursorW below treats IDC_ARROW the same way.
    return !instance && name == IDI_APPLICATION ? &g_icon : nullptr;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    return !instance && name == IDC_ARROW ? &g_cursor : nullptr;
}

// Needs the exact cbSize, a procedure and a non-empty name. Because names ignore case, registering
// "Main" after "main" fails with ERROR_CLASS_ALREADY_EXISTS.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpfnWndProc || !wc->lpszClassName ||
        !*wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    for (const WindowClass& c : S().classes) {
        if (SameName(c.name, wc->lpszClassName)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    WindowClass c;
    c.name = wc->lpszClassName;
    c.style = wc->style;
    c.procedure = wc->lpfnWndProc;
    c.instance = wc->hInstance;
    c.atom = S().next_atom++;
    S().classes.push_back(c);
    return c.atom;
}

// The instance is ignored. Existing windows copied their procedure at creation, so removing the
// class does not affect them.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
    if (!class_name) return FALSE;
    std::lock_guard<std::mutex> lock(S().mutex);
    auto& classes = S().classes;
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (SameName(it->name, class_name)) {
            classes.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
}

// Grows a client rectangle into a window rectangle. Example: WS_OVERLAPPEDWINDOW has WS_THICKFRAME
// and WS_CAPTION, so {0,0,100,100} becomes {-8,-31,108,108}, and a menu moves the top to -51.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD) {
    if (!rect) return FALSE;
    LONG frame = 0;
    if (style & WS_THICKFRAME) {
        frame = 8;
    } else if ((style & WS_CAPTION) == WS_DLGFRAME || (style & WS_CAPTION) == WS_CAPTION) {
        frame = 3;
    } else if (style & WS_BORDER) {
        frame = 1;
    }
    rect->left -= frame;
    rect->right += frame;
    rect->top -= frame;
    rect->bottom += frame;
    if ((style & WS_CAPTION) == WS_CAPTION) rect->top -= 23;
    if (menu) rect->top -= 20;
    return TRUE;
}

// Position, size, menu, instance and creation parameter are ignored.
HWND CreateWindowExW(DWORD, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int, int, int,
                     int, HWND parent, HMENU, HINSTANCE, LPVOID) {
    if (!class_name || parent) {
        // Child windows are not needed by the suite.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The queue must exist before the window is published, so that posts to the new window find
    // their target.
    t_queue.Get();
    auto window = std::make_unique<Window>();
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        const WindowClass* found = nullptr;
        for (const WindowClass& c : S().classes) {
            // Class names are unique up to case, so at most one class matches.
            if (SameName(c.name, class_name)) found = &c;
        }
        if (!found) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        window->class_name = found->name;
        window->procedure = found->procedure;
    }
    window->title = window_name ? window_name : L"";
    window->thread = GetCurrentThreadId();
    window->style = style;
    window->visible = (style & WS_VISIBLE) != 0;
    // Moving the unique_ptr into the map keeps the object in place, so this address stays the
    // handle.
    HWND hwnd = window.get();
    // Copied now, because after the emplace below `window` is empty.
    const WNDPROC procedure = window->procedure;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().windows.emplace(hwnd, std::move(window));
        S().z_order.insert(S().z_order.begin(), hwnd);
    }
    // Both messages get zero parameters, with no CREATESTRUCT. The window is already findable
    // while they run. FALSE from WM_NCCREATE or -1 from WM_CREATE destroys it, which sends
    // WM_DESTROY and WM_NCDESTROY to the same procedure, and the call returns null.
    if (!procedure(hwnd, WM_NCCREATE, 0, 0) || procedure(hwnd, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        Window* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only the creating thread may destroy a window, so that thread's procedure never runs on
        // another thread.
        if (w->thread != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        procedure = w->procedure;
    }
    // Runs unlocked so the procedure can call PostQuitMessage, IsWindow and the like; the window
    // still counts as live during both messages.
    procedure(hwnd, WM_DESTROY, 0, 0);
    procedure(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(S().mutex);
    // Looked up again because the procedure may already have destroyed the window from inside
    // WM_DESTROY.
    if (Window* w = Find(hwnd)) w->destroyed = true;
    auto& z = S().z_order;
    z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
    // The record stays (marked destroyed), so a stale handle never names a new window.
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    // The desktop handle has no record here but still counts as a window.
    if (hwnd == GetDesktopWindow()) return TRUE;
    std::lock_guard<std::mutex> lock(S().mutex);
    return Find(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Window* w = Find(hwnd);
    return w && w->visible ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int show_command) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    const bool was = w->visible;
    // Any command but SW_HIDE shows the window, SW_MINIMIZE included, and no messages are sent.
    // The result is the previous visibility, not success.
    w->visible = show_command != SW_HIDE;
    return was ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        Window* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only a visible window is painted; an invisible one still gives TRUE.
        if (w->visible) procedure = w->procedure;
    }
    if (procedure) procedure(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Searches newest first, so of two matches the more recent wins. A null class or title matches
    // anything, and titles also ignore case.
    for (HWND hwnd : S().z_order) {
        const Window* w = Find(hwnd);
        if (!w) continue;
        if (class_name && !SameName(w->class_name, class_name)) continue;
        if (window_name && !SameName(w->title, window_name)) continue;
        return hwnd;
    }
    return nullptr;
}

HWND GetWindow(HWND hwnd, UINT command) {
    std::lock_guard<std::mutex> lock(S().mutex);
    const auto& z = S().z_order;
    // Only two commands: GW_CHILD of the desktop gives the newest top-level window, and
    // GW_HWNDNEXT gives the next older one, so walking from the first by GW_HWNDNEXT visits each
    // live window once.
    if (command == GW_CHILD) {
        return hwnd == GetDesktopWindow() && !z.empty() ? z.front() : nullptr;
    }
    if (command == GW_HWNDNEXT) {
        auto it = std::find(z.begin(), z.end(), hwnd);
        if (it == z.end() || ++it == z.end()) return nullptr;
        return *it;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HWND GetForegroundWindow() { return nullptr; }

int GetWindowTextW(HWND hwnd, LPWSTR text, int max_count) {
    if (!text || max_count <= 0) return 0;
    std::lock_guard<std::mutex> lock(S().mutex);
    const Window* w = Find(hwnd);
    if (!w) {
        text[0] = L'\0';
        return 0;
    }
    // At most max_count - 1 characters plus the terminator. Example: the title "Hello" with
    // max_count 3 gives "He" and returns 2.
    const size_t n = std::min<size_t>(w->title.size(), static_cast<size_t>(max_count - 1));
    w->title.copy(text, n);
    text[n] = L'\0';
    return static_cast<int>(n);
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM) {
    // Only creation is accepted and WM_CLOSE destroys the window; every other message returns 0.
    switch (message) {
        case WM_NCCREATE: return TRUE;
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        default: return 0;
    }
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    if (!paint || !IsWindow(hwnd)) return nullptr;
    *paint = PAINTSTRUCT{};
    paint->hdc = &g_paint_dc;
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
    if (!msg) return FALSE;
    Queue& q = t_queue.Get();
    std::lock_guard<std::mutex> lock(S().mutex);
    // Never waits. Only the PM_REMOVE bit is read; other flag bits are ignored.
    return Take(q, msg, window, filter_min, filter_max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max) {
    if (!msg) return -1;
    Queue& q = t_queue.Get();
    std::unique_lock<std::mutex> lock(S().mutex);
    // A window gone at the start gives -1. One destroyed while the thread waits does not end the
    // wait.
    if (window && !Find(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    // The predicate runs Take under the lock on each wakeup and removes the first passing message,
    // so spurious wakeups just check again.
    S().posted.wait(lock, [&] { return Take(q, msg, window, filter_min, filter_max, true); });
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_KEYUP)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        const WPARAM vk = msg->wParam;
        WPARAM ch = 0;
        // Digits and these four keys pass as their own codes, letters become lower case, and any
        // other key posts nothing. Example: 'Q' (0x51) posts 'q' (0x71), queued behind any
        // messages already waiting.
        if (vk == VK_ESCAPE || vk == VK_RETURN || vk == VK_BACK || vk == VK_SPACE ||
            (vk >= '0' && vk <= '9')) {
            ch = vk;
        } else if (vk >= 'A' && vk <= 'Z') {
            ch = vk - 'A' + 'a';  // without the shift state
        }
        if (ch) PostMessageW(msg->hwnd, WM_CHAR, ch, msg->lParam);
    }
    // TRUE for every key message, including WM_KEYUP, which produces no character.
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    // Thread messages, unknown and destroyed handles all return 0 without a call.
    const WNDPROC procedure = ProcedureOf(msg->hwnd);
    return procedure ? procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM w_param, LPARAM l_param) {
    // A null hwnd makes a thread message on the caller's own queue.
    if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), message, w_param, l_param);
    std::lock_guard<std::mutex> lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Posts go to the creating thread. Once that thread has ended its queue is gone, and the post
    // fails.
    auto it = S().queues.find(w->thread);
    if (it == S().queues.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return Post(it->second, Make(hwnd, message, w_param, l_param));
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM w_param, LPARAM l_param) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().queues.find(thread_id);
    if (it == S().queues.end()) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    // Thread messages carry a null hwnd, so DispatchMessageW drops them.
    return Post(it->second, Make(nullptr, message, w_param, l_param));
}

void PostQuitMessage(int exit_code) {
    Queue& q = t_queue.Get();
    std::lock_guard<std::mutex> lock(S().mutex);
    // A flag, not a queued message; see Queue.
    q.quit = true;
    q.quit_code = exit_code;
    S().posted.notify_all();
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
    if (!buffer || !format) return 0;
    // user32 reads %s and %c as wide and %hs/%hc as narrow; the C library the other way round.
    std::wstring translated;
    for (const wchar_t* p = format; *p; ++p) {
        translated += *p;
        if (*p != L'%') continue;
        if (p[1] == L'%') {
            translated += *++p;
            continue;
        }
        while (p[1] && std::wcschr(L"-+ #0123456789.", p[1])) translated += *++p;
        if (p[1] == L'h' && (p[2] == L's' || p[2] == L'c')) {
            ++p;  // narrow: the C library's plain form
            translated += *++p;
        } else if (p[1] == L's' || p[1] == L'c') {
            translated += L'l';
            translated += *++p;
        }
    }
    va_list args;
    va_start(args, format);
    // vswprintf is told the buffer holds 1024 wide characters. It returns a negative count when
    // the output does not fit, and then the buffer is emptied and 0 returned.
    const int n = std::vswprintf(buffer, 1024, translated.c_str(), args);
    va_end(args);
    if (n < 0) {
        buffer[0] = L'\0';
        return 0;
    }
    return n;
}
