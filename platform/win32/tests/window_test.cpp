// Windows, message queues and thread messages of the layer.
#include <windows.h>
#include <process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by every test in this file: each window whose class uses Recording appends to it, so a
// test that checks it clears it before creating its window.
std::vector<UINT> g_seen;  // messages the test procedure got, on the test's thread

// Records each message before the default handling. On WM_DESTROY it posts a quit with code 7,
// which the loop test reads back as WM_QUIT's wParam.
LRESULT CALLBACK Recording(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    g_seen.push_back(message);
    if (message == WM_DESTROY) PostQuitMessage(7);
    return DefWindowProcW(hwnd, message, w, l);
}

// cbSize is set to the exact structure size, since a shorter one is refused. Returns 0 on failure,
// as when the name is already registered in any letter case.
ATOM Register(const wchar_t* name, WNDPROC procedure = Recording) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(WNDCLASSEXW);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = name;
    return RegisterClassExW(&wc);
}

// Class names are compared without case: "CLASSES-A" collides with "classes-a", and unregistering
// "Classes-A" frees the name so that it registers again.
TEST(WindowClasses, SizeMustMatchAndNamesAreUniqueWhateverTheirCase) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(WNDCLASSEXW) - 4;
    wc.lpfnWndProc = Recording;
    wc.lpszClassName = L"sized";
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_NE(Register(L"classes-a"), 0);
    EXPECT_EQ(Register(L"CLASSES-A"), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    EXPECT_TRUE(UnregisterClassW(L"Classes-A", nullptr));
    EXPECT_NE(Register(L"classes-a"), 0);
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}

// The expected frame is 8 on each side and 31 on top (8 of border and 23 of caption). With a menu,
// a 50-high client grows by 8+8+23+20, to 109.
TEST(Windows, AdjustedSizeOfAnOverlappedWindow) {
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE));
    EXPECT_EQ(r.left, -8);
    EXPECT_EQ(r.top, -31);
    EXPECT_EQ(r.right, 8);
    EXPECT_EQ(r.bottom, 8);
    RECT with_menu{0, 0, 100, 50};
    AdjustWindowRectEx(&with_menu, WS_OVERLAPPEDWINDOW, TRUE, 0);
    EXPECT_EQ(with_menu.bottom - with_menu.top, 50 + 8 + 8 + 23 + 20);
}

TEST(Windows, CreatedHiddenFoundByClassAndTitleAndClosedThroughTheLoop) {
    ASSERT_NE(Register(L"loop-class"), 0);
    g_seen.clear();
    // Without WS_VISIBLE the window stays hidden. WM_NCCREATE and WM_CREATE are sent to the
    // procedure during the call itself, so g_seen already holds them when it returns.
    HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, L"loop-class", L"loop title", WS_OVERLAPPEDWINDOW, 0, 0,
                                16, 39, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_TRUE(UpdateWindow(hwnd));  // hidden: nothing to paint
    // Only the two creation messages are recorded, so no WM_PAINT was sent.
    EXPECT_EQ(g_seen.size(), 2u);
    // ShowWindow returns the earlier visibility, which is FALSE for a window created hidden.
    EXPECT_FALSE(ShowWindow(hwnd, SW_HIDE));
    EXPECT_EQ(FindWindowW(L"loop-class", L"loop title"), hwnd);
    EXPECT_EQ(FindWindowW(L"LOOP-CLASS", nullptr), hwnd);
    EXPECT_EQ(FindWindowW(L"loop-class", L"other"), nullptr);
    // A 5-character buffer holds 4 characters and the terminator, so "loop title" comes back cut
    // to "loop" and the call returns 4.
    wchar_t title[5];
    EXPECT_EQ(GetWindowTextW(hwnd, title, 5), 4);
    EXPECT_STREQ(title, L"loop");

    // A WM_CLOSE from another thread: the default handling destroys the window, whose
    // procedure posts WM_QUIT.
    std::thread closer([hwnd] { PostMessageW(hwnd, WM_CLOSE, 0, 0); });
    MSG msg{};
    int got = 0;
    // GetMessageW returns 0 for WM_QUIT, which ends the loop, and -1 on error, which also ends it
    // and then fails the check on got.
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The post may land before or during the loop; either way the queue keeps the message until it
    // is read.
    closer.join();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(FindWindowW(L"loop-class", nullptr), nullptr);
    // Posting to a destroyed window fails.
    EXPECT_FALSE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
}

// The desktop's first child is the newest top-level window. Windows created hidden and never
// activated leave no foreground window.
TEST(Windows, DesktopChildrenAreTheTopLevelWindowsNewestFirst) {
    ASSERT_NE(Register(L"z-class"), 0);
    HWND first = CreateWindowExW(0, L"z-class", L"first", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HWND second = CreateWindowExW(0, L"z-class", L"second", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    std::vector<HWND> seen;
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) seen.push_back(w);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], second);
    EXPECT_EQ(seen[1], first);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    DestroyWindow(second);
    EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), first);
    DestroyWindow(first);
    MSG msg;
    // Drains what the destroyed windows left queued, since the next test expects this thread's
    // queue to start empty.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
}

TEST(MessageQueues, PeekFiltersAndLeavesOrRemoves) {
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 11, 0));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 15, 22, 0));
    // The filter takes WM_USER+15 from behind WM_USER+1. PM_NOREMOVE leaves it queued, so the
    // PM_REMOVE that follows gets it again.
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 14, WM_USER + 15, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 22u);
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 14, WM_USER + 15, PM_REMOVE));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 14, WM_USER + 15, PM_REMOVE));
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    // Thread messages carry no window.
    EXPECT_EQ(msg.hwnd, nullptr);
    // WM_QUIT waits behind what is queued and comes once.
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 0, 0);
    PostQuitMessage(3);
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

// own_id is written by the receiving thread while the test runs. got is read only after the thread
// has ended.
struct Receiver {
    std::atomic<DWORD> own_id{0};
    std::atomic<bool> queue_made{false};
    std::vector<UINT> got;
};

unsigned __stdcall ReceiveUntilStop(void* arg) {
    auto* r = static_cast<Receiver*>(arg);
    r->own_id = GetCurrentThreadId();
    MSG msg;
    // A PM_NOREMOVE peek creates the thread's queue; until then, posts to this thread fail.
    PeekMessageW(&msg, nullptr, WM_USER + 14, WM_USER + 15, PM_NOREMOVE);
    r->queue_made = true;
    // Only WM_USER+14 and WM_USER+15 pass the filter, and the loop stops once WM_USER+15 arrives.
    while (GetMessageW(&msg, nullptr, WM_USER + 14, WM_USER + 15) > 0) {
        r->got.push_back(msg.message);
        if (msg.message == WM_USER + 15) break;
    }
    return 0;
}

TEST(ThreadMessages, ReachTheThreadByTheIdItWasStartedWith) {
    Receiver r;
    unsigned id = 0;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ReceiveUntilStop, &r, 0, &id));
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(id, 0u);
    ASSERT_NE(id, GetCurrentThreadId());
    // Until the thread has a queue, posting fails; the sender tries again.
    while (!PostThreadMessageW(id, WM_USER + 14, 0, 0)) {
        // While the receiver has no queue yet, the post fails with ERROR_INVALID_THREAD_ID.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
        Sleep(1);
    }
    PostThreadMessageW(id, WM_USER + 1, 0, 0);  // outside the thread's filter: stays queued
    ASSERT_TRUE(PostThreadMessageW(id, WM_USER + 15, 0, 0));
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(r.own_id.load(), id);
    EXPECT_EQ(r.got, (std::vector<UINT>{WM_USER + 14, WM_USER + 15}));
    // An ended thread's queue is gone.
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER + 15, 0, 0));
}

TEST(ThreadMessages, IdsAreUniqueAndStable) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    DWORD other = 0;
    // Joining before the read makes the thread's write to other visible here.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_NE(other, 0u);
    // The test expects thread ids that are multiples of 4.
    EXPECT_EQ(mine % 4, 0u);
}

TEST(WsprintfW, WideAndNarrowStringsHexAndUnsigned) {
    wchar_t buffer[1024];
    // The return value is the count of characters written, without the terminator: 7 for "hr = 0x"
    // plus 8 hex digits gives 15. %x prints lowercase.
    EXPECT_EQ(wsprintfW(buffer, L"hr = 0x%08x", 0x8000FFFFu), 15);
    EXPECT_STREQ(buffer, L"hr = 0x8000ffff");
    // In the wide call, %s takes a wide string, %hs a narrow one, %c a wide character, and %%
    // gives a literal percent.
    wsprintfW(buffer, L"type %u - %s/%hs %c%%", 8u, L"wide", "narrow", L'x');
    EXPECT_STREQ(buffer, L"type 8 - wide/narrow x%");
}

}  // namespace
