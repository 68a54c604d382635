// Module paths as Windows gives them: the allocation base of the memory that holds code is the
// handle of the module (program or library) it belongs to, and GetModuleFileNameW names that
// module's file, cut to the caller's buffer.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "support/windows_folder.h"

namespace {

using conformance::BesideThisProgram;
using conformance::ReadWholeFile;
using conformance::RunningOnWine;
using conformance::WindowsFolder;
using conformance::WriteWholeFile;

using ProbeFunction = DWORD (*)(wchar_t*, DWORD);

std::wstring ModuleFileName(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, n < MAX_PATH ? n : 0);
}

// The library's path as its own code finds it; empty when it cannot be loaded.
std::wstring PathFromInside(const std::wstring& library) {
    HMODULE module = LoadLibraryW(library.c_str());
    if (!module) return L"(not loaded: " + std::to_wstring(GetLastError()) + L")";
    std::wstring path = L"(no probe)";
    if (FARPROC found = GetProcAddress(module, "ProbeModuleFileName")) {
        const auto probe = reinterpret_cast<ProbeFunction>(reinterpret_cast<void (*)()>(found));
        wchar_t buffer[MAX_PATH] = {};
        const DWORD n = probe(buffer, MAX_PATH);
        path.assign(buffer, n < MAX_PATH ? n : 0);
    }
    FreeLibrary(module);
    return path;
}

TEST(ModulePaths, TheProgramsCodeLiesInTheProgramsModule) {
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(reinterpret_cast<LPCVOID>(&ModuleFileName), &info, sizeof(info)), sizeof(info));
    EXPECT_EQ(static_cast<HMODULE>(info.AllocationBase), GetModuleHandleW(nullptr));
    const std::wstring program = ModuleFileName(nullptr);
    EXPECT_FALSE(program.empty());
    EXPECT_EQ(ModuleFileName(static_cast<HMODULE>(info.AllocationBase)), program);
}

TEST(ModulePaths, CodeInALibraryNamesTheLibraryNotTheProgram) {
    const std::wstring built = BesideThisProgram(L"layer_conformance_module.dll");
    EXPECT_EQ(PathFromInside(built), built);

    // A copy elsewhere names itself.
    WindowsFolder folder;
    bool read = false;
    const std::string bytes = ReadWholeFile(built, &read);
    ASSERT_TRUE(read);
    const std::wstring copy = folder / L"probe.dll";
    ASSERT_TRUE(WriteWholeFile(copy, bytes));
    EXPECT_EQ(PathFromInside(copy), copy);
}

TEST(ModulePaths, ANameLongerThanTheBufferIsCut) {
    const std::wstring program = ModuleFileName(nullptr);
    ASSERT_GT(program.size(), 5u);
    wchar_t cut[6] = {};
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, cut, 5), 5u);  // the buffer's size
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(cut, 4), program.substr(0, 4));

    // The narrow name is the same path in the ANSI code page, cut the same way.
    char narrow[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, narrow, MAX_PATH);
    char expected[MAX_PATH] = {};
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, program.c_str(), -1, expected, MAX_PATH, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(narrow, length), std::string(expected));
    char narrow_cut[6] = {};
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow_cut, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(narrow_cut, 4), std::string(expected, 4));
}

// The cut name ends in a terminator, in the buffer's last character.
TEST(ModulePaths, ACutNameIsTerminated) {
    if (RunningOnWine()) GTEST_SKIP() << "wine cuts as Windows XP did: to the buffer's size, without a terminator";
    wchar_t cut[6];
    std::fill(std::begin(cut), std::end(cut), L'x');
    EXPECT_EQ(GetModuleFileNameW(nullptr, cut, 5), 5u);
    EXPECT_EQ(cut[4], L'\0');
    char narrow_cut[6];
    std::fill(std::begin(narrow_cut), std::end(narrow_cut), 'x');
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow_cut, 5), 5u);
    EXPECT_EQ(narrow_cut[4], '\0');
}

}  // namespace
