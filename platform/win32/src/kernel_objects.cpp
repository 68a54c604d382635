/*
 * Keeps the table of open handles, the per-thread last error and thread ids, and gives threads,
 * events and waitable timers that the wait calls can block on. A handle is the KernelObject
 * pointer itself, and it is valid only while it is in the handle set: AcquireObject checks the set
 * and adds a reference under one mutex, and CloseHandle takes the entry out and drops the handle's
 * reference. Every object state that a wait looks at is guarded by WaitMutex(). Calls that signal
 * an object change that state under WaitMutex() and then wake every waiter through
 * WaitCondition(). WaitForMultipleObjects checks Signaled and Consume under that mutex and sleeps
 * until the deadline, the earliest NextChange or a wake-up.
 */
#include "kernel_objects.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "vemo/machine.h"

namespace vemo::win32 {

namespace {

// Guards the handle set, so that a lookup and its AddRef cannot interleave with a CloseHandle that
// would free the object.
std::mutex g_handles_mutex;
// Plain statics, not leaked heap objects: the layer also lives inside the driver library,
// whose statics go away when SteamVR unloads it.
std::unordered_set<KernelObject*>& Handles() {
    static std::unordered_set<KernelObject*> handles;
    return handles;
}

// One per thread, so an error set by one thread's failing call never shows in another thread's
// GetLastError.
thread_local DWORD t_last_error = 0;

// Thread ids as Windows hands them out: small non-zero multiples of 4, unique in the process,
// the same from _beginthreadex/CreateThread as from GetCurrentThreadId inside the thread, so
// that a thread message posted to the id reaches the thread.
std::atomic<DWORD> g_next_thread_id{4};
// Zero until ThreadMain sets it from the object's id, or until the first GetCurrentThreadId for
// threads the layer did not start.
thread_local DWORD t_thread_id = 0;
// Each call yields the next multiple of 4 (4, 8, 12, ...), never 0, for as long as the counter
// does not wrap.
DWORD NewThreadId() { return g_next_thread_id.fetch_add(4); }

}  // namespace

// Guards a thread's finished flag and exit code, event state, timer fields, and the scan-and-sleep
// loop of every wait.
std::mutex& WaitMutex() {
    static std::mutex m;
    return m;
}

// Never destroyed: a thread whose handle was closed may still signal it while the process
// exits. It lives in static storage, not on the heap, so it goes with an unloaded library.
std::condition_variable& WaitCondition() {
    alignas(std::condition_variable) static unsigned char storage[sizeof(std::condition_variable)];
    // The placement new runs once, and no destructor is ever registered for the storage.
    static std::condition_variable* cv = new (storage) std::condition_variable;
    return *cv;
}

// The handle owns the reference the object was created with (StartThread's failure path drops it
// along with the thread's). CloseHandle gives it back.
HANDLE MakeHandle(KernelObject* object) {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    Handles().insert(object);
    return object;
}

// Null for any pointer not in the set, closed handles included; on success the caller owns one
// reference and must Release it.
KernelObject* AcquireObject(HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    auto* object = static_cast<KernelObject*>(handle);
    if (!Handles().count(object)) return nullptr;
    object->AddRef();
    return object;
}

namespace {

// --- threads ------------------------------------------------------------------

class ThreadObject : public KernelObject {
public:
    DWORD (*start)(void*) = nullptr;
    void* parameter = nullptr;
    DWORD id = 0;
    pthread_t thread{};
    // Holds STILL_ACTIVE until start returns; it is written under WaitMutex() together with
    // finished.
    DWORD exit_code = STILL_ACTIVE;
    bool finished = false;  // guarded by WaitMutex()

    bool Waitable() const override { return true; }
    bool Signaled(Clock::time_point) const override { return finished; }

    // A wait that saw the thread finish also reaps it, so that once a wait returns no
    // code of the thread runs any more (the thread may belong to a library about to be
    // unloaded).
    void AfterWait() override {
        // reap_mutex_ makes join and detach exclusive, so the thread is reaped at most once even
        // when several waits see it finish.
        std::lock_guard<std::mutex> lock(reap_mutex_);
        if (!joined_ && !detached_) {
            pthread_join(thread, nullptr);
            joined_ = true;
        }
    }
    // With no handle left, no wait can join the thread, so it is detached and frees its own
    // resources when it ends.
    void OnHandleClosed() override {
        std::lock_guard<std::mutex> lock(reap_mutex_);
        if (!joined_ && !detached_) {
            pthread_detach(thread);
            detached_ = true;
        }
    }

private:
    std::mutex reap_mutex_;
    bool joined_ = false;
    bool detached_ = false;
};

void* ThreadMain(void* arg) {
    auto* object = static_cast<ThreadObject*>(arg);
    // The id is set before start runs, so GetCurrentThreadId inside the thread equals the id given
    // to the creator.
    t_thread_id = object->id;
    const DWORD code = object->start(object->parameter);
    {
        // The exit code and finished change together, so a waiter that sees finished also reads
        // the final code.
        std::lock_guard<std::mutex> lock(WaitMutex());
        object->exit_code = code;
        object->finished = true;
    }
    WaitCondition().notify_all();
    // Drops the running thread's reference; after this the object may already be freed, so nothing
    // touches it afterwards.
    object->Release();
    return nullptr;
}

// The object carries two references, the handle's and the running thread's. The thread's is taken
// before pthread_create, so a thread that ends at once cannot free the object under its creator.
HANDLE StartThread(DWORD (*start)(void*), void* parameter, LPDWORD thread_id) {
    auto* object = new ThreadObject;
    object->start = start;
    object->parameter = parameter;
    object->id = NewThreadId();
    object->AddRef();  // the running thread's reference
    HANDLE handle = MakeHandle(object);
    if (pthread_create(&object->thread, nullptr, ThreadMain, object) != 0) {
        {
            // The entry is erased directly, not through CloseHandle, so no pthread_detach is
            // attempted on a thread that never started.
            std::lock_guard<std::mutex> lock(g_handles_mutex);
            Handles().erase(object);
        }
        object->Release();
        object->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (thread_id) *thread_id = object->id;
    return handle;
}

// --- events -------------------------------------------------------------------

class EventObject : public KernelObject {
public:
    // A manual-reset event stays signaled through any number of waits until ResetEvent; an
    // auto-reset one is cleared by the one wait that consumes it.
    bool manual_reset = false;
    bool state = false;  // guarded by WaitMutex()

    bool Waitable() const override { return true; }
    bool Signaled(Clock::time_point) const override { return state; }
    void Consume(Clock::time_point) override {
        if (!manual_reset) state = false;
    }
};

// --- waitable timers ------------------------------------------------------------

class TimerObject : public KernelObject {
public:
    bool manual_reset = false;
    bool active = false;
    bool state = false;
    // due is the absolute time of the next expiry; a period of zero makes the timer fire once.
    Clock::time_point due{};
    Clock::duration period{};

    // Moves an expiry that has passed into state. For example, with due 100 ms, period 30 ms and
    // now 170 ms, behind is 70 / 30 = 2, so due becomes 100 + 90 = 190 ms and the timer is
    // signaled once.
    void Update(Clock::time_point now) {
        if (!active || now < due) return;
        state = true;
        if (period.count() > 0) {
            // A periodic timer fires once for the missed periods, as Windows coalesces them.
            const auto behind = (now - due) / period;
            due += period * (behind + 1);
        } else {
            active = false;
        }
    }
    bool Waitable() const override { return true; }
    bool Signaled(Clock::time_point now) const override {
        // Also true for an expiry that Update has not yet recorded, since this const check cannot
        // change state.
        return state || (active && now >= due);
    }
    void Consume(Clock::time_point now) override {
        Update(now);
        if (!manual_reset) state = false;
    }
    // Tells the wait loop when to wake by itself, since nothing notifies the condition when a due
    // time passes.
    Clock::time_point NextChange() const override {
        return active ? due : Clock::time_point::max();
    }
};

template <typename T>
T* As(KernelObject* object) {
    // Null when the handle is of another kind; callers report that as ERROR_INVALID_HANDLE.
    return dynamic_cast<T*>(object);
}

// Holds references to the objects of a wait for its duration.
struct Acquired {
    // Entries may be null when a handle was not found. The destructor releases whatever was taken
    // on every return path, the early WAIT_FAILED ones included.
    std::vector<KernelObject*> objects;
    ~Acquired() {
        for (auto* o : objects) {
            if (o) o->Release();
        }
    }
};

}  // namespace

}  // namespace vemo::win32

using namespace vemo::win32;

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

BOOL CloseHandle(HANDLE handle) {
    KernelObject* object = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_handles_mutex);
        auto* candidate = static_cast<KernelObject*>(handle);
        // Only the first close finds the entry; a second close of the same handle fails with
        // ERROR_INVALID_HANDLE.
        if (Handles().erase(candidate)) object = candidate;
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // OnHandleClosed runs before the handle's reference is dropped. The object may outlive this
    // while a running thread or a wait still holds references.
    object->OnHandleClosed();
    object->Release();
    return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD, LPDWORD thread_id) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return StartThread(start, parameter, thread_id);
}

namespace {
// Adapts an _beginthreadex start routine, which returns unsigned, to the DWORD routine that
// StartThread runs.
struct BeginThreadArgs {
    unsigned (*start)(void*);
    void* arg;
};
DWORD BeginThreadTrampoline(void* p) {
    // The arguments are copied and their block freed before start runs, so the block is freed even
    // if start never returns.
    BeginThreadArgs args = *static_cast<BeginThreadArgs*>(p);
    delete static_cast<BeginThreadArgs*>(p);
    return args.start(args.arg);
}
}  // namespace

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start_address)(void*), void* arglist, unsigned,
                         unsigned* thrdaddr) {
    if (!start_address) {
        errno = EINVAL;
        return 0;
    }
    auto* args = new BeginThreadArgs{start_address, arglist};
    DWORD id = 0;
    HANDLE handle = StartThread(BeginThreadTrampoline, args, &id);
    if (!handle) {
        // StartThread failed, so the trampoline never ran and never freed the arguments.
        delete args;
        return 0;
    }
    if (thrdaddr) *thrdaddr = id;
    return reinterpret_cast<uintptr_t>(handle);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
    KernelObject* object = AcquireObject(handle);
    auto* thread = object ? As<ThreadObject>(object) : nullptr;
    // A null exit_code is reported as ERROR_INVALID_HANDLE as well; the reference is released on
    // this path too.
    if (!thread || !exit_code) {
        if (object) object->Release();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(WaitMutex());
        *exit_code = thread->exit_code;
    }
    object->Release();
    return TRUE;
}

DWORD GetCurrentThreadId() {
    // Threads the layer did not start (the main thread, std::threads) get theirs on first ask.
    if (t_thread_id == 0) t_thread_id = NewThreadId();
    return t_thread_id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void Sleep(DWORD milliseconds) {
    if (milliseconds == INFINITE) {
        // pause returns after each handled signal, so the loop keeps the thread asleep for good.
        for (;;) pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR) {
    // Names are not shared between processes here; each event is private to its creator.
    auto* event = new EventObject;
    event->manual_reset = manual_reset != FALSE;
    // The name is ignored, so two creates with the same name give two separate events.
    event->state = initial_state != FALSE;
    SetLastError(ERROR_SUCCESS);
    return MakeHandle(event);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR) {
    return CreateEventW(attributes, manual_reset, initial_state, nullptr);
}

namespace {
// Only setting the event can end a wait, so only setting it wakes the waiters.
BOOL SetEventState(HANDLE handle, bool state) {
    KernelObject* object = AcquireObject(handle);
    auto* event = object ? As<EventObject>(object) : nullptr;
    if (!event) {
        if (object) object->Release();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(WaitMutex());
        event->state = state;
    }
    if (state) WaitCondition().notify_all();
    object->Release();
    return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, LPCWSTR) {
    auto* timer = new TimerObject;
    timer->manual_reset = manual_reset != FALSE;
    return MakeHandle(timer);
}

BOOL SetWaitableTimer(HANDLE handle, const LARGE_INTEGER* due_time, LONG period_ms,
                      PTIMERAPCROUTINE completion, LPVOID, BOOL) {
    KernelObject* object = AcquireObject(handle);
    auto* timer = object ? As<TimerObject>(object) : nullptr;
    // Only relative due times are taken: QuadPart must be zero or negative. A positive (absolute)
    // time, a completion routine or a negative period is ERROR_INVALID_PARAMETER.
    if (!timer || !due_time || completion || period_ms < 0 || due_time->QuadPart > 0) {
        // Completion routines and absolute due times are not used by the suite.
        if (object) object->Release();
        SetLastError(timer ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(WaitMutex());
        // Re-arming clears any earlier expiry, so a wait sees only the new one.
        timer->state = false;
        timer->active = true;
        // QuadPart counts 100 ns units, negated for a relative time; for example, -5,000,000 gives
        // a due time 500 ms from now.
        timer->due = Clock::now() + std::chrono::nanoseconds(-due_time->QuadPart * 100);
        timer->period = std::chrono::milliseconds(period_ms);
    }
    // Waiters are woken so that they recompute their wake time from the new due time.
    WaitCondition().notify_all();
    object->Release();
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE handle) {
    KernelObject* object = AcquireObject(handle);
    auto* timer = object ? As<TimerObject>(object) : nullptr;
    if (!timer) {
        if (object) object->Release();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(WaitMutex());
        // An expiry no wait has looked at yet still signalled the timer: the cancel keeps it.
        timer->Update(Clock::now());
        timer->active = false;
    }
    object->Release();
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds) {
    // Between one and MAXIMUM_WAIT_OBJECTS handles are taken. Any bad handle fails the whole call,
    // and the references already taken are released by Acquired.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Acquired acquired;
    for (DWORD i = 0; i < count; ++i) {
        KernelObject* object = AcquireObject(handles[i]);
        acquired.objects.push_back(object);
        if (!object || !object->Waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (!object->Synchronizable()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return WAIT_FAILED;
        }
    }
    // One object with a descriptor of its own (a process): the system tells when it ends.
    if (count == 1 && acquired.objects[0]->WaitFd() >= 0) {
        pollfd ended{acquired.objects[0]->WaitFd(), POLLIN, 0};
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            int timeout = -1;
            if (milliseconds != INFINITE) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                // The time left is clamped to the int range of poll, and to 0 once it has run out.
                timeout = left > 0 ? static_cast<int>(std::min<long long>(left, INT32_MAX)) : 0;
            }
            const int n = poll(&ended, 1, timeout);
            if (n > 0) return WAIT_OBJECT_0;
            if (n == 0) return WAIT_TIMEOUT;
            // After an interrupted poll the loop recomputes the time left and polls again.
            if (errno != EINTR) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
        }
    }
    const auto deadline = milliseconds == INFINITE
                              ? Clock::time_point::max()
                              : Clock::now() + std::chrono::milliseconds(milliseconds);
    DWORD result = WAIT_TIMEOUT;
    {
        std::unique_lock<std::mutex> lock(WaitMutex());
        for (;;) {
            const auto now = Clock::now();
            if (wait_all) {
                bool all = true;
                // Nothing is consumed until every object is signaled at the same instant, so one
                // auto-reset object is never taken alone.
                for (auto* o : acquired.objects) all = all && o->Signaled(now);
                if (all) {
                    result = WAIT_OBJECT_0;
                    for (DWORD i = 0; i < count; ++i) {
                        acquired.objects[i]->Consume(now);
                        // The result names the first abandoned object; the rest are still
                        // consumed.
                        if (acquired.objects[i]->TakeAbandoned() && result == WAIT_OBJECT_0) {
                            result = WAIT_ABANDONED_0 + i;
                        }
                    }
                    break;
                }
            } else {
                bool done = false;
                // The lowest signaled index wins, and only that object is consumed.
                for (DWORD i = 0; i < count; ++i) {
                    if (acquired.objects[i]->Signaled(now)) {
                        acquired.objects[i]->Consume(now);
                        result = acquired.objects[i]->TakeAbandoned() ? WAIT_ABANDONED_0 + i
                                                                      : WAIT_OBJECT_0 + i;
                        done = true;
                        break;
                    }
                }
                if (done) break;
            }
            // EndWait runs on every object after each pass that finds no result.
            for (auto* o : acquired.objects) o->EndWait();
            // The check comes after a full pass, so a zero timeout still looks at the objects
            // once.
            if (now >= deadline) break;
            auto wake = deadline;
            // The sleep lasts until the deadline or the earliest timer expiry; with neither, only
            // a notify ends it.
            for (auto* o : acquired.objects) wake = std::min(wake, o->NextChange());
            if (wake == Clock::time_point::max()) {
                WaitCondition().wait(lock);
            } else {
                WaitCondition().wait_until(lock, wake);
            }
        }
    }
    if (result != WAIT_TIMEOUT) {
        if (wait_all) {
            for (auto* o : acquired.objects) o->AfterWait();
        } else {
            // Recovers the index from either form of result: WAIT_OBJECT_0 + 2 and
            // WAIT_ABANDONED_0 + 2 both give 2.
            acquired.objects[(result - WAIT_OBJECT_0) % WAIT_ABANDONED_0]->AfterWait();
        }
    }
    return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

// The section holds a heap-allocated recursive_mutex, so the owning thread may enter again.
// DeleteCriticalSection frees it and nulls the pointer.
void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    // Critical sections are recursive for their owning thread.
    section->impl = new std::recursive_mutex;
}
void EnterCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->impl)->lock();
}
void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->impl)->unlock();
}
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete static_cast<std::recursive_mutex*>(section->impl);
    section->impl = nullptr;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    // Counts 100 ns units of Clock since its epoch, matching the frequency of 10,000,000 below.
    count->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          Clock::now().time_since_epoch())
                          .count() /
                      100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = 10000000;  // 100-ns ticks, as current Windows reports
    return TRUE;
}

ULONGLONG GetTickCount64() {
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
}
// Truncated to 32 bits, so the value wraps after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

namespace {
// Serialises appends, so that lines from different threads are not interleaved in debugger.txt.
std::mutex g_debug_mutex;
}

// Debugger output goes to the machine's debugger.txt (UTF-8), one write per call.
void OutputDebugStringW(LPCWSTR text) {
    if (!text) return;
    const std::string root = vemo::machine::Root();
    // Without a machine root the text is dropped.
    if (root.empty()) return;
    std::lock_guard<std::mutex> lock(g_debug_mutex);
    std::ofstream out(root + "/debugger.txt", std::ios::app | std::ios::binary);
    out << vemo::machine::Utf8FromWide(text);
}

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    // The -1 length makes n count the terminating null, so the converted text ends in one and
    // c_str sees it whole.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    OutputDebugStringW(wide.c_str());
}
