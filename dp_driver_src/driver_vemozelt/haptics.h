// The headset's haptic output report (64 bytes): 0xAA, duration, frequency, amplitude
// (floats, little-endian), controller (0 left, 1 right, 10 neither), zeros.
#pragma once

#include <array>
#include <cstdint>

#include <openvr_driver.h>

using HapticReportBytes = std::array<uint8_t, 64>;

// The report for one haptic event; the controller, duration and frequency as sent are also
// handed back where asked for.
HapticReportBytes BuildHapticOutputReport(const vr::VREvent_HapticVibration_t& haptic, uint8_t* controller,
                                          float* duration, float* frequency);
