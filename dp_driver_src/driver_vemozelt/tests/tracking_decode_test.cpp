// The pose report decoding, the controllers' orientation correction and the haptic output
// report, byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "driver_context.h"
#include "haptics.h"
#include "hmd_device_driver.h"
#include "tracking.h"

namespace {

struct Report {
    uint8_t bytes[64] = {};
    Report& Kind(int kind, int status) {
        bytes[2] = static_cast<uint8_t>(kind << 5 | status);
        return *this;
    }
    Report& Float(int at, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(bits >> (8 * i));
        return *this;
    }
    Report& Set(int at, std::initializer_list<uint8_t> values) {
        for (uint8_t v : values) bytes[at++] = v;
        return *this;
    }
    Report& Identity() { return Float(15, 1.0f); }
};

class CollectingLog : public vr::IVRDriverLog {
public:
    void Log(const char* text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// The cases' byte pairs are big-endian signed 16-bit integers, and the expected values show each
// vector's divisor. Velocity divides by 1000: 0xFF38 is -200, giving -0.2. Acceleration and
// angular velocity divide by 100: 0x8000 is -32768, giving -327.68, and 0xFFFF is -1, giving
// -0.01. The axes lie two bytes apart: velocity at 31, acceleration at 37, angular velocity at 43.
TEST(TrackingDecode, IntegerFieldsAreBigEndianAndScaled) {
    struct Case {
        int at;
        std::initializer_list<uint8_t> bytes;
        double vr::DriverPose_t::*dummy;
        double expected;
        int which;  // 0 velocity, 1 acceleration, 2 angular velocity
        int axis;
    };
    const Case cases[] = {
        {31, {0xFF, 0x38}, nullptr, -0.2, 0, 0},
        {35, {0x03, 0xE8}, nullptr, 1.0, 0, 2},
        {37, {0x00, 0x64}, nullptr, 1.0, 1, 0},
        {41, {0x80, 0x00}, nullptr, -327.68, 1, 2},
        {43, {0x01, 0x00}, nullptr, 2.56, 2, 0},
        {47, {0xFF, 0xFF}, nullptr, -0.01, 2, 2},
    };
    for (const Case& c : cases) {
        Report r;
        // Identity makes the quaternion finite and nonzero, so the integer field alone decides the
        // compared value.
        r.Kind(0, 0).Identity().Set(c.at, c.bytes);
        vr::DriverPose_t pose = ResetPose();
        DecodeTrackingReport(r.bytes, pose);
        const double* vectors[] = {pose.vecVelocity, pose.vecAcceleration, pose.vecAngularVelocity};
        // Divided in single precision, then widened.
        EXPECT_DOUBLE_EQ(vectors[c.which][c.axis], static_cast<double>(static_cast<float>(c.expected)))
            << "byte " << c.at;
    }
}

TEST(TrackingDecode, FloatsAndConstantFields) {
    Report r;
    // Offsets 3, 7, 11 and 15 carry the rotation's x, y, z and w, and 19, 23 and 27 carry the
    // position, as the checks below show.
    r.Kind(0, 0).Float(3, 0.5f).Float(7, -0.5f).Float(11, 0.25f).Float(15, 0.625f);
    r.Float(19, 1.5f).Float(23, -2.0f).Float(27, 0.125f);
    vr::DriverPose_t pose = ResetPose();
    DecodeTrackingReport(r.bytes, pose);
    EXPECT_EQ(pose.qRotation.x, 0.5);
    EXPECT_EQ(pose.qRotation.y, -0.5);
    EXPECT_EQ(pose.qRotation.z, 0.25);
    EXPECT_EQ(pose.qRotation.w, 0.625);
    EXPECT_EQ(pose.vecPosition[0], 1.5);
    EXPECT_EQ(pose.vecPosition[1], -2.0);
    EXPECT_EQ(pose.vecPosition[2], 0.125);
    EXPECT_EQ(pose.result, vr::TrackingResult_Running_OK);
    EXPECT_TRUE(pose.poseIsValid);
    EXPECT_EQ(pose.poseTimeOffset, 0.0);
    EXPECT_EQ(pose.qWorldFromDriverRotation.w, 1.0);
    EXPECT_EQ(pose.qDriverFromHeadRotation.w, 1.0);
    EXPECT_FALSE(pose.willDriftInYaw);
    EXPECT_FALSE(pose.shouldApplyHeadModel);
}

// With byte 2 read as kind and status, these cases show kind 0 connected at any status, while
// kinds 1 and 2 are connected only at status 2 (0x22 and 0x42). So 0x20, 0x43 and 0x5F are
// disconnected.
TEST(TrackingDecode, StatusBitsGiveTheControllersConnection) {
    struct Case {
        uint8_t byte2;
        bool connected;
    };
    for (const Case c : {Case{0x20, false}, Case{0x22, true}, Case{0x42, true}, Case{0x43, false},
                         Case{0x5F, false}, Case{0x00, true}, Case{0x1F, true}}) {
        Report r;
        // Byte 2 is written directly rather than through Kind, so that status values above what
        // Kind's callers use, such as 0x1F, can be tried.
        r.Identity().bytes[2] = c.byte2;
        vr::DriverPose_t pose = ResetPose();
        DecodeTrackingReport(r.bytes, pose);
        EXPECT_EQ(pose.deviceIsConnected, c.connected) << std::hex << int(c.byte2);
        EXPECT_TRUE(pose.poseIsValid);
        EXPECT_EQ(pose.result, vr::TrackingResult_Running_OK);
    }
}

TEST(TrackingDecode, NonFiniteNumbersMakeThePoseInvalid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each of the seven float fields gets its own run, so a non-finite value anywhere in the
    // rotation or position must invalidate the pose.
    for (int at : {3, 7, 11, 15, 19, 23, 27}) {
        for (float bad : {nan, inf, -inf}) {
            Report r;
            r.Kind(1, 2).Identity().Float(at, bad);
            vr::DriverPose_t pose = ResetPose();
            DecodeTrackingReport(r.bytes, pose);
            EXPECT_FALSE(pose.poseIsValid) << "byte " << at;
            EXPECT_EQ(pose.result, vr::TrackingResult_Running_OutOfRange) << "byte " << at;
        }
    }
}

TEST(TrackingDecode, ControllerRotationCorrection) {
    struct Case {
        vr::HmdQuaternion_t in;  // w, x, y, z
        vr::HmdQuaternion_t out;
    };
    // The unit quaternion along each axis pins down one column of the correction; identity maps to
    // (a, s, 0, 0).
    const double a = 0.9848078, s = 0.1736482;
    for (const Case& c : {Case{{1, 0, 0, 0}, {a, s, 0, 0}},
                          Case{{0, 1, 0, 0}, {s, -a, 0, 0}},
                          Case{{0, 0, 1, 0}, {0, 0, -a, s}},
                          Case{{0, 0, 0, 1}, {0, 0, s, a}}}) {
        const vr::HmdQuaternion_t q = CorrectControllerRotation(c.in);
        EXPECT_DOUBLE_EQ(q.w, c.out.w);
        EXPECT_DOUBLE_EQ(q.x, c.out.x);
        EXPECT_DOUBLE_EQ(q.y, c.out.y);
        EXPECT_DOUBLE_EQ(q.z, c.out.z);
    }
}

// The code maps to metres as (code + 578) / 10000: code 0 gives 0.0578 and code 255 gives 0.0833.
// The last check demands that exact float expression, not just a near value.
TEST(TrackingDecode, IpdCodes) {
    EXPECT_FLOAT_EQ(IpdFromCode(0), 0.0578f);
    EXPECT_FLOAT_EQ(IpdFromCode(56), 0.0634f);
    EXPECT_FLOAT_EQ(IpdFromCode(57), 0.0635f);
    EXPECT_FLOAT_EQ(IpdFromCode(255), 0.0833f);
    EXPECT_EQ(IpdFromCode(56), (56.0f + 578.0f) / 10000.0f);
}

TEST(TrackingDecode, PoseLogLinesOnlyWhileSwitchedOn) {
    CollectingLog log;
    driver_context::SetLogSink(&log);
    Report r;
    // Bytes 61 and 62, 0x03E8, give the timestamp 1000 that appears in every logged line.
    r.Kind(0, 0).Identity().Set(55, {0, 0, 0, 0, 0, 0, 0x03, 0xE8});
    vr::DriverPose_t pose = ResetPose();
    // The flag is global, so it is set explicitly before the first decode and cleared again before
    // any assertion can end the test early.
    g_pose_log = false;
    DecodeTrackingReport(r.bytes, pose);
    EXPECT_TRUE(log.lines.empty());
    g_pose_log = true;
    DecodeTrackingReport(r.bytes, pose);
    // Decoding the same timestamp twice moves timehidsub from 1000 to 0, so the decoder carries
    // the previous report's timestamp between calls.
    DecodeTrackingReport(r.bytes, pose);
    // Kind 2 switches the log line from the Hmdhid form to the controller form.
    r.Kind(2, 2);
    DecodeTrackingReport(r.bytes, pose);
    g_pose_log = false;
    driver_context::SetLogSink(nullptr);
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0].rfind("Hmdhid r=0.000000,0.000000,0.000000,1.000000,p=0.000000,0.000000,0.000000,", 0), 0u);
    EXPECT_NE(log.lines[0].find("tsp=1000,timehidsub=1000\n"), std::string::npos);
    EXPECT_NE(log.lines[1].find("tsp=1000,timehidsub=0\n"), std::string::npos);
    EXPECT_EQ(log.lines[2].rfind("controller 2 r=", 0), 0u);
    EXPECT_NE(log.lines[2].find(",locate=0.001000\n"), std::string::npos);
}

// Zero-initialised first, so every event field other than these four is zero.
vr::VREvent_HapticVibration_t Haptic(vr::VRInputComponentHandle_t component, float duration, float frequency,
                                     float amplitude) {
    vr::VREvent_HapticVibration_t h = {};
    h.componentHandle = component;
    h.fDurationSeconds = duration;
    h.fFrequency = frequency;
    h.fAmplitude = amplitude;
    return h;
}

// The report is 64 bytes: byte 0 is 0xAA, then three little-endian floats for duration, frequency
// and amplitude, then the controller byte. Duration and frequency have floors, and the floor also
// replaces a NaN; amplitude is passed through, with NaN duration still leaving amplitude
// untouched.
TEST(HapticOutputReport, BytesAndMinimums) {
    struct Case {
        float duration, frequency, amplitude;
        std::vector<uint8_t> head;  // bytes 0-13; the controller is 10: no controller is active
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0, 0, 0.5f, {0xAA, 0xCD, 0xCC, 0xCC, 0x3D, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F, 10}},
        {0.25f, 160, 1, {0xAA, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x20, 0x43, 0x00, 0x00, 0x80, 0x3F, 10}},
        {nan, -5, 0, {0xAA, 0xCD, 0xCC, 0xCC, 0x3D, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 10}},
        // Not a number as frequency: the minimum, as for the duration.
        {0.5f, nan, 0.25f, {0xAA, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3E, 10}},
        {nan, nan, 1, {0xAA, 0xCD, 0xCC, 0xCC, 0x3D, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, 10}},
        {0.5f, -nan, 1, {0xAA, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, 10}},
    };
    for (const Case& c : cases) {
        uint8_t controller = 0;
        float duration = 0, frequency = 0;
        const HapticReportBytes r =
            BuildHapticOutputReport(Haptic(5, c.duration, c.frequency, c.amplitude), &controller, &duration, &frequency);
        EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 14), c.head);
        // Everything after the controller byte must be zero, whatever the inputs.
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + 14, r.end()), std::vector<uint8_t>(50, 0));
        EXPECT_EQ(controller, 10);
        // The out parameters return the clamped values, which are at least the floors whatever
        // came in.
        EXPECT_GE(duration, 0.1f);
        EXPECT_GE(frequency, 1.0f);
    }
    // Handle 0 stands for no component and never matches a controller.
    uint8_t controller = 0;
    // The duration and frequency out pointers may be null; only the controller is wanted here.
    BuildHapticOutputReport(Haptic(0, 1, 1, 1), &controller, nullptr, nullptr);
    EXPECT_EQ(controller, 10);
}

}  // namespace
