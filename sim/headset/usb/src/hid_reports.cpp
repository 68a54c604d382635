/*
 * Packs PoseFields, lens offsets and filler reports into 64-byte HidReports and reads pose and
 * haptic bytes back. Floats travel as their IEEE bit pattern, low byte first, while 16-bit fields
 * and the 64-bit timestamp go high byte first. EncodePoseReport and DecodePoseReport use the same
 * offsets, so a round trip restores every pose field except the kind, which only ReportKindOf
 * reads from byte 2.
 */
#include "sim_headset/hid_reports.h"

#include <cstdio>
#include <cstring>

namespace sim_headset {

namespace {

// Copies the float's bits and writes them low byte first at r[at..at+3]: 1.0f, whose bits are
// 0x3F800000, becomes 00 00 80 3F.
void PutFloat(HidReport& r, size_t at, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

float GetFloat(const uint8_t* p) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(p[i]) << (8 * i);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// High byte first: an int16_t of -200, cast to 0xFF38, is written FF 38.
void PutU16(HidReport& r, size_t at, uint16_t value) {
    r[at] = static_cast<uint8_t>(value >> 8);
    r[at + 1] = static_cast<uint8_t>(value);
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

HidReport EncodePoseReport(ReportKind kind, const PoseFields& f) {
    HidReport r{};
    // The kind goes in the top three bits and the status is cut to five: kind 2 with status 2
    // gives 0x42, and a status of 33 would be stored as 1.
    r[2] = static_cast<uint8_t>((kind << 5) | (f.status & 0x1F));
    for (int i = 0; i < 4; ++i) PutFloat(r, 3 + 4 * i, f.rotation[i]);
    for (int i = 0; i < 3; ++i) PutFloat(r, 19 + 4 * i, f.position[i]);
    for (int i = 0; i < 3; ++i) {
        PutU16(r, 31 + 2 * i, static_cast<uint16_t>(f.velocity[i]));
        PutU16(r, 37 + 2 * i, static_cast<uint16_t>(f.acceleration[i]));
        PutU16(r, 43 + 2 * i, static_cast<uint16_t>(f.angular_velocity[i]));
    }
    PutU16(r, 49, f.buttons);
    r[51] = f.stick_y;
    r[52] = f.stick_x;
    r[53] = f.trigger;
    r[54] = f.grip;
    // The shift is 56 for the first byte, so the most significant byte lands at offset 55.
    for (int i = 0; i < 8; ++i) r[55 + i] = static_cast<uint8_t>(f.timestamp >> (8 * (7 - i)));
    r[63] = f.ipd_code;
    return r;
}

HidReport EncodeLensReport(const std::array<float, 12>& offsets, uint8_t status) {
    HidReport r{};
    r[2] = static_cast<uint8_t>((kLensOffsets << 5) | (status & 0x1F));
    for (size_t i = 0; i < offsets.size(); ++i) PutFloat(r, 5 + 4 * i, offsets[i]);
    return r;
}

// The kind is masked to three bits, so kind 9 would read back as 1; the fill covers every byte
// except byte 2.
HidReport EncodeOtherReport(uint8_t kind, uint8_t status, uint8_t fill) {
    HidReport r;
    r.fill(fill);
    r[2] = static_cast<uint8_t>(((kind & 7) << 5) | (status & 0x1F));
    return r;
}

PoseFields DecodePoseReport(const HidReport& r) {
    PoseFields f;
    f.status = r[2] & 0x1F;
    for (int i = 0; i < 4; ++i) f.rotation[i] = GetFloat(&r[3 + 4 * i]);
    for (int i = 0; i < 3; ++i) f.position[i] = GetFloat(&r[19 + 4 * i]);
    for (int i = 0; i < 3; ++i) {
        // Casting back to int16_t restores the sign: 0xFF38 reads as -200.
        f.velocity[i] = static_cast<int16_t>(GetU16(&r[31 + 2 * i]));
        f.acceleration[i] = static_cast<int16_t>(GetU16(&r[37 + 2 * i]));
        f.angular_velocity[i] = static_cast<int16_t>(GetU16(&r[43 + 2 * i]));
    }
    f.buttons = GetU16(&r[49]);
    f.stick_y = r[51];
    f.stick_x = r[52];
    f.trigger = r[53];
    f.grip = r[54];
    f.timestamp = 0;
    for (int i = 0; i < 8; ++i) f.timestamp = (f.timestamp << 8) | r[55 + i];
    f.ipd_code = r[63];
    return f;
}

HapticReport DecodeHapticReport(const uint8_t* data, size_t size) {
    HapticReport h;
    h.raw.assign(data, data + size);
    // Fields are read from any report of at least 14 bytes, whether well formed or not; below that
    // they stay 0.
    h.well_formed = size == 64 && data[0] == 0xAA;
    if (size >= 14) {
        h.duration = GetFloat(data + 1);
        h.frequency = GetFloat(data + 5);
        h.amplitude = GetFloat(data + 9);
        h.controller = data[13];
    }
    return h;
}

std::string HexBytes(const uint8_t* data, size_t size) {
    std::string out;
    char byte[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof(byte), i ? " %02X" : "%02X", data[i]);
        out += byte;
    }
    return out;
}

}  // namespace sim_headset
