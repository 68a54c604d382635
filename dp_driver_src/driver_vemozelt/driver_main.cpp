// The library's entry: the factory SteamVR looks up and the tracked-device provider.
#include <windows.h>
#include <process.h>

#include <atomic>
#include <cstring>
#include <string>

#include <openvr_driver.h>

#include "controller_driver.h"
#include "driver_context.h"
#include "hmd_device_driver.h"
#include "plugin_settings.h"
#include "utils.h"
#include "worker_threads.h"

namespace {

// Handles of the three worker threads, kept so that Cleanup can wait for them: once
// SteamVR unloads the library no code of it may still run.
HANDLE g_worker_threads[3] = {};

}  // namespace

class DriverVemozeltProvider : public vr::IServerTrackedDeviceProvider {
public:
    vr::EVRInitError Init(vr::IVRDriverContext* pDriverContext) override;
    void Cleanup() override;
    const char* const* GetInterfaceVersions() override { return vr::k_InterfaceVersions; }
    void RunFrame() override {}
    bool ShouldBlockStandbyMode() override { return false; }
    void EnterStandby() override {}
    void LeaveStandby() override {}
    virtual int GetProviderRevision() { return 3; }
};

static DriverVemozeltProvider g_provider;

vr::EVRInitError DriverVemozeltProvider::Init(vr::IVRDriverContext* pDriverContext) {
    const std::string ini_path = DriverFolder() + "WyxPlugin.ini";
    DriverLog("driverpath %s", ini_path.c_str());
    g_settings.Load(ini_path);
    SetDeviceIdentities();

    driver_context::Reset(pDriverContext);
    const bool host = driver_context::ServerDriverHost() != nullptr;
    const bool settings = driver_context::Settings() != nullptr;
    // Every device writes its properties through this one, so it is as necessary as the rest.
    const bool properties = driver_context::Properties() != nullptr;
    const bool log = driver_context::DriverLogInterface() != nullptr;
    const bool manager = driver_context::DriverManager() != nullptr;
    const bool resources = driver_context::Resources() != nullptr;
    if (!host || !settings || !properties || !log || !manager || !resources) {
        return vr::VRInitError_Init_InterfaceNotFound;
    }
    if (!driver_context::LogSink()) {
        driver_context::SetLogSink(
            static_cast<vr::IVRDriverLog*>(driver_context::Fetch("IVRDriverLog_001")));
    }
    DriverLog("driver_vemozelt start\n");
    g_running.store(true);
    g_hmd.Init();

    unsigned (__stdcall *const procedures[3])(void*) = {HidReadThread, MicBridgeWatchdogThread,
                                                        ServerEventThread};
    for (int i = 0; i < 3; ++i) {
        g_worker_threads[i] = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, procedures[i], this, 0, nullptr));
    }
    return vr::VRInitError_None;
}

void DriverVemozeltProvider::Cleanup() {
    DriverLog("DriverVemozeltProvider::Cleanup \n");
    g_running.store(false);
    // Each worker returns at its next look at the flag; wait for all of them.
    for (HANDLE& thread : g_worker_threads) {
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            thread = nullptr;
        }
    }
    // SteamVR's devices end with the session it cleans up: after its next Init the reader
    // adds them again, as on the first, and SteamVR activates them afresh (the HMD's
    // activation starts the sound stream again).
    for (std::atomic<bool>* activated :
         {&g_hmd.activated_, &g_left_controller.activated_, &g_right_controller.activated_}) {
        activated->store(false);
    }
    g_hmd.Cleanup();  // the sound stream too
    driver_context::SetLogSink(nullptr);
}

// The one export, spelled by the OpenVR header's macro: extern "C" and dllexport on Windows,
// default visibility elsewhere.
HMD_DLL_EXPORT void* HmdDriverFactory(const char* pInterfaceName, int* pReturnCode) {
    if (std::strcmp(pInterfaceName, "IServerTrackedDeviceProvider_004") == 0) {
        DriverLog("HmdDriverFactory Return Sucess!!\n");
        return static_cast<vr::IServerTrackedDeviceProvider*>(&g_provider);
    }
    if (pReturnCode) *pReturnCode = vr::VRInitError_Init_InterfaceNotFound;
    DriverLog("HmdDriverFactory Return Error!!\n");
    return nullptr;
}
