// SteamVR may clean the driver up and initialise it again while the library stays loaded.
// Every Init begins a new session: the driver adds its devices again as their reports
// arrive, SteamVR activates them, and the HMD's activation starts the PC's sound again.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "driver_fixture.h"
#include "sim_headset/network_headset.h"

namespace {

using namespace std::chrono_literals;
using e2e::DriverTest;
using sim_headset::EncodePoseReport;

constexpr uint16_t kAudioPort = 29813;

class DriverSessionTest : public DriverTest {
protected:
    // The library in a driver folder of drive C:, with its settings beside it, and a PC
    // that plays sound.
    std::string InstallDriver() {
        const auto bin = machine_.path() / "drives/c/App/driver/bin/win64";
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(DRIVER_LIBRARY_PATH, bin / "driver_vemozelt.dll");
        machine_.Write("drives/c/App/driver/bin/win64/WyxPlugin.ini",
                       "[VEMO]\ncontrollertype=0\nAudioCapturePort=" + std::to_string(kAudioPort) +
                           "\nVemoAudioModel=1\nAudioDelayTime=0\n");
        machine_.Write("audio.ini", "[render]\nformat=float\nrate=48000\nchannels=2\n[sound]\npattern=ramp\n");
        return (bin / "driver_vemozelt.dll").string();
    }
};

TEST_F(DriverSessionTest, AfterCleanupAndInitTheDevicesAreAddedAndActivatedAgainAndThePcSoundStreams) {
    StartDriver(/*auto_activate=*/true, InstallDriver());
    ConnectHeadset();
    for (int session = 1; session <= 3; ++session) {
        SCOPED_TRACE(session);
        // A headset of its own per session: what it counts is this session's stream.
        sim_headset::NetworkOptions options;
        options.audio_port = kAudioPort;
        options.expected_sample_rate = 48000;
        auto network = std::make_unique<sim_headset::NetworkHeadset>(options);
        ASSERT_TRUE(network->StartReceiving());
        network->StartHeartbeats(20ms);

        SendAndWait(EncodePoseReport(sim_headset::kHmdPose, Pose()));
        SendAndWait(EncodePoseReport(sim_headset::kLeftControllerPose, Pose()));
        SendAndWait(EncodePoseReport(sim_headset::kRightControllerPose, Pose()));
        ASSERT_TRUE(host_->WaitFor([&] { return host_->ActiveDeviceCount() == 3; }, 20s))
            << host_->Devices().size() << " devices";
        const auto hmd = host_->DeviceBySerial("Vemo Zelt");
        ASSERT_TRUE(hmd);
        EXPECT_EQ(hmd->index, 0u);
        EXPECT_EQ(hmd->add_calls, 1u);  // added once in this session
        EXPECT_EQ(host_->CallCount("ITrackedDeviceServerDriver", "Activate"), static_cast<uint64_t>(3 * session));
        EXPECT_EQ(Count("HmdDeviceDriver::Activate : unObjectId=0\n"), static_cast<uint64_t>(session));
        // The HMD's properties of this session.
        const auto model = host_->StoredProperty(hmd->container, vr::Prop_ModelNumber_String);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->AsString().value_or(""), "Vemo Zelt");

        // The PC's sound reaches the headset, its packets whole.
        ASSERT_TRUE(network->WaitForPackets(20, 20s)) << network->Summary();
        const auto counters = network->Counters();
        EXPECT_EQ(counters.bad_packets, 0u) << counters.first_problem;
        EXPECT_EQ(counters.sample_rate, 48000u);

        // Reports move the devices once they are active, on the one HID connection the
        // driver keeps from session to session.
        SendAndWait(EncodePoseReport(sim_headset::kHmdPose, Pose()));
        EXPECT_TRUE(host_->WaitFor([&] { return host_->Device(0)->pose_updates >= 1; }, 20s));
        EXPECT_EQ(headset_.Connections(), 1u);

        host_->Cleanup();
        network.reset();
        ASSERT_EQ(host_->Init(), vr::VRInitError_None);
        ASSERT_TRUE(host_->WaitForLog("hidobj OpenHidDevice ok\n", 20s));
    }
}

}  // namespace
