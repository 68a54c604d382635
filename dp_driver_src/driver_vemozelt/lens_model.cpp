/*
 * Builds the distortion mesh SteamVR asks the display component for: headset reports fill a
 * 12-value table of per-eye lens offsets, and each ComputeDistortion call picks the pair for the
 * current IPD bucket, turns the eye's UV onto the portrait panel and runs it through DistortUv.
 * DistortUv scales into lens coordinates with LensScale, takes one radial factor per colour from
 * DistortionPolynomial and maps back into 0..1. The table is shared through atomics between the
 * HID reader, which calls ApplyLensOffsets, and SteamVR's thread.
 */
#include "lens_model.h"

#include <cmath>
#include <cstring>

#include "driver_context.h"
#include "hmd_device_driver.h"

LensBucket LensBucketForIpd(float ipd) {
    // Compared in double: the float nearest 0.06 lies just below it, the one nearest 0.065
    // just below that limit too.
    const double wide = ipd;
    // The IPDs ApplyLensOffsets stores with fall one per bucket: 0.058 gives Low, 0.063 Middle,
    // 0.069 High.
    if (wide <= 0.06) return LensBucket::Low;
    if (wide < 0.065) return LensBucket::Middle;
    return LensBucket::High;
}

ColourFactors DistortionPolynomial(float r2) {
    static const double kCoefficients[10] = {0.3891, 0.3883, 0.7307, 0.0001474, 0.3599,
                                             0.2769, 0.1259, 0.05259, 0.0155,    0.1247};
    const double x = r2;
    double g = 1.0;
    // g = 1 + sum of kCoefficients[k-1] * x^k for k = 1..10; the inner loop builds each power by
    // repeated multiplication. At r2 = 0, green is 1, red 0.997106 and blue 1.006197.
    for (int power = 1; power <= 10; ++power) {
        double term = kCoefficients[power - 1] * x;
        for (int k = 1; k < power; ++k) term *= x;
        g += term;
    }
    ColourFactors factors;
    factors.green = static_cast<float>(g);
    const double s = std::sqrt(x);
    const double green = factors.green;
    factors.red = static_cast<float>((0.997106 - 0.007057 * x - 0.007586 * s) * green);
    factors.blue = static_cast<float>((1.006197 + 0.01459 * x + 0.01529 * s) * green);
    return factors;
}

float LensScale(float v) {
    // Works out to v * 1.5640531, but each step is rounded to float in this order, so folding the
    // constants would change the last bits. Example: v = 0.5 gives about 0.782.
    float s = v + v;
    s = s * 1920.0f;
    s = s * 0.5f;
    s = s * 0.1203624f;
    s = s / 3664.0f;
    s = s / 0.040326f;
    return s;
}

DistortedUv DistortUv(UvPair p, UvPair o) {
    // The point is moved by the offset and centred on 0.5 before scaling, while the offset alone
    // is scaled and taken off after the factor. With p = (0.5, 0.5) and o = (0, 0), x = y = 0, so
    // every colour maps back to (0.5, 0.5).
    const float x = LensScale((o.first + p.first) - 0.5f);
    const float y = LensScale((o.second + p.second) - 0.5f);
    const float ox = LensScale(o.first);
    const float oy = LensScale(o.second);
    const float r2 = y * y + x * x;
    const ColourFactors k = DistortionPolynomial(r2);
    auto apply = [&](float factor) {
        UvPair c;
        c.first = (x * factor - ox) * 0.5f + 0.5f;
        c.second = (y * factor - oy) * 0.5f + 0.5f;
        return c;
    };
    return DistortedUv{apply(k.red), apply(k.green), apply(k.blue)};
}

// ---- the head-mounted display's lens table ---------------------------------------------

void HmdDeviceDriver::StoreLensOffsetsForIpd(float ipd, float a, float b, float c, float d) {
    const LensBucket bucket = LensBucketForIpd(ipd);
    // Table layout is left pairs at 0, 2 and 4, then right pairs at 6, 8 and 10. For example, ipd
    // 0.063 falls in Middle and writes 2, 3, 8 and 9.
    const int left = LensOffsetIndex(bucket, 0);
    const int right = LensOffsetIndex(bucket, 1);
    lens_offsets_[left].store(a, std::memory_order_relaxed);
    lens_offsets_[left + 1].store(b, std::memory_order_relaxed);
    lens_offsets_[right].store(c, std::memory_order_relaxed);
    lens_offsets_[right + 1].store(d, std::memory_order_relaxed);
}

void HmdDeviceDriver::ApplyLensOffsets(const uint8_t* report) {
    // Bits 5 to 7 of byte 2 give the report kind. The twelve floats fill bytes 5 to 52, which fits
    // in the 64-byte report.
    if (!report || (report[2] >> 5) != 3) return;
    float o[12];
    for (int i = 0; i < 12; ++i) {
        // Little-endian on the wire, as on the PC.
        uint32_t bits = static_cast<uint32_t>(report[5 + 4 * i]) |
                        static_cast<uint32_t>(report[6 + 4 * i]) << 8 |
                        static_cast<uint32_t>(report[7 + 4 * i]) << 16 |
                        static_cast<uint32_t>(report[8 + 4 * i]) << 24;
        std::memcpy(&o[i], &bits, sizeof(float));
    }
    auto near_zero = [](float v) { return std::fabs(static_cast<double>(v)) < 0.0001; };
    // Only the second set, o[4] to o[7], is tested for being near zero to decide that just one set
    // was sent.
    if (near_zero(o[4]) && near_zero(o[5]) && near_zero(o[6]) && near_zero(o[7])) {
        // A headset calibrated for one IPD only sends one set: every bucket takes it.
        StoreLensOffsetsForIpd(0.058f, o[0], o[1], o[2], o[3]);
        StoreLensOffsetsForIpd(0.063f, o[0], o[1], o[2], o[3]);
        StoreLensOffsetsForIpd(0.069f, o[0], o[1], o[2], o[3]);
    } else {
        StoreLensOffsetsForIpd(0.058f, o[0], o[1], o[2], o[3]);
        StoreLensOffsetsForIpd(0.063f, o[4], o[5], o[6], o[7]);
        StoreLensOffsetsForIpd(0.069f, o[8], o[9], o[10], o[11]);
    }
    DriverLog("set offset ipd=%f,offset0=%f,offset1=%f,offset2=%f,offset3=%f,offset4=%f,"
              "offset5=%f,offset6=%f, \t\toffset7=%f, offset8=%f, offset9=%f, offset10=%f, "
              "offset11=%f",
              ipd_.load(), o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10],
              o[11]);
}

vr::DistortionCoordinates_t HmdDeviceDriver::ComputeDistortion(vr::EVREye eEye, float fU,
                                                               float fV) {
    // Each eye's half-width over the panel height; with the default 3664 by 1920 window this is
    // 1832 / 1920, about 0.9542.
    const float aspect = static_cast<float>((window_width_ * 0.5) / window_height_);
    const float ipd = ipd_.load();
    const LensBucket bucket = LensBucketForIpd(ipd);
    float table[12];
    // Copied once, so the log line and the mesh both use the same values.
    for (int i = 0; i < 12; ++i) table[i] = lens_offsets_[i].load(std::memory_order_relaxed);
    const int left = LensOffsetIndex(bucket, 0);
    const int right = LensOffsetIndex(bucket, 1);
    float left_first = table[left];
    const float left_second = table[left + 1];
    const float right_first = table[right];
    const float right_second = table[right + 1];
    // The wide-IPD lens position moves the left image further than its calibration says.
    if (bucket == LensBucket::High) left_first = left_first * 8.0f;

    DriverLog("get offset ipd=%f,offset0=%f,offset1=%f,offset2=%f,offset3=%f,offset4=%f,"
              "offset5=%f,offset6=%f, \t\toffset7=%f, offset8=%f, offset9=%f, offset10=%f, "
              "offset11=%f",
              ipd, table[0], table[1], table[2], table[3], table[4], table[5], table[6],
              table[7], table[8], table[9], table[10], table[11]);

    // The stored offsets are scaled by m and divided by the eye's divisor, giving UV offsets in
    // panel units.
    const float m = aspect * 0.002f;
    const UvPair l{(m * left_first) / offset_divisor_left_, (m * left_second) / offset_divisor_left_};
    const UvPair r{(m * right_first) / offset_divisor_right_,
                   (m * right_second) / offset_divisor_right_};
    // The panel is portrait: the eye image is turned a quarter turn onto it.
    const UvPair p{(1.0f - fV) * aspect, fU * aspect};
    const DistortedUv uv = DistortUv(p, eEye == vr::Eye_Left ? l : r);

    vr::DistortionCoordinates_t result;
    result.rfRed[0] = uv.red.first;
    result.rfRed[1] = uv.red.second;
    result.rfGreen[0] = uv.green.first;
    result.rfGreen[1] = uv.green.second;
    result.rfBlue[0] = uv.blue.first;
    result.rfBlue[1] = uv.blue.second;
    return result;
}
