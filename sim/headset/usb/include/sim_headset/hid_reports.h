// The headset's HID reports, byte for byte: 64-byte input reports (kind in bits 7-5 of
// byte 2, status in bits 4-0; floats little-endian, 16- and 64-bit integers big-endian)
// and the 64-byte haptic output report (0xAA first).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim_headset {

using HidReport = std::array<uint8_t, 64>;

enum ReportKind : uint8_t {
    kHmdPose = 0,
    kLeftControllerPose = 1,
    kRightControllerPose = 2,
    kLensOffsets = 3,
};

// One pose report's fields as the headset sends them (kinds 0 to 2).
struct PoseFields {
    uint8_t status = 0;
    float rotation[4] = {0, 0, 0, 1};  // x, y, z, w
    float position[3] = {0, 0, 0};     // metres
    int16_t velocity[3] = {0, 0, 0};          // mm/s
    int16_t acceleration[3] = {0, 0, 0};      // cm/s^2
    int16_t angular_velocity[3] = {0, 0, 0};  // centiradians/s
    uint16_t buttons = 0;
    uint8_t stick_y = 128;
    uint8_t stick_x = 128;
    uint8_t trigger = 0;
    uint8_t grip = 0;
    uint64_t timestamp = 0;  // the headset's clock, nanoseconds
    uint8_t ipd_code = 56;   // kind 0: IPD = (code + 578) / 10000 m
};

HidReport EncodePoseReport(ReportKind kind, const PoseFields& fields);
// Twelve lens offsets in bytes 5-52.
HidReport EncodeLensReport(const std::array<float, 12>& offsets, uint8_t status = 0);
// Kinds 4 to 7 (or any kind): byte 2 set, every other byte fill.
HidReport EncodeOtherReport(uint8_t kind, uint8_t status = 0, uint8_t fill = 0);

// The inverse of EncodePoseReport, for checks.
PoseFields DecodePoseReport(const HidReport& report);
inline uint8_t ReportKindOf(const HidReport& report) { return report[2] >> 5; }

// A haptic report as the headset received it.
struct HapticReport {
    std::vector<uint8_t> raw;  // exactly as written
    std::chrono::steady_clock::time_point received{};
    bool well_formed = false;  // 64 bytes, 0xAA first
    float duration = 0;        // seconds
    float frequency = 0;       // Hz
    float amplitude = 0;
    uint8_t controller = 0;    // 0 left, 1 right, 10 neither
};
HapticReport DecodeHapticReport(const uint8_t* data, size_t size);

// "AA CD CC ..." for messages and reports.
std::string HexBytes(const uint8_t* data, size_t size);

}  // namespace sim_headset
