// What the layer's threads show on Linux; the Windows facts of threads, events, timers, waits
// and critical sections are in platform/conformance.
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

// A thread's name (SetThreadDescription) is what /proc, debuggers and profilers show, cut to
// the 15 bytes Linux keeps.
TEST(Threads, ANameIsWhatProcShowsCutTo15Bytes) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, LPCWSTR);
    auto set = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetThreadDescription")));
    ASSERT_NE(set, nullptr);
    std::string seen;
    std::thread named([&] {
        EXPECT_EQ(set(GetCurrentThread(), L"a thread with a long name"), 0);
        std::ifstream comm("/proc/self/task/" + std::to_string(gettid()) + "/comm");
        std::getline(comm, seen);
    });
    named.join();
    EXPECT_EQ(seen, "a thread with a");
}

}  // namespace
