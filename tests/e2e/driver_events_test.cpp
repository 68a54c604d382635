// The driver's server event thread end to end, in the real library: besides turning haptic
// events into output reports (driver_hid_test.cpp), it keeps SteamVR's motion smoothing off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::DriverTest;

std::string Text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every pass of the event thread looks again: a SteamVR that turns motion smoothing back on
// finds it off again shortly after, as long as the driver runs.
TEST_F(DriverTest, TheEventThreadKeepsMotionSmoothingOffOnEveryPass) {
    machine_.Write("drives/c/Users/vemo/AppData/Local/openvr/openvrpaths.vrpath",
                   R"({"config": ["C:\\Steam\\config"]})");
    const auto settings = machine_.path() / "drives/c/Steam/config/steamvr.vrsettings";
    const std::string on = R"({"steamvr": {"motionSmoothing": true}, "lastVersionNotice": "1.21.8"})";
    machine_.Write("drives/c/Steam/config/steamvr.vrsettings", on);
    auto off = [&] { return Text(settings).find("\"motionSmoothing\" : \"false\"") != std::string::npos; };
    StartDriver();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(host_->WaitFor([&] { return off(); }, 20s)) << "round " << round << ": " << Text(settings);
        // SteamVR writes its settings back (whole, as it does).
        const auto fresh = settings.string() + ".steamvr";
        std::ofstream(fresh) << on;
        std::filesystem::rename(fresh, settings);
    }
    ASSERT_TRUE(host_->WaitFor([&] { return off(); }, 20s));
    EXPECT_NE(Text(settings).find("\"lastVersionNotice\" : \"1.21.8\""), std::string::npos);
    // Stopped with the driver: nothing rewrites the file after Cleanup.
    host_->Cleanup();
    std::ofstream(settings) << on;
    host_->Unload();
    EXPECT_EQ(Text(settings), on);
}

}  // namespace
