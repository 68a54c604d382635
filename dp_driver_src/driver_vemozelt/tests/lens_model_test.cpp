// The lens model against the headset's calibration figures, digit for digit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver_log_capture.h"
#include "driver_context.h"
#include "hmd_device_driver.h"
#include "lens_model.h"

namespace {

// The figures are printed to a given number of digits: the value must round to them.
void ExpectPrinted(float actual, double printed, double last_digit, const std::string& what) {
    EXPECT_LE(std::fabs(actual - printed), last_digit / 2) << what << ": " << actual;
}

std::vector<uint8_t> LensReport(const float (&offsets)[12], uint8_t byte2 = 0x60) {
    std::vector<uint8_t> report(64, 0);
    report[2] = byte2;
    for (int i = 0; i < 12; ++i) std::memcpy(&report[5 + 4 * i], &offsets[i], 4);
    return report;
}

std::vector<float> Table(const HmdDeviceDriver& hmd) {
    std::vector<float> t;
    for (const auto& v : hmd.lens_offsets_) t.push_back(v.load());
    return t;
}

TEST(LensModel, PolynomialGivesTheCalibrationFactors) {
    const ColourFactors at0 = DistortionPolynomial(0.0f);
    EXPECT_EQ(at0.red, 0.997106f);
    EXPECT_EQ(at0.green, 1.0f);
    EXPECT_EQ(at0.blue, 1.006197f);
    const ColourFactors at1 = DistortionPolynomial(1.0f);
    ExpectPrinted(at1.red, 3.402994, 1e-6, "red at 1");
    ExpectPrinted(at1.green, 3.463737, 1e-6, "green at 1");
    ExpectPrinted(at1.blue, 3.588699, 1e-6, "blue at 1");
}

TEST(LensModel, ScaleChainRoundsAfterEveryStep) {
    ExpectPrinted(LensScale(1.0f), 1.5640531, 1e-7, "scale of 1");
    EXPECT_EQ(LensScale(0.0f), 0.0f);
    EXPECT_EQ(LensScale(-1.0f), -LensScale(1.0f));
}

TEST(LensModel, BucketsFollowTheIpdComparedInDouble) {
    struct Case {
        float ipd;
        LensBucket bucket;
    } cases[] = {
        {0.058f, LensBucket::Low},    {0.06f, LensBucket::Low},     {0.0600001f, LensBucket::Middle},
        {0.0634f, LensBucket::Middle}, {0.065f, LensBucket::Middle}, {0.0650001f, LensBucket::High},
        {0.069f, LensBucket::High},   {0.0f, LensBucket::Low},      {1.0f, LensBucket::High},
    };
    for (const Case& c : cases) EXPECT_EQ(LensBucketForIpd(c.ipd), c.bucket) << c.ipd;
}

TEST(LensModel, ZeroOffsetsAtTheCentreGiveTheCalibrationPoint) {
    HmdDeviceDriver hmd;
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        const vr::DistortionCoordinates_t d = hmd.ComputeDistortion(eye, 0.5f, 0.5f);
        for (int k = 0; k < 2; ++k) {
            ExpectPrinted(d.rfRed[k], 0.4821197, 1e-7, "red");
            ExpectPrinted(d.rfGreen[k], 0.4820606, 1e-7, "green");
            ExpectPrinted(d.rfBlue[k], 0.4819348, 1e-7, "blue");
        }
    }
    // The corner falls outside 0 to 1 and stays there: no clamping.
    const vr::DistortionCoordinates_t corner = hmd.ComputeDistortion(vr::Eye_Left, 0.0f, 0.0f);
    ExpectPrinted(corner.rfRed[0], 2.21020, 1e-5, "corner red u");
    ExpectPrinted(corner.rfRed[1], -1.38279, 1e-5, "corner red v");
}

TEST(LensModel, ReportsFillTheBucketsByIpd) {
    struct Case {
        const char* name;
        float offsets[12];
        std::vector<float> table;
    } cases[] = {
        {"one set for every IPD: o5 is 0.0001 as a float, just below the tolerance",
         {1, 2, 3, 4, 0, 0.0001f, 0, 0, 9, 10, 11, 12},
         {1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4}},
        {"o4 above the tolerance: three sets",
         {1, 2, 3, 4, 0.0002f, 0, 0, 0, 9, 10, 11, 12},
         {1, 2, 0.0002f, 0, 9, 10, 3, 4, 0, 0, 11, 12}},
        {"all different",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {1, 2, 5, 6, 9, 10, 3, 4, 7, 8, 11, 12}},
    };
    for (const Case& c : cases) {
        HmdDeviceDriver hmd;
        const auto report = LensReport(c.offsets);
        hmd.ApplyLensOffsets(report.data());
        EXPECT_EQ(Table(hmd), c.table) << c.name;
    }
    // Reports of other kinds leave the table alone.
    HmdDeviceDriver hmd;
    const float ones[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (uint8_t byte2 : {0x00, 0x20, 0x42, 0x5F, 0x80, 0x9F, 0xA0, 0xE0}) {
        const auto report = LensReport(ones, byte2);
        hmd.ApplyLensOffsets(report.data());
    }
    EXPECT_EQ(Table(hmd), std::vector<float>(12, 0.0f));
    // Status bits do not change the kind: 0x6F is kind 3, status 15.
    const auto report = LensReport(ones, 0x6F);
    hmd.ApplyLensOffsets(report.data());
    EXPECT_EQ(Table(hmd), std::vector<float>(12, 1.0f));
}

TEST(LensModel, ApplyLensOffsetsLogsTheReceivedValues) {
    LogCapture log;
    driver_context::SetLogSink(&log);
    HmdDeviceDriver hmd;
    const float offsets[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto report = LensReport(offsets);
    hmd.ApplyLensOffsets(report.data());
    driver_context::SetLogSink(nullptr);
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().back(),
              "set offset ipd=0.063400,offset0=1.000000,offset1=2.000000,offset2=3.000000,"
              "offset3=4.000000,offset4=5.000000,offset5=6.000000,offset6=7.000000, \t\t"
              "offset7=8.000000, offset8=9.000000, offset9=10.000000, offset10=11.000000, "
              "offset11=12.000000");
}

// The expected points are worked out from the lens formula on their own (in single and
// double precision step by step, as the headset's calibration is), not by the model's code:
// for offsets (0.5, -0.25) left and (0.125, 0.75) right at (u, v) = (0.6, 0.3), the left
// eye divides by 0.1203624, the right by 0.06307, and the wide bucket moves the left image
// eight times as far.
TEST(LensModel, EachEyeUsesItsOwnDivisorAndTheWideBucketMovesTheLeftImage) {
    struct Expected {
        double left_green_u, left_green_v, left_red_u, left_blue_v, right_green_u, right_green_v;
    };
    const Expected narrow = {0.6364496, 0.5586981, 0.6356296, 0.5593642, 0.6367873, 0.5597307};
    const Expected wide = {0.6431502, 0.5602032, 0.6418469, 0.5610052, 0.6367873, 0.5597307};
    struct Case {
        float ipd;
        LensBucket bucket;
        Expected expected;
    } cases[] = {{0.058f, LensBucket::Low, narrow}, {0.063f, LensBucket::Middle, narrow},
                 {0.065f, LensBucket::Middle, narrow}, {0.069f, LensBucket::High, wide}};
    for (const Case& c : cases) {
        const std::string at = "ipd " + std::to_string(c.ipd);
        HmdDeviceDriver hmd;
        hmd.ipd_.store(c.ipd);
        hmd.StoreLensOffsetsForIpd(c.ipd, 0.5f, -0.25f, 0.125f, 0.75f);
        const vr::DistortionCoordinates_t left = hmd.ComputeDistortion(vr::Eye_Left, 0.6f, 0.3f);
        const vr::DistortionCoordinates_t right = hmd.ComputeDistortion(vr::Eye_Right, 0.6f, 0.3f);
        ExpectPrinted(left.rfGreen[0], c.expected.left_green_u, 1e-7, at + " left green u");
        ExpectPrinted(left.rfGreen[1], c.expected.left_green_v, 1e-7, at + " left green v");
        ExpectPrinted(left.rfRed[0], c.expected.left_red_u, 1e-7, at + " left red u");
        ExpectPrinted(left.rfBlue[1], c.expected.left_blue_v, 1e-7, at + " left blue v");
        ExpectPrinted(right.rfGreen[0], c.expected.right_green_u, 1e-7, at + " right green u");
        ExpectPrinted(right.rfGreen[1], c.expected.right_green_v, 1e-7, at + " right green v");
        // Any eye value other than 0 takes the right eye's offsets.
        const vr::DistortionCoordinates_t other = hmd.ComputeDistortion(static_cast<vr::EVREye>(7), 0.6f, 0.3f);
        EXPECT_EQ(other.rfGreen[0], right.rfGreen[0]) << at;
        // The stored value itself is not changed by the factor.
        EXPECT_EQ(hmd.lens_offsets_[LensOffsetIndex(c.bucket, 0)].load(), 0.5f) << at;
    }
}

}  // namespace
