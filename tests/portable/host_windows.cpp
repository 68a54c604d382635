// The Windows half of host.h: Windows itself answers.
#include "portable/host.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "portable/text.h"

namespace portable {

bool UseNetworkOfThisTest() { return false; }

std::string GbkFromUtf8(const std::string& utf8) {
    const std::wstring wide = WideFromUtf8(utf8);
    const int n = WideCharToMultiByte(936, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return "(no GBK converter)";
    std::string gbk(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(936, 0, wide.c_str(), -1, &gbk[0], n, nullptr, nullptr);
    gbk.resize(static_cast<size_t>(n - 1));
    return gbk;
}

int ThreadCount() {
    // GoogleTest's Windows build watches each thread that keeps test state of its own (a trace,
    // a failure, a skip) with a thread of its own, started the first time the thread keeps any:
    // a trace here starts this thread's watcher before the count, so that it is in every count
    // of a test's thread and never appears between two of them.
    { SCOPED_TRACE("counting threads"); }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int n = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        n += entry.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snapshot);
    return n;
}

std::vector<std::wstring> FileNamesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t FileIdentity(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return known ? (uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow) : 0;
}

NamedProcess::NamedProcess(const std::wstring& program, const std::wstring& folder, const std::wstring& name,
                           DWORD exit_code)
    : folder_(folder) {
    const std::wstring copy = folder + L"\\" + name;
    if (!CopyFileW(program.c_str(), copy.c_str(), FALSE)) return;
    // What the child reads when it starts: programs inherit their starter's environment.
    SetEnvironmentVariableW(L"CONFORMANCE_CHILD_FOLDER", folder.c_str());
    SetEnvironmentVariableW(L"CONFORMANCE_CHILD_EXIT_CODE", std::to_wstring(exit_code).c_str());
    // Started by its wide name, which any name the test chooses has (the ANSI code page holds
    // only some).
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(copy.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
    }
    SetEnvironmentVariableW(L"CONFORMANCE_CHILD_FOLDER", nullptr);
    SetEnvironmentVariableW(L"CONFORMANCE_CHILD_EXIT_CODE", nullptr);
}

NamedProcess::~NamedProcess() { End(); }

void NamedProcess::TellToEnd() {
    if (pid_ == 0 || told_) return;
    told_ = true;
    const std::wstring end = folder_ + L"\\" + std::to_wstring(pid_) + L".end";
    HANDLE file = CreateFileW(end.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void NamedProcess::EndKeepingItsRecord() {
    TellToEnd();
    if (process_) WaitForSingleObject(process_, 20000);
}

void NamedProcess::End() {
    if (gone_) return;
    gone_ = true;
    EndKeepingItsRecord();
    if (process_) CloseHandle(process_);
    process_ = nullptr;
}

}  // namespace portable
