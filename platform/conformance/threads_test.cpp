// Threads, events, waitable timers, waits, critical sections and thread messages, as Windows
// answers them.
#include <windows.h>
#include <process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long Ms(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::atomic<int> g_counter{0};

unsigned __stdcall CountAndReturn(void* arg) {
    Sleep(20);
    g_counter.fetch_add(1);
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
}

DWORD WINAPI WaitOnEvent(LPVOID event) {
    return WaitForSingleObject(static_cast<HANDLE>(event), 2000) == WAIT_OBJECT_0 ? 7 : 9;
}

TEST(Threads, WaitReturnsAfterTheThreadEndedWithItsExitCode) {
    g_counter = 0;
    HANDLE thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, CountAndReturn, reinterpret_cast<void*>(42), 0, nullptr));
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(g_counter.load(), 1);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // A finished thread stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_FALSE(CloseHandle(thread));
}

TEST(Threads, ClosingARunningThreadsHandleLetsItRun) {
    g_counter = 0;
    HANDLE thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, CountAndReturn, nullptr, 0, nullptr));
    EXPECT_TRUE(CloseHandle(thread));
    for (int i = 0; i < 200 && g_counter.load() == 0; ++i) Sleep(5);
    EXPECT_EQ(g_counter.load(), 1);
}

TEST(Events, ManualAndAutoResetAcrossThreads) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, WaitOnEvent, event, 0, nullptr);
    Sleep(20);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 7u);
    // The waiter consumed the auto-reset event.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(thread);
    CloseHandle(event);

    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    CloseHandle(manual);
}

TEST(Waits, FirstSignalledObjectWinsAndBadHandlesFail) {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE other = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE both[2] = {stop, other};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(stop);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    CloseHandle(other);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    CloseHandle(stop);
}

// A periodic timer expires once per period, each expiry signalling it again after a wait took
// the last signal. The checks are bounds that no lateness of the waiting thread can cross: each
// signal taken needs an expiry of its own (expiries missed meanwhile make one signal), and the
// n-th expiry is due n periods after the timer was set. Windows may count a relative due time
// from its clock's last tick, so the first expiry may come up to a tick (15.6 ms) early.
TEST(Timers, PeriodicTimerFiresAtItsPeriod) {
    constexpr LONG kPeriodMs = 10;
    constexpr int kSignals = 10;
    constexpr long kTickMs = 16;
    HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    ASSERT_NE(timer, nullptr);
    LARGE_INTEGER due{};
    due.QuadPart = -10000LL * kPeriodMs;  // one period, relative
    const auto start = Clock::now();
    ASSERT_TRUE(SetWaitableTimer(timer, &due, kPeriodMs, nullptr, nullptr, FALSE));
    for (int i = 0; i < kSignals; ++i) ASSERT_EQ(WaitForSingleObject(timer, 10000), WAIT_OBJECT_0) << i;
    EXPECT_GE(Ms(Clock::now() - start), kSignals * kPeriodMs - kTickMs);
    // Once cancelled it expires no more: what it may have been signalled with before the cancel
    // is taken, and no later signal comes.
    EXPECT_TRUE(CancelWaitableTimer(timer));
    WaitForSingleObject(timer, 0);
    EXPECT_EQ(WaitForSingleObject(timer, 5 * kPeriodMs), WAIT_TIMEOUT);
    CloseHandle(timer);
}

// A wait takes the signal of an auto-reset timer and leaves a manual-reset timer signalled.
// The period (a minute) is far longer than the checks take, so no expiry falls between them.
TEST(Timers, AWaitTakesTheSignalOfAnAutoResetTimerOnly) {
    for (const BOOL manual_reset : {FALSE, TRUE}) {
        SCOPED_TRACE(manual_reset ? "manual reset" : "auto reset");
        HANDLE timer = CreateWaitableTimerW(nullptr, manual_reset, nullptr);
        ASSERT_NE(timer, nullptr);
        LARGE_INTEGER due{};
        due.QuadPart = -10000LL * 5;  // 5 ms, relative
        ASSERT_TRUE(SetWaitableTimer(timer, &due, 60000, nullptr, nullptr, FALSE));
        ASSERT_EQ(WaitForSingleObject(timer, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(timer, 0), manual_reset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(CancelWaitableTimer(timer));
        CloseHandle(timer);
    }
}

// CancelWaitableTimer stops a timer's expiries and leaves its signalled state as it is: a timer
// that expired before the cancel stays signalled, also when no wait looked at it in between. A
// second timer, set to expire well after the first, tells when the first has expired.
TEST(Timers, CancellingKeepsTheSignalOfAnExpiryBeforeIt) {
    for (const BOOL manual_reset : {FALSE, TRUE}) {
        for (const LONG period_ms : {0L, 5L}) {
            SCOPED_TRACE(std::string(manual_reset ? "manual reset" : "auto reset") + ", period " +
                         std::to_string(period_ms));
            HANDLE timer = CreateWaitableTimerW(nullptr, manual_reset, nullptr);
            HANDLE later = CreateWaitableTimerW(nullptr, TRUE, nullptr);
            ASSERT_NE(timer, nullptr);
            ASSERT_NE(later, nullptr);
            LARGE_INTEGER due{};
            due.QuadPart = -10000LL * 5;  // 5 ms, relative
            ASSERT_TRUE(SetWaitableTimer(timer, &due, period_ms, nullptr, nullptr, FALSE));
            due.QuadPart = -10000LL * 50;
            ASSERT_TRUE(SetWaitableTimer(later, &due, 0, nullptr, nullptr, FALSE));
            ASSERT_EQ(WaitForSingleObject(later, 10000), WAIT_OBJECT_0);
            EXPECT_TRUE(CancelWaitableTimer(timer));
            EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0) << "the cancel dropped the timer's signal";
            // Then a wait takes it from an auto-reset timer, and none comes again.
            EXPECT_EQ(WaitForSingleObject(timer, manual_reset ? 0 : 30), manual_reset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
            CloseHandle(later);
            CloseHandle(timer);
        }
    }
}

struct QueueLater {
    HANDLE make_queue;  // the thread makes its message queue once this is set
    HANDLE queue_made;
    UINT found = 0;  // what the new queue held (0: nothing)
    UINT taken = 0;  // what the thread then waited for
};

DWORD WINAPI MakeQueueWhenTold(LPVOID parameter) {
    auto* later = static_cast<QueueLater*>(parameter);
    WaitForSingleObject(later->make_queue, INFINITE);
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) later->found = msg.message;
    SetEvent(later->queue_made);
    if (GetMessageW(&msg, nullptr, 0, 0) > 0) later->taken = msg.message;
    return 0;
}

// A thread has no message queue until it calls one of the message functions: a thread message
// posted to it before then fails with ERROR_INVALID_THREAD_ID and is not kept for the queue it
// makes later. So a thread that is to take thread messages makes its queue before anyone posts.
TEST(ThreadMessages, AThreadWithoutAQueueRefusesThemAndKeepsNone) {
    QueueLater later{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, MakeQueueWhenTold, &later, 0, &id);
    ASSERT_NE(thread, nullptr);
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER + 15, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    SetEvent(later.make_queue);
    ASSERT_EQ(WaitForSingleObject(later.queue_made, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(later.found, 0u) << "the refused message was kept";
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 14, 0, 0));
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(later.taken, static_cast<UINT>(WM_USER + 14));
    // An ended thread takes none either.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER + 15, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    for (HANDLE h : {thread, later.make_queue, later.queue_made}) CloseHandle(h);
}

// Threads name themselves through the entry newer Windows versions have, looked up in the
// system's own module rather than imported.
TEST(Threads, NameThemselvesThroughTheSystemModulesOptionalEntry) {
    HMODULE kernel32 = GetModuleHandleW(L"KERNEL32.DLL");
    ASSERT_NE(kernel32, nullptr);
    EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), kernel32);
    EXPECT_EQ(GetModuleHandleW(L"nosuch.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(kernel32, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, LPCWSTR);
    auto set = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetThreadDescription")));
    ASSERT_NE(set, nullptr);
    // A success HRESULT: S_OK on Windows, which wine gives with the NT facility bit.
    std::thread named([&] { EXPECT_GE(set(GetCurrentThread(), L"a thread with a long name"), 0); });
    named.join();
    EXPECT_TRUE(FreeLibrary(kernel32));  // the system's module stays loaded
    EXPECT_NE(GetProcAddress(kernel32, "SetThreadDescription"), nullptr);
}

struct SectionUse {
    CRITICAL_SECTION* section;
    HANDLE entered_twice;  // the owner holds it twice
    HANDLE leave_once;
    HANDLE leave_again;
    HANDLE other_entered;
};

DWORD WINAPI EnterTwice(LPVOID parameter) {
    auto* use = static_cast<SectionUse*>(parameter);
    EnterCriticalSection(use->section);
    EnterCriticalSection(use->section);
    SetEvent(use->entered_twice);
    WaitForSingleObject(use->leave_once, INFINITE);
    LeaveCriticalSection(use->section);
    WaitForSingleObject(use->leave_again, INFINITE);
    LeaveCriticalSection(use->section);
    return 0;
}

DWORD WINAPI EnterOnce(LPVOID parameter) {
    auto* use = static_cast<SectionUse*>(parameter);
    EnterCriticalSection(use->section);
    SetEvent(use->other_entered);
    LeaveCriticalSection(use->section);
    return 0;
}

// The owner may enter again; every other thread waits until the owner has left as often as
// it entered. The owner runs in a thread of its own, so that a section that is not recursive
// fails the test instead of hanging it.
TEST(CriticalSections, AreRecursiveForTheirOwnerAndKeepOthersOut) {
    auto* section = new CRITICAL_SECTION;  // left behind if a thread stays stuck in it
    InitializeCriticalSection(section);
    SectionUse use{section, CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr),
                   CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE owner = CreateThread(nullptr, 0, EnterTwice, &use, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(use.entered_twice, 10000), WAIT_OBJECT_0) << "a second entry by the owner blocked";

    HANDLE other = CreateThread(nullptr, 0, EnterOnce, &use, 0, nullptr);
    // Kept out while the owner holds it, even once left of twice entered.
    EXPECT_EQ(WaitForSingleObject(use.other_entered, 100), WAIT_TIMEOUT);
    SetEvent(use.leave_once);
    EXPECT_EQ(WaitForSingleObject(use.other_entered, 100), WAIT_TIMEOUT);
    SetEvent(use.leave_again);
    EXPECT_EQ(WaitForSingleObject(use.other_entered, 10000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(owner, 10000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(other, 10000), WAIT_OBJECT_0);
    for (HANDLE h : {owner, other, use.entered_twice, use.leave_once, use.leave_again, use.other_entered}) CloseHandle(h);
    DeleteCriticalSection(section);
    delete section;
}

}  // namespace
