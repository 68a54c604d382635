// Kernel objects behind HANDLEs: threads, events, waitable timers, mutexes, snapshots, processes.
//
// Every wait and every signal goes through one process-wide mutex and condition
// variable. The suite waits on a handful of objects at a time, so the simple scheme is
// cheap and keeps WaitForMultipleObjects exact across object kinds.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vemo::win32 {

using Clock = std::chrono::steady_clock;

class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    void AddRef() { refs_.fetch_add(1); }
    void Release() {
        if (refs_.fetch_sub(1) == 1) delete this;
    }
    // Called when the last handle to the object is closed.
    virtual void OnHandleClosed() {}

    // Waitable objects, called with WaitMutex() held.
    virtual bool Waitable() const { return false; }
    // False when the handle lacks the right to be waited on (SYNCHRONIZE).
    virtual bool Synchronizable() const { return true; }
    // A descriptor that turns readable when the object is signalled, for a wait on it alone
    // (processes); -1 for objects that are signalled through WaitCondition().
    virtual int WaitFd() const { return -1; }
    virtual bool Signaled(Clock::time_point) const { return false; }
    virtual void Consume(Clock::time_point) {}
    // Earliest moment the object may become signalled without a notify (timers).
    virtual Clock::time_point NextChange() const { return Clock::time_point::max(); }
    // Called after a successful wait, with WaitMutex() released.
    virtual void AfterWait() {}
    // After Consume, with WaitMutex() held: true once when the object was an abandoned mutex.
    virtual bool TakeAbandoned() { return false; }
    // Called for every object of a wait as the wait ends, with WaitMutex() held: what
    // Signaled() prepared and no Consume() took is given back (a mutex of another process).
    virtual void EndWait() {}

private:
    std::atomic<int> refs_{1};
};

std::mutex& WaitMutex();
std::condition_variable& WaitCondition();

// Handles are the objects' addresses; these check that one is live.
HANDLE MakeHandle(KernelObject* object);
// Returns the object with an added reference, or null for a dead or foreign handle.
KernelObject* AcquireObject(HANDLE handle);

}  // namespace vemo::win32
