/*
 * Holds driver-wide state behind atomics: the running flag, the stored driver context, the log
 * sink and one lazily filled slot per SteamVR interface. Reset stores a new context and empties
 * every slot, so the next accessor call fetches from that context by version string. Before Reset,
 * Fetch finds no context and every accessor returns null. DriverLog formats into a stack buffer
 * and hands it to the sink, and drops the line while no sink is set.
 */
#include "driver_context.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>

#include "utils.h"

std::atomic<bool> g_running{false};

std::string DriverFolder() {
    char module_path[1024];
    std::memset(module_path, 0, sizeof(module_path));
    GetModulePath(module_path);
    std::string folder = module_path;
    // 19 is the character count of the file name erased with it, so only the folder and its
    // trailing separator remain.
    EraseAll(folder, "driver_vemozelt.dll", 19);
    return folder;
}

void NameThisThread(const wchar_t* name) {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, LPCWSTR);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    // On a Windows whose kernel32 lacks the export, entry and so set stay null, and the thread is
    // left unnamed.
    FARPROC entry = kernel32 ? GetProcAddress(kernel32, "SetThreadDescription") : nullptr;
    // Through void(*)(): the entry's real type is known here, not to GetProcAddress.
    auto set = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(entry));
    if (set) set(GetCurrentThread(), name);
}

namespace driver_context {

namespace {

std::atomic<vr::IVRDriverContext*> g_context{nullptr};
std::atomic<vr::IVRDriverLog*> g_log_sink{nullptr};

// One slot per interface; a thread that finds a slot empty fills it itself, which writes
// the same value any other thread would.
template <typename T>
struct Slot {
    std::atomic<T*> value{nullptr};
    T* Get(const char* version) {
        T* current = value.load(std::memory_order_acquire);
        // A fetch that returned null stores null again, so the slot stays empty and a later call
        // retries instead of caching the failure.
        if (!current) {
            current = static_cast<T*>(Fetch(version));
            value.store(current, std::memory_order_release);
        }
        return current;
    }
};

Slot<vr::IVRServerDriverHost> g_server_driver_host;
Slot<vr::IVRSettings> g_settings_interface;
Slot<vr::IVRProperties> g_properties;
Slot<vr::IVRDriverLog> g_driver_log;
Slot<vr::IVRDriverManager> g_driver_manager;
Slot<vr::IVRResources> g_resources;
Slot<vr::IVRDriverInput> g_driver_input;

}  // namespace

// Must run before any accessor: emptying the slots makes each one fetch from the new context
// rather than hand back an interface of a previous one.
void Reset(vr::IVRDriverContext* context) {
    g_context.store(context);
    g_server_driver_host.value.store(nullptr);
    g_settings_interface.value.store(nullptr);
    g_properties.value.store(nullptr);
    g_driver_log.value.store(nullptr);
    g_driver_manager.value.store(nullptr);
    g_resources.value.store(nullptr);
    g_driver_input.value.store(nullptr);
}

vr::IVRDriverContext* Context() { return g_context.load(); }

void* Fetch(const char* version) {
    vr::IVRDriverContext* context = g_context.load();
    // Before the first Reset, and after a Reset with null, every accessor yields null.
    if (!context) return nullptr;
    vr::EVRInitError error = vr::VRInitError_None;
    // The error code is not read; only a null pointer shows failure.
    return context->GetGenericInterface(version, &error);
}

vr::IVRServerDriverHost* ServerDriverHost() { return g_server_driver_host.Get("IVRServerDriverHost_006"); }
vr::IVRSettings* Settings() { return g_settings_interface.Get("IVRSettings_003"); }
vr::IVRProperties* Properties() { return g_properties.Get("IVRProperties_001"); }
vr::IVRDriverLog* DriverLogInterface() { return g_driver_log.Get("IVRDriverLog_001"); }
vr::IVRDriverManager* DriverManager() { return g_driver_manager.Get("IVRDriverManager_001"); }
vr::IVRResources* Resources() { return g_resources.Get("IVRResources_001"); }
vr::IVRDriverInput* DriverInput() { return g_driver_input.Get("IVRDriverInput_003"); }

void SetLogSink(vr::IVRDriverLog* sink) { g_log_sink.store(sink); }
vr::IVRDriverLog* LogSink() { return g_log_sink.load(); }

}  // namespace driver_context

void DriverLog(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Cut rather than fail: a line that does not fit keeps its first 1023 characters.
    _vsnprintf_s(buffer, sizeof(buffer), _TRUNCATE, format, args);
    va_end(args);
    // While no sink is set the formatted line is dropped.
    if (vr::IVRDriverLog* sink = driver_context::LogSink()) sink->Log(buffer);
}
