// The headset's two hand controllers as SteamVR sees them, with their input components.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <openvr_driver.h>

// The controllers' input components, in the order their handles are kept.
enum ControllerComponent {
    kApplicationMenuClick,
    kTriggerClick,
    kTriggerValue,
    kTriggerTouch,
    kTrackpadClick,
    kTrackpadTouch,
    kTrackpadX,
    kTrackpadY,
    kJoystickClick,
    kJoystickTouch,
    kJoystickX,
    kJoystickY,
    kGripTouch,
    kGripValue,
    kGripClick,
    kXClick,
    kXTouch,
    kYClick,
    kYTouch,
    kAClick,
    kATouch,
    kBClick,
    kBTouch,
    kSystemClick,
    kHaptic,
    kControllerComponentCount
};

// The input path of a component ("/input/trigger/value", "/output/haptic", ...).
const char* ControllerComponentPath(ControllerComponent component);

// A raw stick or trackpad byte as an axis value: 0 gives -1, 128 gives 0, 255 gives 1.
float ControllerAxisValue(uint8_t raw);

class ControllerDriver : public vr::ITrackedDeviceServerDriver {
public:
    explicit ControllerDriver(int32_t side) : side_(side) {}
    virtual ~ControllerDriver() = default;

    // Sets the serial number for a controller mode (controllertype).
    void SetIdentity(int32_t controllertype);

    // ITrackedDeviceServerDriver
    vr::EVRInitError Activate(uint32_t unObjectId) override;
    void Deactivate() override;
    void EnterStandby() override {}
    void* GetComponent(const char*) override { return nullptr; }
    void DebugRequest(const char*, char*, uint32_t) override {}
    vr::DriverPose_t GetPose() override;

    void SetupControllerProperties();
    void CreateControllerInputs();
    // Turns the raw bytes of the last report into input-component updates.
    void UpdateControllerInputs();

    // The last pose, replaced whole: GetPose never sees a pose half written.
    void SetPose(const vr::DriverPose_t& pose);

    vr::VRInputComponentHandle_t Handle(ControllerComponent component) const {
        return handles_[component].load();
    }
    vr::VRInputComponentHandle_t HapticHandle() const { return Handle(kHaptic); }

    // Raw bytes of the last report, written and read on the HID reader's thread.
    uint16_t buttons_ = 0;
    uint8_t stick_y_ = 128;
    uint8_t stick_x_ = 128;
    uint8_t trigger_ = 0;
    uint8_t grip_ = 0;
    // Written only through SetPose, read only through GetPose.
    vr::DriverPose_t pose_ = {};
    std::atomic<bool> activated_{false};
    const int32_t side_;  // 0 left, 1 right
    std::atomic<uint32_t> object_id_{0};
    vr::PropertyContainerHandle_t container_ = vr::k_ulInvalidPropertyContainer;
    std::atomic<vr::VRInputComponentHandle_t> handles_[kControllerComponentCount] = {};
    std::string serial_number_;

private:
    void Update(ControllerComponent component, bool value);
    void Update(ControllerComponent component, float value);

    std::mutex pose_lock_;
};

extern ControllerDriver g_left_controller;
extern ControllerDriver g_right_controller;
