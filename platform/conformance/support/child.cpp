// The program the process tests start, conformance_child.exe: with CONFORMANCE_CHILD_FOLDER
// set it waits until the test puts "<its process id>.end" into that folder, then it ends with
// the exit code CONFORMANCE_CHILD_EXIT_CODE gives (decimal, 0 without it). It takes no
// command line, as programs are started here without one.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring Variable(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

}  // namespace

int main() {
    const std::wstring folder = Variable(L"CONFORMANCE_CHILD_FOLDER");
    const UINT code = static_cast<UINT>(std::wcstoul(Variable(L"CONFORMANCE_CHILD_EXIT_CODE").c_str(), nullptr, 10));
    if (!folder.empty()) {
        const std::wstring end = folder + L"\\" + std::to_wstring(GetCurrentProcessId()) + L".end";
        // A test that is gone leaves no program behind for long.
        const ULONGLONG give_up = GetTickCount64() + 120000;
        while (GetFileAttributesW(end.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < give_up) Sleep(1);
    }
    ExitProcess(code);
}
