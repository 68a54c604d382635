// The simulated headset through hidapi_sim, as the driver sees it: report bytes, haptic
// recording, unplugging and the scripted stream.
#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

#include "sim_headset/usb_headset.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using sim_headset::HidReport;

// root_ is declared, and so constructed, before headset_, whose constructor reads the usb folder
// when it is given none.
class UsbHeadsetTest : public ::testing::Test {
protected:
    // Waits until the headset has accepted the connection, so a Send right after this reaches the
    // handle instead of no one.
    hid_device* Open() {
        hid_device* dev = hid_open(0x5A3C, 0x0016, nullptr);
        if (dev) {
            EXPECT_TRUE(headset_.WaitForConnections(1, 10s));
        }
        return dev;
    }
    // Fails the test unless a full 64-byte report arrives within 10 s; the report, zeroed if
    // nothing came, is returned either way.
    HidReport Read(hid_device* dev) {
        HidReport report{};
        EXPECT_EQ(hid_read_timeout(dev, report.data(), report.size(), 10000), 64);
        return report;
    }
    TempDir machine_;
    MachineRoot root_{machine_.path().string()};
    sim_headset::UsbHeadset headset_;
};

std::vector<uint8_t> Bytes(const HidReport& r, size_t from, size_t count) {
    return std::vector<uint8_t>(r.begin() + from, r.begin() + from + count);
}

// The expected bytes follow from the encoder: 0x42 is kind 2 shifted left by five with status 2,
// offset 15 is rotation[3], 23 is position[1], 41 is acceleration[2] and 43 is
// angular_velocity[0].
TEST_F(UsbHeadsetTest, PoseReportBytesFollowTheLayout) {
    ASSERT_TRUE(headset_.Plug());
    hid_device* dev = Open();
    ASSERT_NE(dev, nullptr);

    sim_headset::PoseFields f;
    f.status = 2;
    f.rotation[0] = 1.0f;    // 00 00 80 3F
    f.rotation[3] = -2.0f;   // 00 00 00 C0
    f.position[1] = 0.5f;    // 00 00 00 3F
    f.velocity[0] = -200;    // FF 38
    f.acceleration[2] = 0x0102;
    f.angular_velocity[0] = 256;  // 01 00
    f.buttons = 0x1001;
    f.stick_y = 0x11;
    f.stick_x = 0x22;
    f.trigger = 0xFF;
    f.grip = 0x80;
    f.timestamp = 0x0102030405060708ull;
    f.ipd_code = 57;
    headset_.Send(sim_headset::EncodePoseReport(sim_headset::kRightControllerPose, f));
    const HidReport r = Read(dev);

    struct Field {
        size_t at;
        std::vector<uint8_t> bytes;
    };
    for (const Field& field : {Field{0, {0, 0}}, Field{2, {0x42}}, Field{3, {0x00, 0x00, 0x80, 0x3F}},
                               Field{15, {0x00, 0x00, 0x00, 0xC0}}, Field{23, {0x00, 0x00, 0x00, 0x3F}},
                               Field{31, {0xFF, 0x38}}, Field{41, {0x01, 0x02}}, Field{43, {0x01, 0x00}},
                               Field{49, {0x10, 0x01}}, Field{51, {0x11, 0x22, 0xFF, 0x80}},
                               Field{55, {1, 2, 3, 4, 5, 6, 7, 8}}, Field{63, {57}}}) {
        EXPECT_EQ(Bytes(r, field.at, field.bytes.size()), field.bytes) << "byte " << field.at;
    }
    // Decoding the same bytes restores the negative velocity and the whole timestamp.
    const sim_headset::PoseFields back = sim_headset::DecodePoseReport(r);
    EXPECT_EQ(back.velocity[0], -200);
    EXPECT_EQ(back.timestamp, f.timestamp);
    EXPECT_EQ(sim_headset::ReportKindOf(r), 2);
    hid_close(dev);
}

TEST_F(UsbHeadsetTest, LensAndOtherKindsCarryTheirKindInByteTwo) {
    ASSERT_TRUE(headset_.Plug());
    hid_device* dev = Open();
    ASSERT_NE(dev, nullptr);
    std::array<float, 12> offsets{};
    offsets[0] = 1.0f;
    offsets[11] = 0.5f;
    headset_.Send(sim_headset::EncodeLensReport(offsets));
    HidReport r = Read(dev);
    // 0x60 is kind 3 with status 0, and the last offset, 0.5f, sits at 5 + 4 * 11 = 49.
    EXPECT_EQ(r[2], 0x60);
    EXPECT_EQ(Bytes(r, 5, 4), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(Bytes(r, 49, 4), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x3F}));
    for (uint8_t kind = 4; kind <= 7; ++kind) {
        headset_.Send(sim_headset::EncodeOtherReport(kind, 0, 0x5A));
        r = Read(dev);
        EXPECT_EQ(r[2], kind << 5);
        // Byte 63 shows that the fill reaches the end of the report.
        EXPECT_EQ(r[63], 0x5A);
    }
    hid_close(dev);
}

TEST_F(UsbHeadsetTest, HapticReportsAreRecordedRawAndDecoded) {
    ASSERT_TRUE(headset_.Plug());
    hid_device* dev = Open();
    ASSERT_NE(dev, nullptr);
    std::vector<uint8_t> report(64, 0);
    // A well-formed report: 0xAA, then duration 0.1f, frequency 1.0f and amplitude 0.5f as
    // little-endian floats, then controller 1.
    const uint8_t head[] = {0xAA, 0xCD, 0xCC, 0xCC, 0x3D, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x01};
    std::copy(std::begin(head), std::end(head), report.begin());
    ASSERT_EQ(hid_write(dev, report.data(), report.size()), 64);
    // The 10-byte write is recorded too, but it is not well formed and, being under 14 bytes, has
    // no decoded fields.
    ASSERT_EQ(hid_write(dev, report.data(), 10), 10);
    ASSERT_TRUE(headset_.WaitForHaptics(2, 10s));
    const auto haptics = headset_.Haptics();
    EXPECT_EQ(haptics[0].raw, report);
    EXPECT_TRUE(haptics[0].well_formed);
    EXPECT_FLOAT_EQ(haptics[0].duration, 0.1f);
    EXPECT_FLOAT_EQ(haptics[0].frequency, 1.0f);
    EXPECT_FLOAT_EQ(haptics[0].amplitude, 0.5f);
    EXPECT_EQ(haptics[0].controller, 1);
    EXPECT_FALSE(haptics[1].well_formed);
    // HexBytes puts a space before every byte except the first.
    EXPECT_EQ(sim_headset::HexBytes(haptics[0].raw.data(), 5), "AA CD CC CC 3D");
    hid_close(dev);
}

TEST_F(UsbHeadsetTest, UnplugFailsTheHandleAndReplugServesANewOne) {
    // Before Plug there is no socket to open.
    EXPECT_EQ(hid_open(0x5A3C, 0x0016, nullptr), nullptr);  // not plugged in yet
    ASSERT_TRUE(headset_.Plug());
    hid_device* dev = Open();
    ASSERT_NE(dev, nullptr);
    hid_device_info* list = hid_enumerate(0x5A3C, 0x0016);
    ASSERT_NE(list, nullptr);
    hid_free_enumeration(list);

    headset_.Unplug();
    HidReport r{};
    // Unplug closed the headset's end, so the old handle fails both ways and the device stays gone
    // until Plug.
    EXPECT_EQ(hid_read_timeout(dev, r.data(), r.size(), 10000), -1);
    EXPECT_EQ(hid_write(dev, r.data(), r.size()), -1);
    hid_close(dev);
    EXPECT_EQ(hid_open(0x5A3C, 0x0016, nullptr), nullptr);
    EXPECT_EQ(hid_enumerate(0x5A3C, 0x0016), nullptr);

    ASSERT_TRUE(headset_.Plug());
    dev = Open();
    ASSERT_NE(dev, nullptr);
    headset_.Send(sim_headset::EncodeOtherReport(5));
    // 0xA0 is kind 5 with status 0.
    EXPECT_EQ(Read(dev)[2], 0xA0);
    hid_close(dev);
    // Unplug never resets accepted_, so the connections from both sessions are counted.
    EXPECT_GE(headset_.ConnectionsAccepted(), 2u);
}

TEST_F(UsbHeadsetTest, SentPosesAndHapticsCarryTheirMoments) {
    ASSERT_TRUE(headset_.Plug());
    sim_headset::PoseFields f;
    f.position[1] = 1.25f;
    // With no connection, Send reaches nobody and the pose stays out of the history.
    EXPECT_EQ(headset_.Send(sim_headset::EncodePoseReport(sim_headset::kHmdPose, f)), 0u);  // nobody listens
    hid_device* dev = Open();
    ASSERT_NE(dev, nullptr);
    const auto before = std::chrono::steady_clock::now();
    headset_.Send(sim_headset::EncodePoseReport(sim_headset::kLeftControllerPose, f));
    // Kind 5 is not a pose, so the history holds only the left controller report.
    headset_.Send(sim_headset::EncodeOtherReport(5));  // no pose
    const auto poses = headset_.SentPoses();
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_EQ(poses[0].kind, 1);
    EXPECT_EQ(poses[0].position[1], 1.25f);
    EXPECT_GE(poses[0].sent, before);
    std::vector<uint8_t> haptic(64, 0);
    haptic[0] = 0xAA;
    const auto written = std::chrono::steady_clock::now();
    ASSERT_EQ(hid_write(dev, haptic.data(), haptic.size()), 64);
    ASSERT_TRUE(headset_.WaitForHaptics(1, 10s));
    // The receive moment is taken by the I/O thread after the write.
    EXPECT_GE(headset_.Haptics()[0].received, written);
    hid_close(dev);
}

TEST_F(UsbHeadsetTest, HistoryLimitsKeepTheLatestWhileTheCountsGoOn) {
    ASSERT_TRUE(headset_.Plug());
    hid_device* dev = Open();
    ASSERT_NE(dev, nullptr);
    headset_.SetHistoryLimits(2, 3);
    sim_headset::PoseFields f;
    for (int i = 0; i < 5; ++i) {
        f.position[0] = static_cast<float>(i);
        headset_.Send(sim_headset::EncodePoseReport(sim_headset::kHmdPose, f));
    }
    const auto poses = headset_.SentPoses();
    ASSERT_EQ(poses.size(), 2u);
    // Five HMD poses are sent with x from 0 to 4: only x 3 and 4 are kept, yet all five are
    // counted.
    EXPECT_EQ(poses[0].position[0], 3.0f);
    EXPECT_EQ(headset_.SentByKind().at(0), 5u);
    // The moment a pose left, found among those kept: the latest with that kind and position,
    // and none sent after the moment asked about.
    const float kept[3] = {4.0f, 0, 0}, dropped[3] = {1.0f, 0, 0};
    EXPECT_EQ(headset_.SentAt(sim_headset::kHmdPose, kept, std::chrono::steady_clock::now()), poses[1].sent);
    EXPECT_FALSE(headset_.SentAt(sim_headset::kLeftControllerPose, kept, std::chrono::steady_clock::now()));
    EXPECT_FALSE(headset_.SentAt(sim_headset::kHmdPose, dropped, std::chrono::steady_clock::now()));
    // One nanosecond before the kept pose left, that pose no longer qualifies.
    EXPECT_FALSE(headset_.SentAt(sim_headset::kHmdPose, kept, poses[1].sent - 1ns));

    std::vector<uint8_t> haptic(64, 0);
    haptic[0] = 0xAA;
    uint64_t next = 0;
    for (uint8_t i = 0; i < 5; ++i) {
        haptic[13] = i;  // the controller byte tells them apart
        ASSERT_EQ(hid_write(dev, haptic.data(), haptic.size()), 64);
        // Waiting after each write fixes the order, so controller byte i marks report number i.
        ASSERT_TRUE(headset_.WaitForHaptics(i + 1u, 10s));
        if (i == 1) {
            // Starting from 0, this returns reports 0 and 1 and moves next to 2.
            const auto taken = headset_.HapticsSince(&next);
            ASSERT_EQ(taken.size(), 2u);
            EXPECT_EQ(taken[1].controller, 1);
        }
    }
    EXPECT_EQ(headset_.HapticCount(), 5u);
    const auto haptics = headset_.Haptics();
    ASSERT_EQ(haptics.size(), 3u);
    // Reports 0 and 1 were trimmed, and reports 2, 3 and 4 remain.
    EXPECT_EQ(haptics.front().controller, 2);
    // Starting from next 2, the three kept reports come back and next becomes 5; asking again
    // returns nothing.
    const auto rest = headset_.HapticsSince(&next);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest.front().controller, 2);
    EXPECT_EQ(next, 5u);
    EXPECT_TRUE(headset_.HapticsSince(&next).empty());
    hid_close(dev);
}

TEST_F(UsbHeadsetTest, RefusedHapticsFailTheWriteButReportsStillFlow) {
    ASSERT_TRUE(headset_.Plug());
    hid_device* dev = Open();
    ASSERT_NE(dev, nullptr);
    std::vector<uint8_t> haptic(64, 0);
    haptic[0] = 0xAA;
    // Shuts the read side of dev, so its write fails while reports still reach it.
    headset_.RefuseHaptics(true);
    EXPECT_EQ(hid_write(dev, haptic.data(), haptic.size()), -1);
    headset_.Send(sim_headset::EncodeOtherReport(6));
    // 0xC0 is kind 6.
    EXPECT_EQ(Read(dev)[2], 0xC0);
    // A handle opened meanwhile is refused too; one closed is noticed.
    hid_device* second = hid_open(0x5A3C, 0x0016, nullptr);
    // second was accepted during the refusal, so it is shut on accept.
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(headset_.WaitForConnections(2, 10s));
    EXPECT_EQ(hid_write(second, haptic.data(), haptic.size()), -1);
    hid_close(second);
    // The I/O thread sees second close through POLLHUP and drops it.
    EXPECT_TRUE(test_support::WaitUntil([&] { return headset_.Connections() == 1; }, 10s));

    // Lifting the refusal helps only new handles: third takes writes, while dev would still refuse
    // them.
    headset_.RefuseHaptics(false);
    hid_device* third = hid_open(0x5A3C, 0x0016, nullptr);
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(headset_.WaitForConnections(2, 10s));
    EXPECT_EQ(hid_write(third, haptic.data(), haptic.size()), 64);
    EXPECT_TRUE(headset_.WaitForHaptics(1, 10s));
    hid_close(third);
    hid_close(dev);
}

TEST_F(UsbHeadsetTest, TheStreamSendsEveryKindAndShortReports) {
    ASSERT_TRUE(headset_.Plug());
    hid_device* dev = Open();
    ASSERT_NE(dev, nullptr);
    sim_headset::StreamOptions options;
    options.rate_hz = 500;
    options.lens_period_s = 0.05;
    options.other_kinds_period_s = 0.05;
    // With all periods at 0.05 s and a 500 Hz rate, every kind and the short report come often.
    options.short_report_period_s = 0.05;
    headset_.StartStreaming(options);
    std::set<int> kinds;
    std::set<int> sizes;
    std::set<int> trigger_values;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Reads until all eight kinds and both lengths have been seen, for 30 s at most.
    while ((kinds.size() < 8 || sizes.size() < 2) && std::chrono::steady_clock::now() < deadline) {
        HidReport r{};
        const int n = hid_read_timeout(dev, r.data(), r.size(), 1000);
        ASSERT_GE(n, 0);
        if (n == 0) continue;
        sizes.insert(n);
        if (n == 64) kinds.insert(r[2] >> 5);
        if (n == 64 && (r[2] >> 5) == 1) {
            // Controller reports carry the default controller_status of 2.
            EXPECT_EQ(r[2] & 0x1F, 2);
        }
    }
    headset_.StopStreaming();
    EXPECT_EQ(kinds.size(), 8u);
    EXPECT_EQ(sizes, (std::set<int>{20, 64}));
    const auto sent = headset_.SentByKind();
    EXPECT_GT(sent.at(0), 0u);
    // Short reports are counted under -1.
    EXPECT_GT(sent.at(-1), 0u);
    hid_close(dev);
}

TEST(UsbHeadsetScript, ControllersPressPullAndMove) {
    sim_headset::StreamOptions options;
    std::set<uint16_t> buttons;
    int min_trigger = 255, max_trigger = 0, centred = 0, off_centre = 0;
    std::set<uint8_t> ipd_codes;
    // Samples the right controller and the HMD every 10 ms over four seconds.
    for (double t = 0; t < 4; t += 0.01) {
        const auto c = sim_headset::ControllerAt(1, t, options);
        buttons.insert(c.buttons);
        min_trigger = std::min<int>(min_trigger, c.trigger);
        max_trigger = std::max<int>(max_trigger, c.trigger);
        (c.stick_x == 128 && c.stick_y == 128 ? centred : off_centre)++;
        ipd_codes.insert(sim_headset::HmdAt(t, options).ipd_code);
        EXPECT_EQ(c.status, 2);
    }
    // Buttons are 0 outside the press windows, 0x0003 early in each second and 0x000C in its third
    // quarter.
    EXPECT_TRUE(buttons.count(0));
    EXPECT_TRUE(buttons.count(0x0003));
    EXPECT_TRUE(buttons.count(0x000C));
    EXPECT_EQ(min_trigger, 0);
    EXPECT_EQ(max_trigger, 255);
    // Odd seconds leave the stick centred, and even seconds move it.
    EXPECT_GT(centred, 0);
    EXPECT_GT(off_centre, 0);
    // With the 2 s IPD period, t below 2 gives 56 and t from 2 on gives 57.
    EXPECT_EQ(ipd_codes, (std::set<uint8_t>{56, 57}));
}

}  // namespace
