// SteamVR's events for the driver: haptic pulses become the headset's HID output reports;
// after every emptying of the queue motion smoothing is kept off.
#include <windows.h>

#include <cstring>

#include "controller_driver.h"
#include "driver_context.h"
#include "haptics.h"
#include "hid_link.h"
#include "steamvr_settings_fix.h"
#include "worker_threads.h"

HapticReportBytes BuildHapticOutputReport(const vr::VREvent_HapticVibration_t& haptic, uint8_t* controller_out,
                                          float* duration_out, float* frequency_out) {
    uint8_t controller = 10;
    // Handle 0 is no component (a failed creation): it never matches.
    const vr::VRInputComponentHandle_t left = g_left_controller.HapticHandle();
    const vr::VRInputComponentHandle_t right = g_right_controller.HapticHandle();
    if (left != vr::k_ulInvalidInputComponentHandle && haptic.componentHandle == left) controller = 0;
    if (right != vr::k_ulInvalidInputComponentHandle && haptic.componentHandle == right) controller = 1;
    // Below the headset's minimum (or not a number at all): the minimum.
    float frequency = haptic.fFrequency;
    if (!(frequency >= 1.0f)) frequency = 1.0f;
    float duration = haptic.fDurationSeconds;
    if (!(static_cast<double>(duration) >= 0.1)) duration = 0.1f;
    const float amplitude = haptic.fAmplitude;

    HapticReportBytes report;
    report.fill(0);
    report[0] = 0xAA;
    std::memcpy(&report[1], &duration, 4);
    std::memcpy(&report[5], &frequency, 4);
    std::memcpy(&report[9], &amplitude, 4);
    report[13] = controller;
    if (controller_out) *controller_out = controller;
    if (duration_out) *duration_out = duration;
    if (frequency_out) *frequency_out = frequency;
    return report;
}

namespace {

void SendHapticReport(const vr::VREvent_HapticVibration_t& haptic) {
    uint8_t controller = 10;
    float duration = 0, frequency = 0;
    const HapticReportBytes report = BuildHapticOutputReport(haptic, &controller, &duration, &frequency);
    HidLink& link = HidLink::Get();
    // Nothing written (a closed device) is no failure.
    int n = 0;
    link.EnterForWrite();  // after the reader's current read at most
    if (link.device_) {
        n = hid_write(link.device_, report.data(), report.size());
        if (n < 0) {
            // The reader sees the closed device at its next pass and reconnects.
            hid_close(link.device_);
            link.device_ = nullptr;
        }
    }
    LeaveCriticalSection(&link.lock_);
    if (n < 0) DriverLog("haptic error\n");
    DriverLog("haptic_vibration ret=%d amplitude=%f, frenquency=%f,duration=%f\n", controller,
              static_cast<double>(haptic.fAmplitude), static_cast<double>(frequency),
              static_cast<double>(duration));
}

}  // namespace

unsigned __stdcall ServerEventThread(void*) {
    NameThisThread(L"vemo events");
    while (g_running.load()) {
        vr::VREvent_t event;
        vr::IVRServerDriverHost* host = driver_context::ServerDriverHost();
        while (host && host->PollNextEvent(&event, sizeof(event))) {
            if (event.eventType == vr::VREvent_Input_HapticVibration) {
                // Copied out: outside Windows the event's data may lie off its own alignment.
                const vr::VREvent_HapticVibration_t haptic = event.data.hapticVibration;
                SendHapticReport(haptic);
            }
        }
        DisableMotionSmoothing();
        Sleep(5);
    }
    return 0;
}
