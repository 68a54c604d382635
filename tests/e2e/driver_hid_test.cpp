// The driver's HID road end to end: the simulated headset's reports through hidapi_sim into
// the real driver library in the SteamVR-like host, and haptic pulses back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "driver_fixture.h"
#include "thread_count.h"

namespace {

using namespace std::chrono_literals;
using sim_headset::EncodePoseReport;
using e2e::DriverTest;

std::optional<vrhost::DeviceRecord> OnlyDevice(const vrhost::Host& host, vr::ETrackedDeviceClass device_class) {
    for (const auto& d : host.Devices()) {
        if (d.device_class == device_class) return d;
    }
    return std::nullopt;
}

// The Overview's example: a trigger pulled on the headset reaches SteamVR's input
// components, and SteamVR's haptic answer reaches the headset as an output report.
TEST_F(DriverTest, TriggerPullInHapticPulseOut) {
    StartDriver();
    ConnectHeadset();
    for (auto kind : {sim_headset::kLeftControllerPose, sim_headset::kRightControllerPose}) {
        SendAndWait(EncodePoseReport(kind, Pose()));
    }
    ASSERT_TRUE(host_->WaitFor([&] { return host_->ActiveDeviceCount() == 2; }, 20s));
    auto devices = host_->Devices();
    ASSERT_EQ(devices.size(), 2u);
    const vrhost::DeviceRecord left = devices[0], right = devices[1];
    EXPECT_EQ(left.device_class, vr::TrackedDeviceClass_Controller);
    EXPECT_EQ(left.pose_updates, 0u);  // the adding report carries no pose to SteamVR

    sim_headset::PoseFields pulled = Pose();
    pulled.trigger = 255;
    pulled.position[0] = 0.25f;
    SendAndWait(EncodePoseReport(sim_headset::kRightControllerPose, pulled));
    ASSERT_TRUE(host_->WaitFor([&] {
        auto value = host_->InputComponent(right.container, "/input/trigger/value");
        auto click = host_->InputComponent(right.container, "/input/trigger/click");
        return value && click && value->scalar_value == 1.0f && click->bool_value;
    }, 20s));
    const auto pose = host_->Device(right.index)->last_pose;
    EXPECT_DOUBLE_EQ(pose.vecPosition[0], 0.25);
    // Identity rotation, corrected by the controller's 20 degree turn.
    EXPECT_NEAR(pose.qRotation.w, 0.9848078, 1e-7);
    EXPECT_NEAR(pose.qRotation.x, 0.1736482, 1e-7);
    EXPECT_TRUE(pose.poseIsValid);
    EXPECT_TRUE(pose.deviceIsConnected);
    EXPECT_TRUE(HasLine("controller  1   buttonState=00  tirgg 255 grip 0\n"));

    // Haptics: the left one with the minimums, the right one as sent, then neither.
    struct Case {
        vr::VRInputComponentHandle_t handle;
        float duration, frequency, amplitude;
        std::string head;  // the first 14 bytes
        std::string line;
    };
    const auto left_haptic = host_->InputComponent(left.container, "/output/haptic");
    const auto right_haptic = host_->InputComponent(right.container, "/output/haptic");
    ASSERT_TRUE(left_haptic && right_haptic);
    const Case cases[] = {
        {left_haptic->handle, 0, 0, 0.5f, "AA CD CC CC 3D 00 00 80 3F 00 00 00 3F 00",
         "haptic_vibration ret=0 amplitude=0.500000, frenquency=1.000000,duration=0.100000\n"},
        {right_haptic->handle, 0.25f, 160, 1.0f, "AA 00 00 80 3E 00 00 20 43 00 00 80 3F 01",
         "haptic_vibration ret=1 amplitude=1.000000, frenquency=160.000000,duration=0.250000\n"},
        {987654, 0.5f, 2, 0.25f, "AA 00 00 00 3F 00 00 00 40 00 00 80 3E 0A",
         "haptic_vibration ret=10 amplitude=0.250000, frenquency=2.000000,duration=0.500000\n"},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        host_->PushHapticEvent(right.index, right.container, c.handle, c.duration, c.frequency, c.amplitude);
        ASSERT_TRUE(headset_.WaitForHaptics(++sent, 20s));
        const auto report = headset_.Haptics().back();
        ASSERT_EQ(report.raw.size(), 64u);
        EXPECT_EQ(sim_headset::HexBytes(report.raw.data(), 14), c.head);
        EXPECT_EQ(std::vector<uint8_t>(report.raw.begin() + 14, report.raw.end()), std::vector<uint8_t>(50, 0));
        EXPECT_TRUE(host_->WaitForLog(c.line, 20s)) << c.line;
    }
    EXPECT_FALSE(HasLine("haptic error\n"));
}

TEST_F(DriverTest, TheFirstReportOfADeviceAddsItUntilItIsActivated) {
    StartDriver(/*auto_activate=*/false);
    ConnectHeadset();
    SendAndWait(EncodePoseReport(sim_headset::kHmdPose, Pose(0)));
    auto hmd = OnlyDevice(*host_, vr::TrackedDeviceClass_HMD);
    ASSERT_TRUE(hmd);
    EXPECT_EQ(hmd->add_calls, 1u);
    EXPECT_EQ(hmd->pose_updates, 0u);
    SendAndWait(EncodePoseReport(sim_headset::kHmdPose, Pose(0)));
    EXPECT_EQ(host_->Device(hmd->index)->add_calls, 2u);  // added again: not active yet
    EXPECT_EQ(host_->Device(hmd->index)->pose_updates, 0u);

    ASSERT_TRUE(host_->ActivateDevice(hmd->index));
    SendAndWait(EncodePoseReport(sim_headset::kHmdPose, Pose(0)));
    hmd = host_->Device(hmd->index);
    EXPECT_EQ(hmd->add_calls, 2u);
    EXPECT_EQ(hmd->pose_updates, 1u);
    EXPECT_TRUE(hmd->last_pose.deviceIsConnected);  // status 0, but the HMD is always connected
    EXPECT_TRUE(HasLine("StreamerMessager\thmd  position x,0.000000,y,0.000000,z,0.000000  rotation w,1.000000x,0.000000,y,0.000000,z,0.000000 \n"));
}

TEST_F(DriverTest, EveryKindIsDumpedAndShortReportsAreIgnored) {
    StartDriver();
    ConnectHeadset();
    const uint64_t dumps = Count("hiddata start");
    // A 20-byte report: nothing dumped or dispatched. Reports are taken in order, so the
    // kind-5 report after it orders the count.
    const auto hmd = EncodePoseReport(sim_headset::kHmdPose, Pose());
    headset_.Send(hmd.data(), 20);
    SendAndWait(sim_headset::EncodeOtherReport(5, 0, 0));
    EXPECT_EQ(Count("hiddata start"), dumps + 2);  // the kind-5 report and the marker
    EXPECT_EQ(host_->Devices().size(), 0u);
    // The dump of byte 2 = 0xA0: ten lines, then the kind, all from the reader's thread.
    using vrhost::Quote;
    const auto lines = LinesOfThreadThatWrote("hiddata start");
    auto row = std::find(lines.begin(), lines.end(), Quote("0 0 a0 0 0 0 0 0"));
    ASSERT_NE(row, lines.end());
    ASSERT_GE(lines.end() - row, 10);
    EXPECT_EQ(*(row - 1), Quote("hiddata start"));
    for (int i = 1; i < 8; ++i) EXPECT_EQ(*(row + i), Quote("0 0 0 0 0 0 0 0"));
    EXPECT_EQ(*(row + 8), Quote("hiddata end"));
    EXPECT_EQ(*(row + 9), Quote("k 5!"));

    std::array<float, 12> offsets{};
    offsets[0] = 0.01f;
    SendAndWait(sim_headset::EncodeLensReport(offsets));
    EXPECT_TRUE(host_->WaitForLog("k 3!", 20s));
    for (uint8_t kind : {4, 6, 7}) {
        SendAndWait(sim_headset::EncodeOtherReport(kind, 3, 0xFF));
        EXPECT_TRUE(host_->WaitForLog("k " + std::to_string(kind) + "!", 20s));
    }
    EXPECT_EQ(host_->Devices().size(), 0u);
}

TEST_F(DriverTest, IpdCodesChangeTheIpdOnceAndAnnounceIt) {
    StartDriver();
    ConnectHeadset();
    sim_headset::PoseFields f = Pose();
    f.ipd_code = 56;  // 0.0634: the starting IPD
    SendAndWait(EncodePoseReport(sim_headset::kHmdPose, f));
    auto hmd = WaitForActive(OnlyDevice(*host_, vr::TrackedDeviceClass_HMD)->serial);
    ASSERT_TRUE(hmd);
    SendAndWait(EncodePoseReport(sim_headset::kHmdPose, f));
    EXPECT_EQ(Count("driver ipd change: IPD: 0.063400\n"), 0u);
    const size_t events = host_->VendorEvents().size();

    f.ipd_code = 57;
    for (int i = 0; i < 3; ++i) SendAndWait(EncodePoseReport(sim_headset::kHmdPose, f));
    EXPECT_EQ(Count("driver ipd change: IPD: 0.063400\n"), 1u);
    const auto ipd = host_->StoredProperty(hmd->container, vr::Prop_UserIpdMeters_Float);
    ASSERT_TRUE(ipd && ipd->AsFloat());
    EXPECT_FLOAT_EQ(*ipd->AsFloat(), 0.0635f);
    const auto all = host_->VendorEvents();
    ASSERT_EQ(all.size(), events + 2);
    EXPECT_EQ(all[events].type, vr::VREvent_LensDistortionChanged);
    EXPECT_EQ(all[events + 1].type, vr::VREvent_IpdChanged);
    EXPECT_FLOAT_EQ(all[events + 1].data.ipd.ipdMeters, 0.0635f);
    EXPECT_EQ(all[events + 1].device, hmd->index);
}

// Reconnect rhythm: one "hid error" per attempt, about 800 ms apart while the headset
// stays away; reading resumes by itself once it is back.
TEST_F(DriverTest, UnplugAndReplugFollowTheReconnectRhythm) {
    StartDriver();
    ConnectHeadset();
    SendAndWait(EncodePoseReport(sim_headset::kHmdPose, Pose()));
    headset_.Unplug();
    ASSERT_TRUE(host_->WaitFor([&] { return Count("hid error") >= 3; }, 30s));
    std::vector<double> times;
    for (const auto& call : host_->Calls("IVRDriverLog", "Log")) {
        if (call.args == "\"hid error\"") times.push_back(call.seconds);
    }
    ASSERT_GE(times.size(), 3u);
    for (size_t i = 1; i < times.size(); ++i) {
        const double gap = times[i] - times[i - 1];
        EXPECT_GE(gap, 0.75) << "attempt " << i;  // 500 ms before the reopen, 300 ms after
        EXPECT_LT(gap, 10.0) << "attempt " << i;
    }
    ASSERT_TRUE(headset_.Plug());
    ASSERT_TRUE(headset_.WaitForConnections(1, 20s));
    SendAndWait(sim_headset::EncodeOtherReport(6));
    EXPECT_EQ(Count("hidobj OpenHidDevice ok\n"), 1u);  // no other message on the way back
}

// A haptic write that fails closes the device; the reader sees it closed and opens it
// again. The headset stays plugged in and its reports keep coming: only the close makes the
// reader reconnect.
TEST_F(DriverTest, AFailedHapticWriteClosesAndTheReaderReopens) {
    StartDriver();
    ConnectHeadset();
    SendAndWait(EncodePoseReport(sim_headset::kLeftControllerPose, Pose()));
    const auto left = WaitForActive(OnlyDevice(*host_, vr::TrackedDeviceClass_Controller)->serial);
    ASSERT_TRUE(left);
    const auto haptic = host_->InputComponent(left->container, "/output/haptic");
    ASSERT_TRUE(haptic);
    // The headset takes no output report: the write fails.
    headset_.RefuseHaptics(true);
    SendAndWait(sim_headset::EncodeOtherReport(6));  // reports still flow
    EXPECT_EQ(Count("hid error"), 0u);
    host_->PushHapticEvent(left->index, left->container, haptic->handle, 0.2f, 10, 0.5f);
    ASSERT_TRUE(host_->WaitForLog("haptic_vibration ret=0 amplitude=0.500000, frenquency=10.000000,duration=0.200000\n", 20s));
    EXPECT_EQ(Count("haptic error\n"), 1u);
    headset_.RefuseHaptics(false);
    // Closed by the event thread, reopened by the reader: a second connection.
    ASSERT_TRUE(host_->WaitForLog("hid error", 20s));
    ASSERT_TRUE(host_->WaitFor([&] { return headset_.ConnectionsAccepted() >= 2 && headset_.Connections() == 1; }, 20s));
    EXPECT_TRUE(headset_.plugged());
    SendAndWait(sim_headset::EncodeOtherReport(6));
    host_->PushHapticEvent(left->index, left->container, haptic->handle, 0.2f, 10, 0.5f);
    EXPECT_TRUE(headset_.WaitForHaptics(1, 20s));
    EXPECT_EQ(Count("haptic error\n"), 1u);
}

std::string ThreadNames() {
    std::string names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        names += e2e::ReadFile(task.path().string() + "/comm");
    }
    return names;
}

TEST_F(DriverTest, CleanupEndsEveryThreadPromptly) {
    struct Case {
        const char* name;
        bool plugged;
        bool unplug_after;
    };
    for (const Case c : {Case{"headset never found", false, false}, Case{"reading", true, false},
                         Case{"reconnecting", true, true}}) {
        const int threads_before = ThreadCount();
        StartDriver();
        if (c.plugged) ConnectHeadset();
        if (c.unplug_after) {
            headset_.Unplug();
            ASSERT_TRUE(host_->WaitForLog("hid error", 20s));
        }
        ASSERT_TRUE(host_->WaitForLog("hidobj OpenHidDevice\n", 20s));
        const auto start = std::chrono::steady_clock::now();
        host_->Cleanup();
        const auto took = std::chrono::steady_clock::now() - start;
        // At most one blocking read of 500 ms is waited for; the bound leaves room for CI.
        EXPECT_LT(took, 5s) << c.name;
        host_->Unload();
        host_.reset();
        headset_.Unplug();  // its own I/O thread
        EXPECT_LE(ThreadCount(), threads_before) << c.name << ": " << ThreadNames();
        headset_.Unplug();
        e2e::EndBridges(machine_.path().string());
    }
}

}  // namespace
