// The whole microphone road: SteamVR's server (the SteamVR-like host, beside a vrserver.exe of
// the test's own) loads the driver installed on the machine's drive C:, the driver's watchdog
// starts the bridge from its own folder, and the headset's microphone reaches the virtual
// audio device.
#include <gtest/gtest.h>

#include <memory>

#include "bridge_fixture.h"
#include "vrhost/host.h"

namespace e2e {
namespace {

TEST_F(BridgeTest, TheDriversWatchdogStartsTheBridgeThatForwardsTheHeadsetsMicrophone) {
    // The driver folder as the companion installs it: the library, the bridge, the settings.
    const std::filesystem::path driver = bin_ / "driver_vemozelt.dll";
    std::filesystem::copy_file(DRIVER_LIBRARY_PATH, driver);
    ASSERT_TRUE(server_.Start(IdleProgramNamed(root() / "steamvr", "vrserver.exe")));
    ASSERT_EQ(chdir(work_.c_str()), 0);  // SteamVR's server's folder: the bridge inherits it
    vrhost::Host host;
    ASSERT_TRUE(host.Load(driver.string())) << host.LastError();
    ASSERT_NE(host.CreateProvider(), nullptr);
    ASSERT_EQ(host.Init(), vr::VRInitError_None);
    ASSERT_TRUE(WaitUntil([&] { return !Work("logmic.txt").empty(); })) << "no bridge set itself up";
    EXPECT_EQ(Work("logmic.txt"), std::string("vac init ok\0", 12));

    headset_.StartStreaming();
    ASSERT_TRUE(WaitForBlocks(40));
    headset_.StopStreaming();
    host.Cleanup();
    host.Unload();
    server_.Kill();  // the bridge ends with SteamVR's server

    const auto runs = headset_.Runs(DeviceAudio());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].matches) << runs[0].problem;
    EXPECT_GE(runs[0].packets, 80u);
}

}  // namespace
}  // namespace e2e
