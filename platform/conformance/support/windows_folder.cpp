/*
 * Makes and removes the per-test folders and holds the file, path and environment helpers the
 * tests share. On Windows the folder lies under the long form of the temporary path. Elsewhere a
 * fresh host directory stands for the machine, its drives/c tree holds the folder, and
 * VEMO_PLATFORM_ROOT points at that directory until the folder object goes. Both builds name the
 * folder by process id and a per-process counter.
 */
#include "windows_folder.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <cstdlib>
#include <unistd.h>
#endif

namespace conformance {

namespace {

#ifdef _WIN32
// Clears read-only attributes below a folder so that it can be removed, as Windows refuses to
// delete a read-only file.
void MakeWritable(const std::filesystem::path& root) {
    // An error ends the walk quietly instead of throwing.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}
#endif

std::atomic<unsigned> folders{0};

}  // namespace

WindowsFolder::WindowsFolder() {
    const std::wstring name = L"vemo-conformance-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(folders.fetch_add(1));
#ifdef _WIN32
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // The long form of the folder, as Windows reports the paths of the files in it.
    wchar_t long_temp[MAX_PATH + 1] = {};
    // The result is the length without the terminator, or the needed size when the buffer is
    // short, or 0 on failure. In the last two cases the path GetTempPathW gave is used as it
    // stands.
    const DWORD long_length = GetLongPathNameW(temp, long_temp, MAX_PATH + 1);
    path_ = (long_length > 0 && long_length <= MAX_PATH ? std::wstring(long_temp, long_length)
                                                         : std::wstring(temp, length)) + name;
    if (!path_.empty() && path_.back() == L'\\') path_.pop_back();
    CreateDirectoryW(path_.c_str(), nullptr);
#else
    // A simulated machine of its own, whose drive C: holds the folder.
    std::string machine = (std::filesystem::temp_directory_path() / "vemo-conformance-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place. On failure host_ and path_ both stay empty.
    if (mkdtemp(machine.data()) == nullptr) return;
    host_ = machine;
    std::filesystem::create_directories(std::filesystem::path(machine) / "drives" / "c" /
                                        std::filesystem::path(name));
    // This replaces any earlier value, and the destructor unsets it rather than restoring it.
    setenv("VEMO_PLATFORM_ROOT", machine.c_str(), 1);
    path_ = L"C:\\" + name;
#endif
}

WindowsFolder::~WindowsFolder() {
    std::error_code ec;
#ifdef _WIN32
    MakeWritable(path_);
    std::filesystem::remove_all(path_, ec);
#else
    unsetenv("VEMO_PLATFORM_ROOT");
    // host_ is empty when mkdtemp failed, so nothing is removed then.
    if (!host_.empty()) std::filesystem::remove_all(host_, ec);
#endif
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps other openers out while it
    // is written. A short write counts as a failure too.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::string ReadWholeFile(const std::wstring& path, bool* ok) {
    if (ok) *ok = false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    bool good = true;
    while ((good = ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    if (ok) *ok = good;
    return bytes;
}

std::wstring BesideThisProgram(const std::wstring& name) {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    // GetModuleFileNameW returns the buffer size when it truncates, so a path that filled all
    // 32768 characters is dropped and the name comes back alone.
    path.resize(n < path.size() ? n : 0);
    // The folder ends at the last separator, whichever the path uses.
    const size_t separator = path.find_last_of(L"\\/");
    // With C:\tests\run.exe and the name x.dll, the result is C:\tests\x.dll.
    return separator == std::wstring::npos ? name : path.substr(0, separator + 1) + name;
}

std::string Narrow(const std::wstring& text) {
    // Length -1 makes the count include the terminator, so "abc" gives 4 and the resize below
    // leaves 3 characters.
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(size - 1));
    return narrow;
}

bool RunningOnWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

bool ReadOnlyFilesRefuseWriters() {
    if (!RunningOnWine()) return true;
    // The probe runs once per process. A probe that cannot be set up answers true, and only a
    // read-only file that opens for writing answers false.
    static const bool refused = [] {
        WindowsFolder folder;
        const std::wstring probe = folder / L"read-only.probe";
        if (!WriteWholeFile(probe, "x") || !SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY)) return true;
        HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) return true;
        CloseHandle(file);
        return false;
    }();
    return refused;
}

}  // namespace conformance
