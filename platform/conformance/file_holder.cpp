// A program of the sharing tests: it holds a file open in a process of its own. It reads
// "request.txt" in its current folder ("<access> <share> <file name>", numbers in decimal), opens
// the file so, answers in "answer.txt" ("opened", or "failed <error>") and keeps the file open
// until "release.txt" appears (a minute at most, so that a test that fails never leaves it behind).
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/windows_folder.h"

namespace {

std::wstring Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

// The answer appears whole: written beside its name, then moved there.
void Answer(const std::string& text) {
    conformance::WriteWholeFile(L"answer.tmp", text);
    MoveFileExW(L"answer.tmp", L"answer.txt", MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
    bool ok = false;
    const std::string request = conformance::ReadWholeFile(L"request.txt", &ok);
    unsigned long access = 0;
    unsigned long share = 0;
    char name[MAX_PATH] = {};
    if (!ok || std::sscanf(request.c_str(), "%lu %lu %259[^\r\n]", &access, &share, name) != 3) {
        Answer("bad request");
        return 2;
    }
    HANDLE file = CreateFileW(Wide(name).c_str(), static_cast<DWORD>(access), static_cast<DWORD>(share), nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Answer("failed " + std::to_string(GetLastError()));
        return 0;
    }
    Answer("opened");
    for (int i = 0; i < 6000 && GetFileAttributesW(L"release.txt") == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    CloseHandle(file);
    return 0;
}
