// A program of the named-mutex tests: a second process that opens a mutex by name. It reads the
// name in "mutex.txt" in its current folder, opens the mutex and answers in "created.txt" whether
// the name was new ("new" or "existed"), waits until it owns the mutex and answers in "owned.txt"
// how it got it ("owned", "abandoned" or "failed"), then waits for the mutex named like it with
// ".go" appended, which the test holds, and ends without releasing either, so that its mutexes
// are abandoned. Every wait ends after a minute, so that a test that fails never leaves it behind.
#include <windows.h>

#include <string>

#include "support/windows_folder.h"

namespace {

constexpr DWORD kAtMost = 60000;

// An answer appears whole: written beside its name, then moved there.
void Answer(const wchar_t* name, const std::string& text) {
    const std::wstring part = std::wstring(name) + L".part";
    conformance::WriteWholeFile(part, text);
    MoveFileExW(part.c_str(), name, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
    bool ok = false;
    const std::string narrow = conformance::ReadWholeFile(L"mutex.txt", &ok);
    if (!ok || narrow.empty()) return 2;
    const std::wstring name(narrow.begin(), narrow.end());  // ASCII
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) {
        Answer(L"created.txt", "failed " + std::to_string(GetLastError()));
        return 1;
    }
    Answer(L"created.txt", GetLastError() == ERROR_ALREADY_EXISTS ? "existed" : "new");
    const DWORD wait = WaitForSingleObject(mutex, kAtMost);
    Answer(L"owned.txt", wait == WAIT_OBJECT_0 ? "owned" : wait == WAIT_ABANDONED ? "abandoned" : "failed");
    HANDLE go = CreateMutexW(nullptr, FALSE, (name + L".go").c_str());
    if (!go) return 1;
    WaitForSingleObject(go, kAtMost);
    return 0;
}
