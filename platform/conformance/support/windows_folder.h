// What the conformance tests share. The tests state how Windows behaves and call nothing but the
// Windows API, GoogleTest and the C++ standard library, so that each is built twice: against our
// layers here, and as a Windows program run under wine in the Windows lane.
#pragma once

#include <windows.h>

#include <string>

namespace conformance {

// A fresh, empty folder for one test, named by its Windows path: a folder on drive C: of a
// simulated machine made for the test here, one under the user's temporary folder on Windows.
// It is removed with everything in it (read-only files too) when the object goes.
class WindowsFolder {
public:
    WindowsFolder();
    ~WindowsFolder();
    WindowsFolder(const WindowsFolder&) = delete;
    WindowsFolder& operator=(const WindowsFolder&) = delete;

    // The folder's Windows path, without a trailing backslash.
    const std::wstring& path() const { return path_; }
    // The Windows path of a name inside the folder.
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
    std::string host_;  // where the folder is on the host (empty on Windows)
};

// Writes bytes to a new or truncated file; false when the file cannot be written.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);
// The bytes of a file, or nothing when it cannot be read (`ok` says which).
std::string ReadWholeFile(const std::wstring& path, bool* ok = nullptr);

// The Windows path of a file beside this test program (its helper programs and libraries).
std::wstring BesideThisProgram(const std::wstring& name);

// The narrow form of a text in the ANSI code page, as the narrow calls (the C runtime's, the
// "A" functions) take a path.
std::string Narrow(const std::wstring& text);

// Looks at the condition every millisecond until it holds or the time-out (a safety net
// only) has passed.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeout_ms = 20000) {
    const ULONGLONG give_up = GetTickCount64() + timeout_ms;
    while (!condition()) {
        if (GetTickCount64() > give_up) return false;
        Sleep(1);
    }
    return true;
}

// True when the program runs on wine, which departs from Windows' documentation in a few answers;
// a test that allows such an answer says so where it does.
bool RunningOnWine();

// Whether a read-only file refuses writers, as on Windows, whoever the program runs as. Our
// layers refuse them themselves (they read the owner's write bit), and so does Windows. Wine keeps
// the attribute in the permission bits and leaves refusing writers to the host, which lets a
// process that may write any file (root) through: on wine the answer is a read-only file of its
// own opened for writing, once. A case that needs the refusal is skipped where it is false, with
// kWritersLetThrough as the reason.
bool ReadOnlyFilesRefuseWriters();
inline constexpr const char* kWritersLetThrough =
    "wine runs as a host user who may write any file (root): read-only files do not refuse writers here";

}  // namespace conformance
