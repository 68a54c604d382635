// The driver in-process on the simulated headset's USB road: the provider's Init with the
// SteamVR-like host's context, the real HID reader and event thread, the headset's reports
// through hidapi_sim. What the reports do is checked where SteamVR and the headset see it,
// and in the device objects where SteamVR is not told (the eye transforms).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "controller_driver.h"
#include "hidapi_sim/usb_road.h"
#include "hmd_device_driver.h"
#include "pc_sound.h"
#include "sim_headset/usb_headset.h"
#include "temp_dir.h"
#include "utils.h"
#include "vrhost/host.h"
#include "wait_until.h"

extern "C" void* HmdDriverFactory(const char* pInterfaceName, int* pReturnCode);

namespace {

using namespace std::chrono_literals;
using sim_headset::EncodePoseReport;
using sim_headset::PoseFields;

constexpr auto kWait = 20s;  // generous: a loaded machine under the sanitizers

class HidRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char module_path[1024] = {};
        ASSERT_TRUE(GetModulePath(module_path));
        ini_ = module_path;
        EraseAll(ini_, "driver_vemozelt.dll", 19);
        ini_ += "WyxPlugin.ini";
        // The devices are the process's globals: each case adds them to its own host afresh.
        for (std::atomic<bool>* activated :
             {&g_hmd.activated_, &g_left_controller.activated_, &g_right_controller.activated_}) {
            activated->store(false);
        }
    }
    void TearDown() override {
        if (provider_) provider_->Cleanup();
        provider_ = nullptr;
        host_.reset();
        headset_.Unplug();
        std::remove(ini_.c_str());
    }

    // Loads the settings, initialises the provider with the host's context and plugs the
    // headset in; returns once the reader has opened it.
    void StartDriver(const std::string& ini_text = "[VEMO]\ncontrollertype=0\n") {
        std::ofstream(ini_) << ini_text;
        vrhost::HostOptions options;
        options.max_history = 200000;
        host_ = std::make_unique<vrhost::Host>(options);
        provider_ = static_cast<vr::IServerTrackedDeviceProvider*>(
            HmdDriverFactory("IServerTrackedDeviceProvider_004", nullptr));
        ASSERT_NE(provider_, nullptr);
        ASSERT_EQ(provider_->Init(host_->DriverContext()), vr::VRInitError_None);
        ASSERT_TRUE(headset_.Plug());
        ASSERT_TRUE(host_->WaitForLog("hidobj OpenHidDevice ok\n", kWait));
        ASSERT_TRUE(headset_.WaitForConnections(1, kWait));
    }

    uint64_t Count(const std::string& line) const {
        uint64_t n = 0;
        for (const std::string& l : host_->LogLines()) n += l == line;
        return n;
    }
    // Sends a report and waits until the driver has dispatched it: reports are taken in
    // order, so once a kind-7 marker sent after it is logged, the report's work is done.
    void SendAndWait(const sim_headset::HidReport& report) {
        const uint64_t before = Count("k 7!");
        ASSERT_EQ(headset_.Send(report), 1u);
        ASSERT_EQ(headset_.Send(sim_headset::EncodeOtherReport(7)), 1u);
        ASSERT_TRUE(host_->WaitFor([&] { return Count("k 7!") > before; }, kWait));
    }
    // Adds the device with its first report and waits until SteamVR has activated it.
    vrhost::DeviceRecord Activate(sim_headset::ReportKind kind, const std::string& serial) {
        SendAndWait(EncodePoseReport(kind, Connected()));
        std::optional<vrhost::DeviceRecord> device;
        EXPECT_TRUE(host_->WaitFor([&] {
            device = host_->DeviceBySerial(serial);
            return device && device->state == vrhost::DeviceState::Active;
        }, kWait)) << serial;
        return device.value_or(vrhost::DeviceRecord());
    }
    static PoseFields Connected() {
        PoseFields f;
        f.status = 2;
        return f;
    }

    TempDir machine_;
    MachineRoot root_{machine_.path().string()};  // before the headset, which plugs in there
    std::string ini_;
    sim_headset::UsbHeadset headset_;
    std::unique_ptr<vrhost::Host> host_;
    vr::IServerTrackedDeviceProvider* provider_ = nullptr;
};

// Every thread of the driver carries a name of its own, for debuggers and profilers (the
// main job measures the watchdog's share of a core by it).
TEST_F(HidRoadTest, TheDriversThreadsCarryTheirNames) {
    StartDriver();
    Activate(sim_headset::kHmdPose, g_hmd.serial_number_);  // the heartbeat listener too
    auto names = [] {
        std::multiset<std::string> found;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            found.insert(name);
        }
        return found;
    };
    // Each thread names itself once it runs.
    const char* const kNames[] = {"vemo heartbeats", "vemo hid reader", "vemo watchdog", "vemo events",
                                  "vemo hot keys"};
    EXPECT_TRUE(test_support::WaitUntil(
        [&] {
            const auto found = names();
            for (const char* name : kNames) {
                if (found.count(name) == 0) return false;
            }
            return true;
        },
        kWait));
    const auto found = names();
    for (const char* name : kNames) EXPECT_EQ(found.count(name), 1u) << name;
}

// A haptic write may wait for the reader's current read (at most 500 ms), never for the one
// after it: with the headset connected and quiet, every read waits out its time-out and a
// reader that took the lock straight back would keep the write waiting read after read.
TEST_F(HidRoadTest, AHapticWriteWaitsForTheCurrentReadOnlyWhileTheHeadsetIsQuiet) {
    StartDriver();
    const vrhost::DeviceRecord left = Activate(sim_headset::kLeftControllerPose, g_left_controller.serial_number_);
    const auto haptic = host_->InputComponent(left.container, "/output/haptic");
    ASSERT_TRUE(haptic);
    constexpr size_t kPulses = 6;
    size_t after_the_current_read = 0;
    std::string waits;
    for (size_t pulse = 1; pulse <= kPulses; ++pulse) {
        // Pushed as a read begins: that read is the only one to wait for.
        const uint64_t before = vemo::usb::ReadsBegun();
        ASSERT_TRUE(host_->WaitFor([&] { return vemo::usb::ReadsBegun() > before; }, kWait));
        const uint64_t reads = vemo::usb::ReadsBegun();
        host_->PushHapticEvent(left.index, left.container, haptic->handle, 0.2f, 10, 0.5f);
        ASSERT_TRUE(headset_.WaitForHaptics(pulse, kWait));
        const uint64_t later_reads = vemo::usb::ReadsBegunAtLastWrite() - reads;
        after_the_current_read += later_reads == 0;
        waits += " " + std::to_string(later_reads);
    }
    // One pulse may miss its turn on a machine too busy to run the event thread within the
    // read; a reader that keeps the lock makes every pulse wait for later reads.
    EXPECT_GE(after_the_current_read, kPulses - 1) << "reads begun before each write:" << waits;
}

// Reports of every kind through the headset's USB road, each with what it must change: the
// bytes' places in the report as the driver reads them, checked where SteamVR (or, for the
// eye transforms SteamVR is not told, the HMD) sees the result.
TEST_F(HidRoadTest, ReportsReachTheirInputsPosesAndLensTable) {
    StartDriver();
    const vrhost::DeviceRecord hmd = Activate(sim_headset::kHmdPose, g_hmd.serial_number_);
    const vrhost::DeviceRecord left = Activate(sim_headset::kLeftControllerPose, g_left_controller.serial_number_);
    const vrhost::DeviceRecord right = Activate(sim_headset::kRightControllerPose, g_right_controller.serial_number_);
    auto input = [&](const vrhost::DeviceRecord& device, const char* name) {
        const auto component = host_->InputComponent(device.container, name);
        EXPECT_TRUE(component) << name;
        return component.value_or(vrhost::InputComponentRecord());
    };
    auto controller_report = [](sim_headset::ReportKind kind, auto&& set) {
        PoseFields f = Connected();
        set(f);
        return EncodePoseReport(kind, f);
    };
    std::array<float, 12> offsets;
    for (int i = 0; i < 12; ++i) offsets[i] = static_cast<float>(i + 1) / 1000.0f;
    const vr::DistortionCoordinates_t distortion_before = *host_->ComputeDistortion(hmd.index, vr::Eye_Left, 0.3f, 0.6f);

    struct Case {
        const char* name;
        sim_headset::HidReport report;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"left buttons: bytes 49 (high) and 50 (low) of one word, X click (bit 0) and system (bit 12)",
         controller_report(sim_headset::kLeftControllerPose, [](PoseFields& f) { f.buttons = 0x1001; }),
         [&] {
             EXPECT_TRUE(input(left, "/input/x/click").bool_value);
             EXPECT_TRUE(input(left, "/input/system/click").bool_value);
             EXPECT_FALSE(input(left, "/input/x/touch").bool_value);
             EXPECT_FALSE(input(left, "/input/joystick/click").bool_value);  // bit 4
             EXPECT_FALSE(input(left, "/input/application_menu/click").bool_value);
         }},
        {"right buttons: B touch (bit 3) and the menu (bit 13)",
         controller_report(sim_headset::kRightControllerPose, [](PoseFields& f) { f.buttons = 0x2008; }),
         [&] {
             EXPECT_TRUE(input(right, "/input/b/touch").bool_value);
             EXPECT_TRUE(input(right, "/input/application_menu/click").bool_value);
             EXPECT_FALSE(input(right, "/input/a/click").bool_value);
             EXPECT_FALSE(input(right, "/input/system/click").bool_value);
         }},
        {"stick: y in byte 51, x in byte 52",
         controller_report(sim_headset::kLeftControllerPose, [](PoseFields& f) {
             f.stick_x = 255;
             f.stick_y = 0;
         }),
         [&] {
             EXPECT_EQ(input(left, "/input/joystick/x").scalar_value, 1.0f);
             EXPECT_EQ(input(left, "/input/joystick/y").scalar_value, -1.0f);
             EXPECT_TRUE(input(left, "/input/joystick/touch").bool_value);
             EXPECT_FALSE(input(left, "/input/x/click").bool_value);  // the buttons let go
         }},
        {"trigger in byte 53, grip in byte 54",
         controller_report(sim_headset::kRightControllerPose, [](PoseFields& f) {
             f.trigger = 255;
             f.grip = 51;
         }),
         [&] {
             EXPECT_TRUE(input(right, "/input/trigger/click").bool_value);
             EXPECT_EQ(input(right, "/input/trigger/value").scalar_value, 1.0f);
             EXPECT_FLOAT_EQ(input(right, "/input/grip/value").scalar_value, 0.2f);
             EXPECT_FALSE(input(right, "/input/grip/click").bool_value);
         }},
        {"IPD code 60 in byte 63: 0.0638 m, each eye half of it from the centre",
         [] {
             PoseFields f;
             f.ipd_code = 60;
             f.position[1] = 1.5f;
             return EncodePoseReport(sim_headset::kHmdPose, f);
         }(),
         [&] {
             EXPECT_FLOAT_EQ(g_hmd.ipd_.load(), 0.0638f);
             EXPECT_FLOAT_EQ(g_hmd.eye_to_head_left_.m[0][3], -0.0319f);
             EXPECT_FLOAT_EQ(g_hmd.eye_to_head_right_.m[0][3], 0.0319f);
             const auto ipd = host_->StoredProperty(hmd.container, vr::Prop_UserIpdMeters_Float);
             ASSERT_TRUE(ipd && ipd->AsFloat());
             EXPECT_FLOAT_EQ(*ipd->AsFloat(), 0.0638f);
             EXPECT_DOUBLE_EQ(host_->Device(hmd.index)->last_pose.vecPosition[1], 1.5);
         }},
        {"lens report: twelve offsets into the three IPD buckets, and a new distortion",
         sim_headset::EncodeLensReport(offsets),
         [&] {
             const float expected[12] = {0.001f, 0.002f, 0.005f, 0.006f, 0.009f, 0.010f,
                                         0.003f, 0.004f, 0.007f, 0.008f, 0.011f, 0.012f};
             for (int i = 0; i < 12; ++i) EXPECT_EQ(g_hmd.lens_offsets_[i].load(), expected[i]) << "offset " << i;
             const vr::DistortionCoordinates_t after = *host_->ComputeDistortion(hmd.index, vr::Eye_Left, 0.3f, 0.6f);
             EXPECT_NE(after.rfGreen[0], distortion_before.rfGreen[0]);
             EXPECT_NE(after.rfGreen[1], distortion_before.rfGreen[1]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendAndWait(c.report);
        c.check();
    }
}

}  // namespace
