// nvapi_QueryInterface on Windows: NVIDIA's display driver installs nvapi64.dll in the system
// folder, and its one named entry hands out every other function by its interface id. As
// NVIDIA's static library does, the entry is found at run time on first use, so that a PC
// without NVIDIA's driver loads the program all the same and every query gives null. Only the
// system folder is searched, so that no DLL of that name beside the program is taken for it.
// Built only for Windows; on Linux the simulated machine's GPU answers (src/nvapi.cpp).
#include <windows.h>

#include <nvapi.h>

namespace {

using QueryInterfaceFn = void* (*)(unsigned int interface_id);

QueryInterfaceFn FindQueryInterface() {
    HMODULE nvapi = LoadLibraryExW(L"nvapi64.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (nvapi == nullptr) return nullptr;
    // Through void(*)(): the entry's real type is known here, not to GetProcAddress. The
    // library stays loaded for the life of the process, as the functions it hands out live in it.
    return reinterpret_cast<QueryInterfaceFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(nvapi, "nvapi_QueryInterface")));
}

}  // namespace

extern "C" void* nvapi_QueryInterface(unsigned int interface_id) {
    static const QueryInterfaceFn query = FindQueryInterface();
    return query != nullptr ? query(interface_id) : nullptr;
}
