/*
 * Implements the headset that SteamVR tracks. The global g_hmd takes its identity from the
 * settings' controller type, then the provider's Init sets up direct mode, the panel geometry, the
 * scale and the hotkey thread. SteamVR's Activate starts the PC sound once per session, writes the
 * device properties and raises activated_, so the HID reader stops adding the device and starts
 * dispatching its reports. Cleanup stops the sound and joins the hotkey thread, which polls the
 * keyboard every 80 ms to change the IPD, press the controllers' system button, step a prediction
 * value, request a restart or toggle pose logging.
 */
#include <winsock2.h>  // before windows.h: the sound stream's header needs it

#include "hmd_device_driver.h"

#include <windows.h>

#include <nvapi.h>

#include <cctype>
#include <cstring>

#include "controller_driver.h"
#include "driver_context.h"
#include "pc_sound.h"
#include "plugin_settings.h"

// Switched on and off only by the Shift hotkeys in PollHotkeys.
std::atomic<bool> g_pose_log{false};

// The one headset instance, handed to SteamVR by the HID reader and reset by the provider's
// Cleanup.
HmdDeviceDriver g_hmd;

namespace {

// The PC sound starts with the first activation after the driver's Init, whatever happens
// later, and stops with its Cleanup.
std::atomic<bool> g_pc_sound_started{false};

// The high bit of GetAsyncKeyState means the key is down at this moment, so a held key counts on
// every poll, not once per press.
bool KeyDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// Compares up to the first terminator. The final test is true only when both strings ended
// together: "abc" against "ab" stops with a at 'c' and b at the terminator, so it is false.
bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

// Rotation part set to identity and translation left zero, so each eye sits at the head's origin.
vr::HmdMatrix34_t Identity() {
    vr::HmdMatrix34_t m = {};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
    return m;
}

}  // namespace

HmdDeviceDriver::HmdDeviceDriver() { DriverLog("HmdDeviceDriver::HmdDeviceDriver()\n"); }

HmdDeviceDriver::~HmdDeviceDriver() {
    Sleep(3);
    DriverLog("HmdDeviceDriver::~HmdDeviceDriver()\n");
}

// Settings values other than 0, 1 and 2 fall to the default identity.
void HmdDeviceDriver::SetIdentity(int32_t controllertype) {
    switch (controllertype) {
        case 0:
            serial_number_ = "Vemo Zelt";
            model_number_ = "Vemo Zelt";
            break;
        case 1:
            serial_number_ = "WMHD316Q512X13";
            model_number_ = "Oculus Rift CV1";
            break;
        case 2:
            serial_number_ = "LHR - 6FF22567";
            model_number_ = "VIVE_Pro MV";
            break;
        default:
            serial_number_ = "VemoZelt";
            model_number_ = "VemoZelt";
            break;
    }
}

// Runs from the provider's Init before any device is added, because the HID reader passes
// serial_number_ to TrackedDeviceAdded.
void SetDeviceIdentities() {
    g_hmd.SetIdentity(g_settings.controllertype);
    g_left_controller.SetIdentity(g_settings.controllertype);
    g_right_controller.SetIdentity(g_settings.controllertype);
}

bool HmdDeviceDriver::Init() {
    // Direct mode: NVIDIA's driver first; the AMD runtime is only looked up.
    auto enable_direct_mode = reinterpret_cast<NvAPI_EnableDirectModeFn>(
        nvapi_QueryInterface(NVAPI_INTERFACE_ID_ENABLE_DIRECT_MODE));
    // A missing NVAPI entry counts as a failure, the same as a non-OK status.
    const NvAPI_Status direct_mode =
        enable_direct_mode ? enable_direct_mode(static_cast<uint32_t>(edid_vendor_id_), 0) : NVAPI_ERROR;
    if (direct_mode != NVAPI_OK) {
        if (HMODULE amd = LoadLibraryA("amdlvr64.dll")) GetProcAddress(amd, "ALVRInit");
        DriverLog("nvidai dp mode and amd dp mode all enable unsucessfully\n");
    }

    ipd_.store(0.0634f);
    offset_divisor_left_ = 0.1203624f;
    offset_divisor_right_ = 0.06307f;
    // The panel's long side is held as the width; GetWindowBounds and the viewport code swap the
    // two when they answer SteamVR.
    window_width_ = 3664;
    window_height_ = 1920;
    display_frequency_ = static_cast<float>(g_settings.fps);
    window_x_ = 0;
    window_y_ = 0;
    DriverLog("HmdDeviceDriver::Init : window_width_=%d, window_height_=%d, window_x_=%d, window_y_=%d\n",
              window_width_, window_height_, window_x_, window_y_);

    fScale = g_settings.scale;
    DriverLog(" fScale: %f\n", fScale);
    // With a scale of 1.0 this gives 3664 × 0.5 = 1832 by 1920; GetRecommendedRenderTargetSize
    // recomputes both fields from the window members on each call.
    render_target_width_ = static_cast<int32_t>(static_cast<float>(window_width_) * 0.5f * fScale);
    render_target_height_ = static_cast<int32_t>(static_cast<float>(window_height_) * fScale);

    // A second Init without Cleanup keeps the thread that runs.
    if (!hotkey_thread_) {
        hotkey_stop_.store(false);
        hotkey_thread_ = CreateThread(nullptr, 0, HmdHotkeyThread, this, 0, nullptr);
    }

    DriverLog("driver_tolmar: Serial Number: %s\n", serial_number_.c_str());
    DriverLog("driver_tolmar: Model Number: %s\n", model_number_.c_str());
    DriverLog("driver_tolmar: Window: %d %d %d %d\n", window_x_, window_y_, window_width_, window_height_);
    DriverLog("driver_tolmar: Render Target: %d %d, fScale: %f\n", render_target_width_,
              render_target_height_, fScale);
    DriverLog("driver_tolmar: Seconds from Vsync to Photons: %f\n", seconds_vsync_to_photons_);
    DriverLog("driver_tolmar: Display Frequency: %f\n", display_frequency_);
    DriverLog("driver_tolmar: IPD: %f\n", ipd_.load());
    return true;
}

void HmdDeviceDriver::Cleanup() {
    // Nothing of the sound stream may run once SteamVR unloads the library. SteamVR may also
    // initialise the driver again without unloading it: the next Activate then starts the
    // stream afresh, and no pointer to the freed capture context is kept.
    StopPcSound();
    // Cleared so that Activate after a new Init cannot reach the context StopPcSound freed;
    // resetting the flag lets that Activate start the stream again.
    capture_ = nullptr;
    g_pc_sound_started.store(false);

    // Set before the join, because the thread checks the flag only between passes of up to 80 ms,
    // or longer when a pass sleeps for a restart.
    hotkey_stop_.store(true);
    if (hotkey_thread_) {
        // Joined, not just closed: no pass of the thread may run once the library is gone.
        WaitForSingleObject(hotkey_thread_, INFINITE);
        CloseHandle(hotkey_thread_);
        hotkey_thread_ = nullptr;
    }
    DriverLog("HmdDeviceDriver::Cleanup()\n");
}

vr::EVRInitError HmdDeviceDriver::Activate(uint32_t unObjectId) {
    // exchange makes only the first Activate of a session start the sound, even if SteamVR
    // activates the device again before Cleanup.
    if (!g_pc_sound_started.exchange(true)) capture_ = StartPcSound();
    DriverLog("HmdDeviceDriver::Activate : unObjectId=%d\n", unObjectId);
    // Stored before the properties are written, because SetupHmdProperties and the IPD hotkey both
    // find the property container through this id.
    object_id_.store(unObjectId);
    SetupHmdProperties();
    eye_to_head_left_ = Identity();
    eye_to_head_right_ = Identity();
    // Raised last: from here on the HID reader dispatches this device's reports instead of adding
    // the device again.
    activated_.store(true);
    return vr::VRInitError_None;
}

void HmdDeviceDriver::SetupHmdProperties() {
    vr::IVRProperties* properties = driver_context::Properties();
    // Without the properties interface nothing is written and the device keeps SteamVR's defaults.
    if (!properties) return;
    vr::CVRPropertyHelpers props(properties);
    const vr::PropertyContainerHandle_t container =
        props.TrackedDeviceToPropertyContainer(object_id_.load());

    props.SetBoolProperty(container, vr::Prop_IsOnDesktop_Bool, false);
    props.SetBoolProperty(container, vr::Prop_ContainsProximitySensor_Bool, false);
    props.SetBoolProperty(container, vr::Prop_BlockServerShutdown_Bool, false);
    props.SetBoolProperty(container, vr::Prop_WillDriftInYaw_Bool, true);
    props.SetBoolProperty(container, vr::Prop_HasCamera_Bool, false);
    props.SetFloatProperty(container, vr::Prop_UserIpdMeters_Float, ipd_.load());
    props.SetFloatProperty(container, vr::Prop_UserHeadToEyeDepthMeters_Float, 0.04f);
    props.SetFloatProperty(container, vr::Prop_DisplayFrequency_Float, display_frequency_);
    seconds_vsync_to_photons_ = 0.0f;
    props.SetFloatProperty(container, vr::Prop_SecondsFromVsyncToPhotons_Float, seconds_vsync_to_photons_);
    props.SetInt32Property(container, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_HMD);
    props.SetInt32Property(container, vr::Prop_EdidVendorID_Int32, edid_vendor_id_);
    props.SetUint64Property(container, vr::Prop_CurrentUniverseId_Uint64, 12);
    props.SetStringProperty(container, vr::Prop_ModelNumber_String, model_number_.c_str());
    props.SetStringProperty(container, vr::Prop_SerialNumber_String, serial_number_.c_str());

    // The vendor-specific properties follow the same controller type as SetIdentity. With type 0
    // the serial is "Vemo Zelt", so the registered type becomes "oculus/Vemo Zelt". Any other
    // value writes none of them.
    switch (g_settings.controllertype) {
        case 0:
            props.SetStringProperty(container, vr::Prop_ManufacturerName_String, "VEMO");
            props.SetStringProperty(container, vr::Prop_HardwareRevision_String, "V1.0");
            props.SetStringProperty(container, vr::Prop_TrackingSystemName_String, "vemo");
            props.SetStringProperty(container, vr::Prop_ControllerType_String, "rift");
            props.SetStringProperty(container, vr::Prop_InputProfilePath_String, "{oculus}/input/rift_profile.json");
            props.SetStringProperty(container, vr::Prop_RegisteredDeviceType_String,
                                    ("oculus/" + serial_number_).c_str());
            break;
        case 1:
            props.SetStringProperty(container, vr::Prop_RegisteredDeviceType_String, "oculus/WMHD316Q512X13");
            props.SetStringProperty(container, vr::Prop_ManufacturerName_String, "Oculus");
            props.SetStringProperty(container, vr::Prop_HardwareRevision_String, "V1.0");
            props.SetStringProperty(container, vr::Prop_TrackingSystemName_String, "oculus");
            props.SetStringProperty(container, vr::Prop_ControllerType_String, "rift");
            props.SetStringProperty(container, vr::Prop_InputProfilePath_String, "{oculus}/input/rift_profile.json");
            props.SetStringProperty(container, vr::Prop_RegisteredDeviceType_String, "oculus/WMHD316Q512X13");
            break;
        case 2:
            props.SetStringProperty(container, vr::Prop_ManufacturerName_String, "HTC");
            props.SetStringProperty(container, vr::Prop_HardwareRevision_String, "V1.0");
            props.SetStringProperty(container, vr::Prop_TrackingSystemName_String, "lighthouse");
            props.SetStringProperty(container, vr::Prop_ControllerType_String, "vive_pro");
            // The doubled ending is the path SteamVR has been given all along.
            props.SetStringProperty(container, vr::Prop_InputProfilePath_String, "{htc}/input/vive_profile.json.json");
            props.SetStringProperty(container, vr::Prop_RegisteredDeviceType_String, "htc/vive_proLHR-6FF22567");
            break;
        default:
            break;
    }

    props.SetStringProperty(container, vr::Prop_NamedIconPathDeviceOff_String, "{vemozelt}/icons/headset_off.png");
    props.SetStringProperty(container, vr::Prop_NamedIconPathDeviceSearching_String, "{vemozelt}/icons/headset_searching.png");
    props.SetStringProperty(container, vr::Prop_NamedIconPathDeviceSearchingAlert_String, "{vemozelt}/icons/headset_searching_alert.png");
    props.SetStringProperty(container, vr::Prop_NamedIconPathDeviceReady_String, "{vemozelt}/icons/headset_ready.png");
    props.SetStringProperty(container, vr::Prop_NamedIconPathDeviceReadyAlert_String, "{vemozelt}/icons/headset_ready_alert.png");
    props.SetStringProperty(container, vr::Prop_NamedIconPathDeviceNotReady_String, "{vemozelt}/icons/headset_error.png");
    props.SetStringProperty(container, vr::Prop_NamedIconPathDeviceStandby_String, "{vemozelt}/icons/headset_standby.png");
    props.SetStringProperty(container, vr::Prop_NamedIconPathDeviceAlertLow_String, "{vemozelt}/icons/headset_ready_low.png");
    props.SetStringProperty(container, vr::Prop_NamedIconPathDeviceStandbyAlert_String, "{vemozelt}/icons/headset_ready_alert.png");
}

void HmdDeviceDriver::Deactivate() {
    DriverLog("HmdDeviceDriver::Deactivate : \n");
    object_id_.store(vr::k_unTrackedDeviceIndexInvalid);
}

void HmdDeviceDriver::EnterStandby() { DriverLog("HmdDeviceDriver::EnterStandby\n"); }

void* HmdDeviceDriver::GetComponent(const char* pchComponentNameAndVersion) {
    // A null name is compared as the empty string, which matches no version and yields null.
    const char* name = pchComponentNameAndVersion ? pchComponentNameAndVersion : "";
    DriverLog("HmdDeviceDriver::GetComponent : %s\n", name);
    // The display component is the only one offered; every other request gets null.
    if (EqualsIgnoringCase(name, vr::IVRDisplayComponent_Version)) {
        return static_cast<vr::IVRDisplayComponent*>(this);
    }
    return nullptr;
}

void HmdDeviceDriver::DebugRequest(const char*, char* pchResponseBuffer, uint32_t unResponseBufferSize) {
    DriverLog("HmdDeviceDriver::DebugRequest : \n");
    // The request text is ignored, and the reply is an empty string whenever the buffer holds at
    // least one byte.
    if (pchResponseBuffer && unResponseBufferSize >= 1) pchResponseBuffer[0] = '\0';
}

vr::DriverPose_t HmdDeviceDriver::GetPose() {
    // The whole pose is copied under pose_lock_, so a caller never sees one written halfway by
    // SetPose.
    std::lock_guard<std::mutex> lock(pose_lock_);
    return pose_;
}

void HmdDeviceDriver::SetPose(const vr::DriverPose_t& pose) {
    std::lock_guard<std::mutex> lock(pose_lock_);
    pose_ = pose;
}

void HmdDeviceDriver::PollHotkeys() {
    if (KeyDown(VK_F11)) {
        // Each poll with F11 held takes 1 mm off the IPD. Starting from 0.0634, the fourteenth
        // step reaches 0.0494, which is below 0.05 and wraps to 0.0732.
        float ipd = static_cast<float>(static_cast<double>(ipd_.load()) - 0.001);
        if (static_cast<double>(ipd) < 0.05) ipd = 0.0732f;
        ipd_.store(ipd);
        // The new IPD is stored even when the property cannot be written, and Activate's
        // SetupHmdProperties writes it later.
        if (vr::IVRProperties* properties = driver_context::Properties()) {
            vr::CVRPropertyHelpers props(properties);
            props.SetFloatProperty(props.TrackedDeviceToPropertyContainer(object_id_.load()),
                                   vr::Prop_UserIpdMeters_Float, ipd);
        }
    }
    if (KeyDown(VK_F8)) {
        if (vr::IVRDriverInput* input = driver_context::DriverInput()) {
            // Only the pressed state is sent, with no time offset, to both controllers on each
            // poll while F8 is held.
            input->UpdateBooleanComponent(g_left_controller.Handle(kSystemClick), true, 0);
            input->UpdateBooleanComponent(g_right_controller.Handle(kSystemClick), true, 0);
        }
    }
    if (KeyDown(VK_F10)) {
        // Each step adds the current direction. From +41 the next step resets to 0 and counts
        // down, so the value runs 1 to 41, then -1 to -41, then back up.
        if (predicted_ > 40) {
            predicted_step_ = -1;
            predicted_ = 0;
        }
        if (predicted_ < -40) {
            predicted_step_ = 1;
            predicted_ = 0;
        }
        predicted_ += predicted_step_;
        DriverLog("predicted=%f\n", predicted_);
    }
    // Both keys must be down in the same poll. The 500 ms pause makes a held combination repeat
    // only about every 580 ms.
    if (KeyDown(VK_F12) && KeyDown('1')) {
        if (vr::IVRServerDriverHost* host = driver_context::ServerDriverHost()) {
            host->RequestRestart(nullptr, nullptr, nullptr, nullptr);
        }
        Sleep(500);
        DriverLog("RequestRestart");
    }
    if (KeyDown(VK_SHIFT) && KeyDown('1') && KeyDown('O')) {
        g_pose_log.store(true);
        DriverLog("log");
    }
    if (KeyDown(VK_SHIFT) && KeyDown('0') && KeyDown('O')) {
        g_pose_log.store(false);
        DriverLog("unlog");
    }
}

DWORD WINAPI HmdHotkeyThread(LPVOID parameter) {
    NameThisThread(L"vemo hot keys");
    auto* hmd = static_cast<HmdDeviceDriver*>(parameter);
    // Checked only between passes; Cleanup sets hotkey_stop_ and then waits for this loop to
    // return.
    while (!hmd->hotkey_stop_.load()) {
        hmd->PollHotkeys();
        Sleep(80);
    }
    return 0;
}
