// Mutexes as Windows documents them: ownership belongs to a thread and is counted; a named
// mutex is one object for every process of the session while a handle to it is open, and
// CreateMutexW tells with ERROR_ALREADY_EXISTS that it opened an existing one (its initial
// owner then not taken); a mutex whose owner ended without releasing it is abandoned, and
// the next wait gets WAIT_ABANDONED with the ownership. Windows API, GoogleTest and standard
// C++ only: the same file builds as a Windows program.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "wait_until.h"
#include "windows_temp_folder.h"

namespace {

// A name no other test (nor another run beside this one) uses.
std::wstring UniqueName(const wchar_t* prefix = L"Local\\") {
    static std::atomic<int> counter{0};
    return std::wstring(prefix) + L"vemo-mutex-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++);
}

// Runs the call on a thread of its own and gives its result.
template <typename Call>
auto OnOtherThread(Call call) {
    decltype(call()) result{};
    std::thread([&] { result = call(); }).join();
    return result;
}

TEST(Mutex, OwnershipIsTheThreadsAndCounted) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // again, by its owner
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 20); }), WAIT_TIMEOUT);
    EXPECT_EQ(OnOtherThread([&] {
                  SetLastError(0);
                  return ReleaseMutex(mutex) ? DWORD{0} : GetLastError();
              }),
              static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);  // once more
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(OnOtherThread([&] {
                  const DWORD wait = WaitForSingleObject(mutex, 0);
                  ReleaseMutex(mutex);
                  return wait;
              }),
              WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Mutex, AReleaseWakesAWaitingThread) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    std::atomic<bool> waiting{false};
    DWORD wait = WAIT_FAILED;
    std::thread other([&] {
        waiting = true;
        wait = WaitForSingleObject(mutex, 30000);
        ReleaseMutex(mutex);
    });
    ASSERT_TRUE(test_support::WaitUntil([&] { return waiting.load(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(ReleaseMutex(mutex));
    other.join();
    EXPECT_EQ(wait, WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST(NamedMutex, ASecondCreateOpensTheSameMutex) {
    const std::wstring name = UniqueName();
    HANDLE first = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Another thread asks for the initial ownership of the existing mutex: it is not given.
    struct Opened {
        HANDLE handle;
        DWORD error;
        DWORD wait;
        BOOL released;
    };
    const Opened second = OnOtherThread([&] {
        HANDLE handle = CreateMutexW(nullptr, TRUE, name.c_str());
        const DWORD error = GetLastError();
        const BOOL released = ReleaseMutex(handle);
        return Opened{handle, error, WaitForSingleObject(handle, 0), released};
    });
    ASSERT_NE(second.handle, nullptr);
    EXPECT_NE(second.handle, first);
    EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(second.released);
    EXPECT_EQ(second.wait, WAIT_TIMEOUT);  // the creator owns it through its own handle
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_EQ(OnOtherThread([&] {
                  const DWORD wait = WaitForSingleObject(second.handle, 0);
                  ReleaseMutex(second.handle);
                  return wait;
              }),
              WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second.handle));
}

TEST(NamedMutex, TheNameGoesWithTheLastHandle) {
    const std::wstring name = UniqueName();
    HANDLE a = CreateMutexW(nullptr, FALSE, name.c_str());
    HANDLE b = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(CloseHandle(a));
    HANDLE c = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));  // b still holds it
    EXPECT_TRUE(CloseHandle(b));
    EXPECT_TRUE(CloseHandle(c));
    HANDLE d = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(d);
}

TEST(NamedMutex, NamesAreCaseSensitiveAndLocalIsTheSessionsDefault) {
    const std::wstring base = UniqueName(L"");
    HANDLE plain = CreateMutexW(nullptr, FALSE, base.c_str());
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE local = CreateMutexW(nullptr, FALSE, (L"Local\\" + base).c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    std::wstring upper = base;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    HANDLE other = CreateMutexW(nullptr, FALSE, upper.c_str());
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(plain);
    CloseHandle(local);
    CloseHandle(other);
}

// The helper program of the cross-process tests, in a folder of its own.
class HelperProcess {
public:
    HelperProcess(const WindowsTempFolder& folder, const std::string& subfolder, const std::wstring& name)
        : folder_(folder), subfolder_(subfolder) {
        std::filesystem::create_directories(folder.File(subfolder));
        folder.Write(subfolder + "/mutex.txt", std::string(name.begin(), name.end()));
    }
    bool Start() {
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        const std::string where = folder_.File(subfolder_).string();
        if (!CreateProcessA(MUTEX_HOLDER_PATH, nullptr, nullptr, nullptr, FALSE, 0, nullptr, where.c_str(),
                            &startup, &info)) {
            return false;
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return true;
    }
    // What the helper reported in that file, once it is there ("" after the time-out).
    std::string Report(const std::string& file) const {
        const auto path = folder_.File(subfolder_ + "/" + file);
        if (!test_support::WaitUntil([&] { return std::filesystem::exists(path); }, std::chrono::seconds(30))) {
            return std::string();
        }
        return folder_.Read(subfolder_ + "/" + file);
    }

private:
    const WindowsTempFolder& folder_;
    std::string subfolder_;
};

TEST(NamedMutex, IsSharedWithAnotherProcessAndAbandonedWhenItsOwnerEnds) {
    WindowsTempFolder folder;
    const std::wstring name = UniqueName();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    HANDLE go = CreateMutexW(nullptr, TRUE, (name + L".go").c_str());
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(go, nullptr);
    HelperProcess helper(folder, "helper", name);
    ASSERT_TRUE(helper.Start());
    EXPECT_EQ(helper.Report("created.txt"), "existed");
    EXPECT_EQ(helper.Report("owned.txt"), "owned");
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);  // the other process owns it
    // The helper ends once it has the go mutex, still owning the first one.
    EXPECT_TRUE(ReleaseMutex(go));
    EXPECT_EQ(WaitForSingleObject(mutex, 30000), WAIT_ABANDONED);
    // The abandoned mutex is now this thread's, and a proper release makes it plain again.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_TRUE(CloseHandle(go));
    // The helper has ended, and this process held the last handle: the name is gone.
    HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
}

TEST(NamedMutex, OfTenProcessesCreatingItAtOnceExactlyOneCreatesIt) {
    for (int round = 0; round < 3; ++round) {
        WindowsTempFolder folder;
        const std::wstring name = UniqueName();
        // Held until every helper has reported, so that none ends early.
        HANDLE go = CreateMutexW(nullptr, TRUE, (name + L".go").c_str());
        ASSERT_NE(go, nullptr);
        std::vector<HelperProcess> helpers;
        helpers.reserve(10);
        for (int i = 0; i < 10; ++i) helpers.emplace_back(folder, "helper" + std::to_string(i), name);
        for (auto& helper : helpers) ASSERT_TRUE(helper.Start());
        int created = 0;
        for (const auto& helper : helpers) {
            const std::string report = helper.Report("created.txt");
            EXPECT_TRUE(report == "new" || report == "existed") << report;
            created += report == "new";
        }
        EXPECT_EQ(created, 1) << "round " << round;
        // Each owns the mutex in turn as the one before ends.
        EXPECT_TRUE(ReleaseMutex(go));
        for (const auto& helper : helpers) EXPECT_NE(helper.Report("owned.txt"), "") << "round " << round;
        CloseHandle(go);
    }
}

}  // namespace
