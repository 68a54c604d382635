// The display half of the head-mounted display: one portrait panel of 1920 x 3664 pixels,
// driven in direct mode, that carries both eyes one above the other.
#include "driver_context.h"
#include "hmd_device_driver.h"
#include "plugin_settings.h"
#include "steamvr_settings_fix.h"

namespace {

// SteamVR versions before this one expect the left eye in the panel's top half.
constexpr int kRightEyeOnTopFromVersion = 1218;

}  // namespace

void HmdDeviceDriver::GetWindowBounds(int32_t* pnX, int32_t* pnY, uint32_t* pnWidth, uint32_t* pnHeight) {
    DriverLog("HmdDeviceDriver::GetWindowBounds : %d, %d, %d, %d\n", window_x_, window_y_,
              window_width_, window_height_);
    // The members hold the panel's long side as its width; SteamVR sees it portrait.
    if (pnX) *pnX = window_x_;
    if (pnY) *pnY = window_y_;
    if (pnWidth) *pnWidth = static_cast<uint32_t>(window_height_);
    if (pnHeight) *pnHeight = static_cast<uint32_t>(window_width_);
}

bool HmdDeviceDriver::IsDisplayOnDesktop() { return false; }

bool HmdDeviceDriver::IsDisplayRealDisplay() { return true; }

void HmdDeviceDriver::GetRecommendedRenderTargetSize(uint32_t* pnWidth, uint32_t* pnHeight) {
    render_target_width_ = static_cast<int32_t>(static_cast<float>(window_height_) * fScale);
    render_target_height_ = static_cast<int32_t>(static_cast<float>(window_width_) * 0.5f * fScale);
    if (pnWidth) *pnWidth = static_cast<uint32_t>(render_target_width_);
    if (pnHeight) *pnHeight = static_cast<uint32_t>(render_target_height_);
    DriverLog("HmdDeviceDriver::GetRecommendedRenderTargetSize: pnWidth = %d, pnHeight = %d, fScale = %f \n",
              render_target_width_, render_target_height_, fScale);
}

void HmdDeviceDriver::GetEyeOutputViewport(vr::EVREye eEye, uint32_t* pnX, uint32_t* pnY,
                                           uint32_t* pnWidth, uint32_t* pnHeight) {
    const uint32_t x = 0;
    const uint32_t width = static_cast<uint32_t>(window_height_);
    const uint32_t height = static_cast<uint32_t>(window_width_ / 2);
    uint32_t y = eEye == vr::Eye_Right ? 0 : height;
    // Read afresh each time: SteamVR asks only while it sets the display up.
    const int version = GetSteamVrVersion();
    if (version < kRightEyeOnTopFromVersion || g_settings.reversal == 1) {
        y = eEye == vr::Eye_Left ? 0 : height;
    }
    if (pnX) *pnX = x;
    if (pnY) *pnY = y;
    if (pnWidth) *pnWidth = width;
    if (pnHeight) *pnHeight = height;
    DriverLog("HmdDeviceDriver::GetEyeOutputViewport: eye=%d, x=%d, y=%d, width=%d, height=%d \n",
              static_cast<int>(eEye), x, y, width, height);
}

void HmdDeviceDriver::GetProjectionRaw(vr::EVREye eEye, float* pfLeft, float* pfRight, float* pfTop,
                                       float* pfBottom) {
    // 90 degrees across in both directions.
    const float left = -1.0f, right = 1.0f, top = -1.0f, bottom = 1.0f;
    if (pfLeft) *pfLeft = left;
    if (pfRight) *pfRight = right;
    if (pfTop) *pfTop = top;
    if (pfBottom) *pfBottom = bottom;
    DriverLog("CTolmarDeviceDriver::GetProjectionRaw: eye=%d, %f, %f, %f, %f, %f,%f\n",
              static_cast<int>(eEye), left, right, top, bottom, 101.0, 1.0);
}
