// Mutexes as Windows documents them: ownership belongs to a thread and is counted, and only the
// owner releases it (ERROR_NOT_OWNER otherwise); a named mutex is one object for every process of
// the session while a handle to it is open, its name compared with letter case, and CreateMutexW
// tells with ERROR_ALREADY_EXISTS that it opened an existing one (its initial owner then not
// taken); a mutex whose owner ended without releasing it is abandoned, and the next wait gets
// WAIT_ABANDONED with the ownership.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/windows_folder.h"

namespace {

using conformance::ReadWholeFile;
using conformance::WindowsFolder;
using conformance::WriteWholeFile;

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

// Every test has a folder (on a machine of its own here), so that its names meet no other test's.
class Mutex : public ::testing::Test {
protected:
    WindowsFolder folder_;
};
class NamedMutex : public Mutex {};

TEST_F(Mutex, OwnershipIsTheThreadsAndCounted) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // again, by its owner
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 20); }), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(OnOtherThread([&] {
                  SetLastError(0);
                  return ReleaseMutex(mutex) ? DWORD{0} : GetLastError();
              }),
              static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), static_cast<DWORD>(WAIT_TIMEOUT));  // once more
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

TEST_F(Mutex, AReleaseWakesAWaitingThread) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    std::atomic<bool> waiting{false};
    DWORD wait = WAIT_FAILED;
    std::thread other([&] {
        waiting = true;
        wait = WaitForSingleObject(mutex, 30000);
        ReleaseMutex(mutex);
    });
    ASSERT_TRUE(conformance::WaitUntil([&] { return waiting.load(); }));
    EXPECT_TRUE(ReleaseMutex(mutex));
    other.join();
    EXPECT_EQ(wait, WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST_F(NamedMutex, ASecondCreateOpensTheSameMutex) {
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
    EXPECT_EQ(second.wait, static_cast<DWORD>(WAIT_TIMEOUT));  // the creator owns it through its own handle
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

TEST_F(NamedMutex, TheNameGoesWithTheLastHandle) {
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

TEST_F(NamedMutex, NamesAreCaseSensitiveAndLocalIsTheSessionsDefault) {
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

// "Global\" names the machine's namespace, another than the session's; the rest of a name holds no
// backslash, and a name is at most MAX_PATH characters long.
TEST_F(NamedMutex, NamesHaveTwoNamespacesAndNoFolders) {
    const std::wstring base = UniqueName(L"");
    HANDLE local = CreateMutexW(nullptr, FALSE, (L"Local\\" + base).c_str());
    ASSERT_NE(local, nullptr);
    HANDLE global = CreateMutexW(nullptr, FALSE, (L"Global\\" + base).c_str());
    ASSERT_NE(global, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE again = CreateMutexW(nullptr, FALSE, (L"Global\\" + base).c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
    CloseHandle(global);
    CloseHandle(local);

    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, (L"Local\\" + base + L"\\x").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    HANDLE longest = CreateMutexW(nullptr, FALSE, (base + std::wstring(MAX_PATH - base.size(), L'm')).c_str());
    EXPECT_NE(longest, nullptr);
    CloseHandle(longest);
}

// The documentation limits a name to MAX_PATH characters. Wine takes a longer one in the wide
// call (allowed on wine alone); its ANSI call refuses it with ERROR_FILENAME_EXCED_RANGE, the
// error asserted here.
TEST_F(NamedMutex, ANameLongerThanMaxPathIsRefused) {
    SetLastError(0);
    HANDLE too_long = CreateMutexW(nullptr, FALSE, std::wstring(MAX_PATH + 1, L'm').c_str());
    if (too_long != nullptr && conformance::RunningOnWine()) {
        CloseHandle(too_long);
        GTEST_SKIP() << "wine takes a name longer than MAX_PATH characters in CreateMutexW";
    }
    EXPECT_EQ(too_long, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    if (too_long != nullptr) CloseHandle(too_long);
}

// A second process opening the mutex by name (mutex_holder.cpp), in a folder of its own.
class HelperProcess {
public:
    HelperProcess(const WindowsFolder& folder, const std::wstring& subfolder, const std::wstring& name)
        : where_(folder / subfolder) {
        CreateDirectoryW(where_.c_str(), nullptr);
        WriteWholeFile(where_ + L"\\mutex.txt", conformance::Narrow(name));
    }
    ~HelperProcess() {
        // Gone before the folder is removed: a process's current folder cannot be.
        if (!process_) return;
        Ended();
        CloseHandle(process_);
    }
    HelperProcess(HelperProcess&& other) noexcept : where_(std::move(other.where_)), process_(other.process_) {
        other.process_ = nullptr;
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool Start() {
        const std::string program = conformance::Narrow(conformance::BesideThisProgram(L"layer_conformance_mutex_holder.exe"));
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, conformance::Narrow(where_).c_str(),
                            &startup, &info)) {
            return false;
        }
        process_ = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.dwProcessId);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return true;
    }
    // What the helper answered in that file, once it is there ("" when it never is).
    std::string Answer(const wchar_t* file) const {
        const std::wstring path = where_ + L"\\" + file;
        if (!conformance::WaitUntil([&] { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; })) return "";
        return ReadWholeFile(path);
    }
    // Whether the helper has ended (within half a minute).
    bool Ended() const {
        return process_ && conformance::WaitUntil([&] {
                   DWORD code = 0;
                   return !GetExitCodeProcess(process_, &code) || code != STILL_ACTIVE;
               });
    }

private:
    std::wstring where_;
    HANDLE process_ = nullptr;
};

TEST_F(NamedMutex, IsSharedWithAnotherProcessAndAbandonedWhenItsOwnerEnds) {
    const std::wstring name = UniqueName();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    HANDLE go = CreateMutexW(nullptr, TRUE, (name + L".go").c_str());
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(go, nullptr);
    HelperProcess helper(folder_, L"helper", name);
    ASSERT_TRUE(helper.Start());
    EXPECT_EQ(helper.Answer(L"created.txt"), "existed");
    EXPECT_EQ(helper.Answer(L"owned.txt"), "owned");
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // the other process owns it
    // The helper ends once it has the go mutex, still owning the first one.
    EXPECT_TRUE(ReleaseMutex(go));
    EXPECT_EQ(WaitForSingleObject(mutex, 30000), static_cast<DWORD>(WAIT_ABANDONED));
    // The abandoned mutex is now this thread's, and a proper release makes it plain again.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_TRUE(CloseHandle(go));
    // The helper has ended, and this process held the last handle: the name is gone.
    ASSERT_TRUE(helper.Ended());
    HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
}

TEST_F(NamedMutex, OfTenProcessesCreatingItAtOnceExactlyOneCreatesIt) {
    for (int round = 0; round < 3; ++round) {
        const std::wstring name = UniqueName();
        // Held until every helper has answered, so that none ends early.
        HANDLE go = CreateMutexW(nullptr, TRUE, (name + L".go").c_str());
        ASSERT_NE(go, nullptr);
        std::vector<HelperProcess> helpers;
        helpers.reserve(10);
        for (int i = 0; i < 10; ++i) {
            helpers.emplace_back(folder_, L"helper" + std::to_wstring(round) + L"-" + std::to_wstring(i), name);
        }
        for (auto& helper : helpers) ASSERT_TRUE(helper.Start());
        int created = 0;
        for (const auto& helper : helpers) {
            const std::string answer = helper.Answer(L"created.txt");
            EXPECT_TRUE(answer == "new" || answer == "existed") << answer;
            created += answer == "new";
        }
        EXPECT_EQ(created, 1) << "round " << round;
        // Each owns the mutex in turn as the one before ends.
        EXPECT_TRUE(ReleaseMutex(go));
        for (const auto& helper : helpers) EXPECT_NE(helper.Answer(L"owned.txt"), "") << "round " << round;
        CloseHandle(go);
    }
}

}  // namespace
