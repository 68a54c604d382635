// The head-mounted display as SteamVR sees it: its tracked-device calls, its display
// component (display_component.cpp), its lens table (lens_model.cpp) and its hot keys.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <openvr_driver.h>

struct AudioCaptureContext;

// Driver-wide pose-log switch: off at load, switched by the hot keys, read before the
// per-report pose lines are written.
extern std::atomic<bool> g_pose_log;

class HmdDeviceDriver : public vr::ITrackedDeviceServerDriver, public vr::IVRDisplayComponent {
public:
    HmdDeviceDriver();
    ~HmdDeviceDriver();

    // Sets the serial and model numbers for a controller mode (controllertype).
    void SetIdentity(int32_t controllertype);
    // Asks the GPU for direct mode, prepares the display values and starts the hot-key
    // thread; always true.
    bool Init();
    // Stops the PC-sound stream and the hot-key thread and waits for them.
    void Cleanup();

    // ITrackedDeviceServerDriver
    vr::EVRInitError Activate(uint32_t unObjectId) override;
    void Deactivate() override;
    void EnterStandby() override;
    void* GetComponent(const char* pchComponentNameAndVersion) override;
    void DebugRequest(const char* pchRequest, char* pchResponseBuffer,
                      uint32_t unResponseBufferSize) override;
    vr::DriverPose_t GetPose() override;
    // Reads the keyboard once: IPD, system buttons, restart and the pose-log switch.
    virtual void PollHotkeys();

    // IVRDisplayComponent
    void GetWindowBounds(int32_t* pnX, int32_t* pnY, uint32_t* pnWidth, uint32_t* pnHeight) override;
    bool IsDisplayOnDesktop() override;
    bool IsDisplayRealDisplay() override;
    void GetRecommendedRenderTargetSize(uint32_t* pnWidth, uint32_t* pnHeight) override;
    void GetEyeOutputViewport(vr::EVREye eEye, uint32_t* pnX, uint32_t* pnY, uint32_t* pnWidth,
                              uint32_t* pnHeight) override;
    void GetProjectionRaw(vr::EVREye eEye, float* pfLeft, float* pfRight, float* pfTop,
                          float* pfBottom) override;
    vr::DistortionCoordinates_t ComputeDistortion(vr::EVREye eEye, float fU, float fV) override;

    // The last head pose, replaced whole: GetPose on SteamVR's thread never sees a pose
    // half written by the HID reader.
    void SetPose(const vr::DriverPose_t& pose);

    // Lens offsets from a 64-byte headset report of kind 3 (other kinds are ignored).
    void ApplyLensOffsets(const uint8_t* report);
    // Writes the bucket of ipd: left pair (a, b), right pair (c, d).
    void StoreLensOffsetsForIpd(float ipd, float a, float b, float c, float d);

    void SetupHmdProperties();

    AudioCaptureContext* capture_ = nullptr;
    int32_t edid_vendor_id_ = 0xB259;
    vr::HmdMatrix34_t eye_to_head_left_ = {};
    vr::HmdMatrix34_t eye_to_head_right_ = {};
    // Written only through SetPose, read only through GetPose (both under pose_lock_).
    vr::DriverPose_t pose_ = {};
    std::atomic<float> lens_offsets_[12] = {};
    std::atomic<bool> activated_{false};
    float fScale = 1.0f;
    float predicted_ = -10.0f;
    float predicted_step_ = -1.0f;
    // Written by the hot-key thread and by the HID reader.
    std::atomic<float> ipd_{0.0634f};
    std::atomic<uint32_t> object_id_{vr::k_unTrackedDeviceIndexInvalid};
    std::string serial_number_;
    std::string model_number_;
    float offset_divisor_left_ = 0.1203624f;
    float offset_divisor_right_ = 0.06307f;
    int32_t window_x_ = 0;
    int32_t window_y_ = 0;
    int32_t window_width_ = 3664;
    int32_t window_height_ = 1920;
    int32_t render_target_width_ = 0;
    int32_t render_target_height_ = 0;
    float seconds_vsync_to_photons_ = 0.0f;
    float display_frequency_ = 0.0f;
    HANDLE hotkey_thread_ = nullptr;
    std::atomic<bool> hotkey_stop_{false};

private:
    std::mutex pose_lock_;
};

// The hot-key thread: PollHotkeys every 80 ms until the HMD's stop flag is set.
DWORD WINAPI HmdHotkeyThread(LPVOID parameter);

// Serial and model numbers of the HMD and both controllers, from the settings record's
// controllertype; called once the settings are loaded, before the HID reader can add them.
void SetDeviceIdentities();

extern HmdDeviceDriver g_hmd;
