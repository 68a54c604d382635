// Modules: VirtualQuery and GetModuleFileNameW answered by the dynamic loader.
#include <dlfcn.h>
#include <pthread.h>
#include <link.h>
#include <unistd.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwctype>
#include <string>

#include "vemo/machine.h"

namespace {

struct FindImage {
    uintptr_t base;
    std::string path;
    bool found;
};

// The lowest loaded address of an image; that is what dladdr reports as its base.
uintptr_t ImageBase(const dl_phdr_info* info) {
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            lowest = std::min<uintptr_t>(lowest, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        }
    }
    return lowest;
}

int FindImageCallback(dl_phdr_info* info, size_t, void* data) {
    auto* find = static_cast<FindImage*>(data);
    if (ImageBase(info) != find->base) return 0;
    find->found = true;
    find->path = info->dlpi_name ? info->dlpi_name : "";
    return 1;
}

std::string ExecutablePath() {
    char buffer[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A bare file name is looked for in the system folder first, where the GPU vendors'
// runtimes are installed; otherwise (unless only the system folder may be searched) the
// name is used as it stands. A path is loaded as it stands in either case.
void* OpenLibrary(const std::wstring& file_name, bool system_folder_only = false) {
    if (file_name.empty()) return nullptr;
    const bool bare = file_name.find_first_of(L"\\/:") == std::wstring::npos;
    if (bare) {
        wchar_t system_folder[MAX_PATH] = {};
        const UINT n = GetSystemDirectoryW(system_folder, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            const std::string host =
                vemo::machine::HostPath(std::wstring(system_folder) + L"\\" + file_name);
            if (!host.empty() && access(host.c_str(), F_OK) == 0) {
                return dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
            }
        }
    }
    if (bare && system_folder_only) return nullptr;
    const std::string host = vemo::machine::HostPath(file_name);
    return host.empty() ? nullptr : dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
    if (!buffer || length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fbase) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    *buffer = MEMORY_BASIC_INFORMATION{};
    buffer->BaseAddress = reinterpret_cast<PVOID>(reinterpret_cast<uintptr_t>(address) & ~(page - 1));
    buffer->AllocationBase = info.dli_fbase;
    buffer->AllocationProtect = PAGE_EXECUTE_READ;
    buffer->RegionSize = page;
    buffer->State = MEM_COMMIT;
    buffer->Protect = PAGE_EXECUTE_READ;
    buffer->Type = MEM_IMAGE;
    return sizeof(MEMORY_BASIC_INFORMATION);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size) {
    std::string path;
    if (!module) {
        path = ExecutablePath();
    } else {
        FindImage find{reinterpret_cast<uintptr_t>(module), std::string(), false};
        dl_iterate_phdr(FindImageCallback, &find);
        if (!find.found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        // The main program is listed without a name.
        path = find.path.empty() ? ExecutablePath() : find.path;
    }
    char resolved[PATH_MAX] = {};
    if (realpath(path.c_str(), resolved)) path = resolved;
    const std::wstring wide = vemo::machine::WindowsPath(path);
    if (!filename || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (wide.size() >= size) {
        // Cut to size - 1 characters, as Windows does since XP.
        std::copy(wide.begin(), wide.begin() + (size - 1), filename);
        filename[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(wide.begin(), wide.end(), filename);
    filename[wide.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

HMODULE LoadLibraryW(LPCWSTR file_name) {
    if (!file_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* module = OpenLibrary(std::wstring(file_name));
    if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags) {
    if (!file_name || file || (flags & ~LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Narrow names from Windows code are in the ANSI code page.
    const int n = MultiByteToWideChar(CP_ACP, 0, file_name, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, file_name, -1, wide.data(), n);
    wide.resize(wide.size() - 1);
    void* module = OpenLibrary(wide, (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0);
    if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

HMODULE LoadLibraryA(LPCSTR file_name) { return LoadLibraryExA(file_name, nullptr, 0); }

namespace {

// The system module GetModuleHandleW gives for kernel32.dll: not a loaded image, only the
// entries GetProcAddress finds in it.
char g_kernel32;
HMODULE const kKernel32 = &g_kernel32;

HRESULT WINAPI SetThreadDescription(HANDLE thread, LPCWSTR description) {
    if (thread != GetCurrentThread() || !description) return static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
    std::string name = vemo::machine::Utf8FromWide(description);
    if (name.size() > 15) name.resize(15);  // what Linux keeps of a thread's name
    return pthread_setname_np(pthread_self(), name.c_str()) == 0 ? 0 : static_cast<HRESULT>(0x80004005);
}

}  // namespace

// The program itself (null), or the system's own module; no other module is asked for.
HMODULE GetModuleHandleW(LPCWSTR module_name) {
    if (!module_name) {
        // The program's image: the first the loader lists, at its lowest loaded address.
        uintptr_t base = 0;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                *static_cast<uintptr_t*>(data) = ImageBase(info);
                return 1;
            },
            &base);
        return reinterpret_cast<HMODULE>(base);
    }
    std::wstring name = module_name;
    for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
    if (name == L"kernel32.dll" || name == L"kernel32") return kKernel32;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
    if (!module || !proc_name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (module == kKernel32) {
        if (std::string(proc_name) == "SetThreadDescription") {
            return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SetThreadDescription));
        }
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(module, proc_name);
    if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (module == kKernel32) return TRUE;  // the system's own module stays
    return module && dlclose(module) == 0 ? TRUE : FALSE;
}
