// A library of the module-path tests: it names the module that holds its code, the way a library
// finds its own folder: the allocation base of the memory holding its code is its module handle.
#include <windows.h>

extern "C" __declspec(dllexport) DWORD ProbeModuleFileName(wchar_t* buffer, DWORD size) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<LPCVOID>(&ProbeModuleFileName), &info, sizeof(info)) == 0) return 0;
    return GetModuleFileNameW(static_cast<HMODULE>(info.AllocationBase), buffer, size);
}
