/*
 * Presents the two hand controllers to SteamVR. Activate stores the device index and property
 * container. SetupControllerProperties then describes the device according to
 * g_settings.controllertype, and CreateControllerInputs creates the input components whose handles
 * are kept in handles_. UpdateControllerInputs later turns the raw report bytes into boolean and
 * scalar updates on those handles, and sends nothing once Deactivate has reset the index. Modes 0
 * and 1 describe joystick controllers with grip and face buttons, and mode 2 a trackpad
 * controller. SetIdentity picks the serial number by the same modes and must run before Activate
 * for it to be used. Poses pass between threads through SetPose and GetPose under a mutex.
 */
#include "controller_driver.h"

#include "driver_context.h"
#include "plugin_settings.h"

// Side 0 is the left hand and side 1 the right. The side chooses the X/Y or A/B buttons, the role
// hint, the model and render-model names and the icon files.
ControllerDriver g_left_controller(0);
ControllerDriver g_right_controller(1);

namespace {

// Indexed by ControllerComponent, so this order must match the enum's; otherwise components would
// get the wrong paths.
const char* const kComponentPaths[kControllerComponentCount] = {
    "/input/application_menu/click", "/input/trigger/click",  "/input/trigger/value",
    "/input/trigger/touch",          "/input/trackpad/click", "/input/trackpad/touch",
    "/input/trackpad/x",             "/input/trackpad/y",     "/input/joystick/click",
    "/input/joystick/touch",         "/input/joystick/x",     "/input/joystick/y",
    "/input/grip/touch",             "/input/grip/value",     "/input/grip/click",
    "/input/x/click",                "/input/x/touch",        "/input/y/click",
    "/input/y/touch",                "/input/a/click",        "/input/a/touch",
    "/input/b/click",                "/input/b/touch",        "/input/system/click",
    "/output/haptic",
};

// True when bit number bit of word is set, counting 0 as the lowest bit.
bool Bit(uint16_t word, int bit) { return (word >> bit) & 1; }

}  // namespace

const char* ControllerComponentPath(ControllerComponent component) {
    // A value outside the table gives an empty string instead of an out-of-bounds read.
    return component >= 0 && component < kControllerComponentCount ? kComponentPaths[component] : "";
}

float ControllerAxisValue(uint8_t raw) {
    // The positive side skips one step so that 255 reaches 1.0 exactly.
    const int v = raw > 128 ? raw + 1 : raw;
    // 0.0078125 is 1/128. Raw 0 gives (0-128)/128 = -1, and 128 gives 0. 255 becomes 256, giving
    // 1.0. 129 becomes 130, giving 0.015625, so the positive side never yields 1/128.
    return static_cast<float>((v - 128) * 0.0078125);
}

void ControllerDriver::SetIdentity(int32_t controllertype) {
    const bool left = side_ == 0;
    switch (controllertype) {
        case 1:
            serial_number_ = left ? "WMHD316Q512X12_Controller_Left" : "WMHD316Q512X12_Controller_Right";
            break;
        case 2:
            serial_number_ = left ? "LHR-5BC03915left" : "LHR-5BC03915right";
            break;
        // Mode 0 and every mode other than 1 and 2 get the Vemo Zelt serial numbers.
        default:
            serial_number_ = left ? "Vemo Zelt Controller left" : "Vemo Zelt Controller right";
            break;
    }
}

vr::EVRInitError ControllerDriver::Activate(uint32_t unObjectId) {
    object_id_.store(unObjectId);
    vr::IVRProperties* properties = driver_context::Properties();
    // Without a properties interface the container stays invalid, and SetupControllerProperties
    // then returns without setting anything.
    container_ = properties ? properties->TrackedDeviceToPropertyContainer(unObjectId)
                            : vr::k_ulInvalidPropertyContainer;
    SetupControllerProperties();
    CreateControllerInputs();
    activated_.store(true);
    return vr::VRInitError_None;
}

// Only the index is reset; handles_ and activated_ keep their values.
void ControllerDriver::Deactivate() { object_id_.store(vr::k_unTrackedDeviceIndexInvalid); }

vr::DriverPose_t ControllerDriver::GetPose() {
    std::lock_guard<std::mutex> lock(pose_lock_);
    return pose_;
}

void ControllerDriver::SetPose(const vr::DriverPose_t& pose) {
    std::lock_guard<std::mutex> lock(pose_lock_);
    pose_ = pose;
}

void ControllerDriver::SetupControllerProperties() {
    vr::IVRProperties* properties = driver_context::Properties();
    if (!properties) return;
    vr::CVRPropertyHelpers props(properties);
    const vr::PropertyContainerHandle_t c = container_;
    const bool left = side_ == 0;
    const int mode = g_settings.controllertype;

    // Every button bit is advertised, whatever the mode.
    props.SetUint64Property(c, vr::Prop_SupportedButtons_Uint64, 0xFFFFFFFFFFFFFFFFull);
    // For modes outside 0 to 2, only the button mask, role hint, icons and device class are set.
    if (mode >= 0 && mode <= 2) {
        static const char* const kTrackingSystem[3] = {"vemo", "oculus", "lighthouse"};
        static const char* const kControllerType[3] = {"oculus_touch", "oculus_touch", "vive_controller"};
        static const char* const kManufacturer[3] = {"VEMO", "Oculus", "HTC"};
        static const char* const kInputProfile[3] = {"{oculus}/input/touch_profile.json",
                                                     "{oculus}/input/touch_profile.json",
                                                     "{htc}/input/vive_controller_profile.json"};
        static const char* const kRenderModel[3][2] = {
            {"{vemozelt}/rendermodels/vemo_zelt_leftcontroller", "{vemozelt}/rendermodels/vemo_zelt_rightcontroller"},
            {"oculus_cv1_controller_left", "oculus_cv1_controller_right"},
            {"vr_controller_vive_1_5", "vr_controller_vive_1_5"}};
        props.SetInt32Property(c, vr::Prop_Axis0Type_Int32,
                               mode == 2 ? vr::k_eControllerAxis_TrackPad : vr::k_eControllerAxis_Joystick);
        props.SetStringProperty(c, vr::Prop_TrackingSystemName_String, kTrackingSystem[mode]);
        props.SetStringProperty(c, vr::Prop_ControllerType_String, kControllerType[mode]);
        props.SetStringProperty(c, vr::Prop_ManufacturerName_String, kManufacturer[mode]);
        props.SetStringProperty(c, vr::Prop_HardwareRevision_String, "V1.0");
        props.SetStringProperty(c, vr::Prop_InputProfilePath_String, kInputProfile[mode]);
        props.SetStringProperty(c, vr::Prop_ModelNumber_String,
                                left ? "Vemo  Zelt  Controller left" : "Vemo  Zelt  Controller right");
        props.SetStringProperty(c, vr::Prop_RenderModelName_String, kRenderModel[mode][left ? 0 : 1]);
        // For mode 0, the serial number comes from SetIdentity. In mode 0 that is, for example,
        // "oculus/Vemo Zelt Controller left"; if SetIdentity was never called it is just
        // "oculus/".
        const std::string registered = mode == 0   ? "oculus/" + serial_number_
                                       : mode == 1 ? std::string("oculus/WMHD316Q512X13")
                                                   : std::string("htc/vive_proLHR-5BC03915");
        props.SetStringProperty(c, vr::Prop_RegisteredDeviceType_String, registered.c_str());
    }
    props.SetInt32Property(c, vr::Prop_ControllerRoleHint_Int32,
                           left ? vr::TrackedControllerRole_LeftHand : vr::TrackedControllerRole_RightHand);

    static const vr::ETrackedDeviceProperty kIconProps[9] = {
        vr::Prop_NamedIconPathDeviceOff_String,         vr::Prop_NamedIconPathDeviceSearching_String,
        vr::Prop_NamedIconPathDeviceSearchingAlert_String, vr::Prop_NamedIconPathDeviceReady_String,
        vr::Prop_NamedIconPathDeviceReadyAlert_String,  vr::Prop_NamedIconPathDeviceNotReady_String,
        vr::Prop_NamedIconPathDeviceStandby_String,     vr::Prop_NamedIconPathDeviceAlertLow_String,
        vr::Prop_NamedIconPathDeviceStandbyAlert_String};
    // These pair with kIconProps by index. NotReady gets "error", AlertLow gets "ready_low", and
    // the left controller's Off icon is "{vemozelt}/icons/left_controller_off.png".
    static const char* const kIconStates[9] = {"off",   "searching", "searching_alert",
                                               "ready", "ready_alert", "error",
                                               "standby", "ready_low", "ready_alert"};
    for (int i = 0; i < 9; ++i) {
        const std::string path = std::string("{vemozelt}/icons/") + (left ? "left" : "right") +
                                 "_controller_" + kIconStates[i] + ".png";
        props.SetStringProperty(c, kIconProps[i], path.c_str());
    }
    props.SetInt32Property(c, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_Controller);
}

void ControllerDriver::CreateControllerInputs() {
    vr::IVRDriverInput* input = driver_context::DriverInput();
    if (!input) return;
    const vr::PropertyContainerHandle_t c = container_;
    const int mode = g_settings.controllertype;
    // Each helper passes the stored handle in and stores whatever the input interface writes back,
    // ignoring the return code. The haptic component below is different: on an error it falls back
    // to the invalid handle.
    auto boolean = [&](ControllerComponent component) {
        vr::VRInputComponentHandle_t handle = handles_[component].load();
        input->CreateBooleanComponent(c, kComponentPaths[component], &handle);
        handles_[component].store(handle);
    };
    auto scalar = [&](ControllerComponent component, vr::EVRScalarUnits units) {
        vr::VRInputComponentHandle_t handle = handles_[component].load();
        input->CreateScalarComponent(c, kComponentPaths[component], &handle, vr::VRScalarType_Absolute, units);
        handles_[component].store(handle);
    };

    boolean(kApplicationMenuClick);
    boolean(kTriggerClick);
    scalar(kTriggerValue, vr::VRScalarUnits_NormalizedOneSided);
    boolean(kSystemClick);
    boolean(kGripClick);
    // Modes 2 and 3 get trackpad components. Modes 0 and 1 get the joystick, grip value and touch,
    // their side's face buttons and trigger touch. Any other mode gets only the five common
    // components and the haptic. Components never created keep handle 0.
    if (mode == 2 || mode == 3) {
        boolean(kTrackpadClick);
        boolean(kTrackpadTouch);
        scalar(kTrackpadX, vr::VRScalarUnits_NormalizedTwoSided);
        scalar(kTrackpadY, vr::VRScalarUnits_NormalizedTwoSided);
    } else if (mode == 0 || mode == 1) {
        boolean(kJoystickClick);
        boolean(kJoystickTouch);
        scalar(kJoystickX, vr::VRScalarUnits_NormalizedTwoSided);
        scalar(kJoystickY, vr::VRScalarUnits_NormalizedTwoSided);
        scalar(kGripValue, vr::VRScalarUnits_NormalizedOneSided);
        boolean(kGripTouch);
        if (side_ == 1) {
            boolean(kAClick);
            boolean(kATouch);
            boolean(kBClick);
            boolean(kBTouch);
        } else {
            boolean(kXClick);
            boolean(kXTouch);
            boolean(kYClick);
            boolean(kYTouch);
        }
        boolean(kTriggerTouch);
    }
    vr::VRInputComponentHandle_t haptic = vr::k_ulInvalidInputComponentHandle;
    if (input->CreateHapticComponent(c, kComponentPaths[kHaptic], &haptic) != vr::VRInputError_None) {
        haptic = vr::k_ulInvalidInputComponentHandle;
    }
    handles_[kHaptic].store(haptic);
}

void ControllerDriver::Update(ControllerComponent component, bool value) {
    if (vr::IVRDriverInput* input = driver_context::DriverInput()) {
        // The time offset of 0 applies the update now. Nothing is sent when no driver input
        // interface is available.
        input->UpdateBooleanComponent(handles_[component].load(), value, 0);
    }
}

void ControllerDriver::Update(ControllerComponent component, float value) {
    if (vr::IVRDriverInput* input = driver_context::DriverInput()) {
        input->UpdateScalarComponent(handles_[component].load(), value, 0);
    }
}

void ControllerDriver::UpdateControllerInputs() {
    // Stops all updates after Deactivate.
    if (object_id_.load() == vr::k_unTrackedDeviceIndexInvalid) return;
    const int mode = g_settings.controllertype;
    // Touch is inferred from the stick: any position other than exactly (128, 128) counts as
    // touched.
    const bool touched = !(stick_y_ == 128 && stick_x_ == 128);

    // In buttons_, bits 0 to 3 are the face buttons (click, touch, click, touch) and bit 4 is the
    // stick or trackpad click. Bit 8 is the grip click in mode 2, bit 12 the system button and bit
    // 13 the application menu. Bit 6 is only logged.
    Update(kApplicationMenuClick, Bit(buttons_, 13));
    if (mode == 0 || mode == 1) Update(kTriggerTouch, trigger_ != 0);
    // A trigger byte of 255 gives value 1.0 and a click. A byte of 128 gives about 0.502 and no
    // click.
    Update(kTriggerValue, static_cast<float>(trigger_ / 255.0));
    Update(kTriggerClick, trigger_ == 255);
    if (Bit(buttons_, 6)) DriverLog("kTriggerTouch\n");

    if (mode == 2) {
        Update(kTrackpadClick, Bit(buttons_, 4));
        Update(kTrackpadTouch, touched);
        Update(kTrackpadX, ControllerAxisValue(stick_x_));
        Update(kTrackpadY, ControllerAxisValue(stick_y_));
        // Mode 2 takes the grip click from bit 8, while modes 0 and 1 below derive it from the
        // grip byte.
        Update(kGripClick, Bit(buttons_, 8));
    } else if (mode == 0 || mode == 1) {
        Update(kJoystickClick, Bit(buttons_, 4));
        Update(kJoystickTouch, touched);
        Update(kJoystickX, ControllerAxisValue(stick_x_));
        Update(kJoystickY, ControllerAxisValue(stick_y_));
        // The grip byte follows the trigger's rule: any non-zero value is a touch, the value is
        // grip/255, and only 255 clicks.
        Update(kGripTouch, grip_ != 0);
        Update(kGripValue, grip_ / 255.0f);
        Update(kGripClick, grip_ == 255);
        if (side_ == 1) {
            Update(kAClick, Bit(buttons_, 0));
            Update(kATouch, Bit(buttons_, 1));
            Update(kBClick, Bit(buttons_, 2));
            Update(kBTouch, Bit(buttons_, 3));
        } else {
            Update(kXClick, Bit(buttons_, 0));
            Update(kXTouch, Bit(buttons_, 1));
            Update(kYClick, Bit(buttons_, 2));
            Update(kYTouch, Bit(buttons_, 3));
        }
    }
    // Sent in every mode, even one whose components were not all created.
    Update(kSystemClick, Bit(buttons_, 12));
}
