/*
 * Switches a headset's panel into or out of direct mode, and reports whether one is present, by
 * trying NVIDIA's NVAPI first and AMD's LiquidVR runtime second. The constructor loads the AMD
 * runtime once and keeps a display manager. Both methods use NVAPI when its entry points resolve
 * and succeed, and otherwise fall back to that manager. The destructor releases the manager before
 * it frees the library.
 */
#include "kvxGpuDirectMode.h"

#include <QDebug>

#include <amdlvr.h>
#include <nvapi.h>

namespace kvx {

namespace {

// Looks up an NVAPI entry point by its interface id and casts it to the caller's function type;
// callers treat a null pointer as unavailable.
template <typename Function>
Function nvapiFunction(unsigned int interfaceId) {
    return reinterpret_cast<Function>(nvapi_QueryInterface(interfaceId));
}

}  // namespace

GpuDirectMode::GpuDirectMode()
    : QObject(nullptr), _amdModule(nullptr), _amdFactory(nullptr), _amdDisplayFactory(nullptr), _amdDisplayManager(nullptr) {
    // The runtime is taken from the system folder only: the companion runs elevated, and a
    // library of that name in its own or the current folder must not be loaded instead.
    _amdModule = LoadLibraryExA("amdlvr64.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (_amdModule) {
        auto init = reinterpret_cast<ALVRInit_Fn>(reinterpret_cast<void*>(GetProcAddress(_amdModule, "ALVRInit")));
        auto displayInit =
            reinterpret_cast<ALVRDisplayInit_Fn>(reinterpret_cast<void*>(GetProcAddress(_amdModule, "ALVRDisplayInit")));
        // The manager is made only when both entry points resolve and both initialisations
        // succeed; any other outcome falls through to the warning and leaves _amdDisplayManager
        // null, so both methods skip the AMD path.
        if (init && displayInit && init(ALVR_FULL_VERSION, &_amdFactory) == ALVR_OK) {
            void* displayFactory = nullptr;
            const ALVR_RESULT displayResult = displayInit(ALVR_FULL_VERSION, &displayFactory);
            _amdDisplayFactory = static_cast<ALVRDisplayFactory*>(displayFactory);
            if (displayResult == ALVR_OK && _amdDisplayFactory &&
                _amdDisplayFactory->CreateManager(nullptr, &_amdDisplayManager) == ALVR_OK) {
                return;
            }
        }
    }
    qWarning() << "[Runtime][GpuDirectMode]Try to init AMD display with failure. "
               << "If you don't have AMD GPU, please ignore it, Otherwise please confirm the driver is correct installed.";
}

GpuDirectMode::~GpuDirectMode() {
    // Released while the library is still loaded, since its code lives there.
    if (_amdDisplayManager) {
        _amdDisplayManager->Release();
        _amdDisplayManager = nullptr;
    }
    // The factories belong to the runtime.
    _amdDisplayFactory = nullptr;
    _amdFactory = nullptr;
    if (_amdModule) {
        FreeLibrary(_amdModule);
        _amdModule = nullptr;
    }
}

bool GpuDirectMode::isDirectModeDisplay(uint32_t vendorId) {
    if (auto enumerate = nvapiFunction<NvAPI_EnumDirectModeDisplaysFn>(NVAPI_INTERFACE_ID_ENUM_DIRECT_MODE_DISPLAYS)) {
        uint32_t count = 0;
        // Only the count is asked for (no array is passed); any display of the maker counts as
        // found.
        if (enumerate(vendorId, &count, nullptr, 1) == NVAPI_OK && count > 0) return true;
    }

    if (!_amdDisplayManager) return false;
    ALVRDisplayEnumerator* enumerator = nullptr;
    if (_amdDisplayManager->CreateDisplayEnumerator(2, &enumerator) != ALVR_OK || !enumerator) return false;
    bool found = false;
    for (;;) {
        ALVRDisplay* display = nullptr;
        // A null display ends the enumeration; every display returned is released, matched or not,
        // and the loop always runs to the end.
        enumerator->Next(&display);
        if (!display) break;
        // Only the low 16 bits are compared: 0x12345678 is matched as 0x5678.
        if (display->GetVendorId() == static_cast<uint16_t>(vendorId & 0xFFFF)) found = true;
        display->Release();
    }
    enumerator->Release();
    return found;
}

bool GpuDirectMode::setDirectMode(uint32_t vendorId, bool enable) {
    auto query = nvapiFunction<NvAPI_DriverQueryFn>(NVAPI_INTERFACE_ID_DRIVER_QUERY);
    NvDriverQueryInfo info = {};
    info.version = NV_DRIVER_QUERY_INFO_VER;
    // A failed driver query, a missing entry point or a non-OK result all fall through to AMD, so
    // on a machine with both vendors AMD is tried after NVIDIA fails.
    if (query && query(&info) == NVAPI_OK) {
        NvAPI_Status result = NVAPI_ERROR;
        if (enable) {
            if (auto on = nvapiFunction<NvAPI_EnableDirectModeFn>(NVAPI_INTERFACE_ID_ENABLE_DIRECT_MODE)) result = on(vendorId, 0);
        } else {
            if (auto off = nvapiFunction<NvAPI_DisableDirectModeFn>(NVAPI_INTERFACE_ID_DISABLE_DIRECT_MODE)) result = off(vendorId, 0);
        }
        if (result == NVAPI_OK) return true;
    }

    if (!_amdDisplayManager) return false;
    const uint32_t vendor = vendorId & 0xFFFF;
    const ALVR_RESULT result = enable ? _amdDisplayManager->EnableDirectMode(vendor, 0, 65535)
                                      : _amdDisplayManager->DisableDirectMode(vendor, 0, 65535);
    return result == ALVR_OK;
}

}  // namespace kvx
