// A second process for the named-mutex tests, on the Windows API and standard C++ only. In
// its current folder it finds the mutex's name (mutex.txt); it opens the mutex and writes
// whether the name was new (created.txt), waits until it owns the mutex and writes how it
// got it (owned.txt), then waits for the mutex named like it with ".go" appended, which the
// test holds, and ends without releasing either: its mutexes are abandoned.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Whole, or not at all: the test reads the file as soon as it is there.
void Report(const std::string& name, const std::string& text) {
    std::ofstream(name + ".part", std::ios::binary) << text;
    std::filesystem::rename(name + ".part", name);
}

}  // namespace

int main() {
    std::ifstream in("mutex.txt", std::ios::binary);
    const std::string narrow((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::wstring name(narrow.begin(), narrow.end());  // ASCII
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) return 1;
    Report("created.txt", GetLastError() == ERROR_ALREADY_EXISTS ? "existed" : "new");
    const DWORD wait = WaitForSingleObject(mutex, INFINITE);
    Report("owned.txt", wait == WAIT_OBJECT_0 ? "owned" : wait == WAIT_ABANDONED ? "abandoned" : "failed");
    HANDLE go = CreateMutexW(nullptr, FALSE, (name + L".go").c_str());
    if (!go) return 1;
    WaitForSingleObject(go, INFINITE);
    return 0;
}
