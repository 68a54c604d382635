// A C runtime stream held by the test: the stream's lock, which every write to it takes, is the
// test's until Release(), so that another thread that writes to it waits there. Lock and release
// on one thread (the lock is that thread's).
#pragma once

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace dual {

#ifdef _WIN32
// The C runtime's own stream lock, the one its fwrite takes, from the runtime's DLL. mingw's
// import library for msvcrt.dll carries a _lock_file of its own (for old versions of the DLL that
// lack it), which reaches into the DLL's private lock table and misses the lock of a runtime laid
// out otherwise (wine's): the DLL's export is asked for by name.
using StreamLock = void(__cdecl*)(FILE*);
inline StreamLock RuntimeStreamLock(const char* name) {
#ifdef _UCRT
    const wchar_t* runtime = L"ucrtbase.dll";
#else
    const wchar_t* runtime = L"msvcrt.dll";
#endif
    if (HMODULE module = GetModuleHandleW(runtime)) {
        if (FARPROC found = GetProcAddress(module, name)) return reinterpret_cast<StreamLock>(reinterpret_cast<void*>(found));
    }
    return name[1] == 'l' ? &_lock_file : &_unlock_file;
}
#endif

class HeldStream {
public:
    explicit HeldStream(FILE* stream) : stream_(stream) {
        if (!stream_) return;
#ifdef _WIN32
        RuntimeStreamLock("_lock_file")(stream_);
#else
        flockfile(stream_);
#endif
    }
    ~HeldStream() { Release(); }
    HeldStream(const HeldStream&) = delete;
    HeldStream& operator=(const HeldStream&) = delete;

    void Release() {
        if (!stream_) return;
#ifdef _WIN32
        RuntimeStreamLock("_unlock_file")(stream_);
#else
        funlockfile(stream_);
#endif
        stream_ = nullptr;
    }

private:
    FILE* stream_;
};

}  // namespace dual
