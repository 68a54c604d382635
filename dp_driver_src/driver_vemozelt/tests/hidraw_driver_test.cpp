// The production driver, built with the system's hidapi (hidraw): it loads in the host and,
// with no headset on this machine, its reader keeps trying to open it, quietly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "temp_dir.h"
#include "vrhost/host.h"

namespace {

using namespace std::chrono_literals;

TEST(HidrawDriver, LoadsAndRetriesQuietlyWithoutAHeadset) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    vrhost::Host host;
    ASSERT_TRUE(host.Load(HIDRAW_DRIVER_LIBRARY_PATH)) << host.LastError();
    ASSERT_NE(host.CreateProvider(), nullptr);
    ASSERT_EQ(host.Init(), vr::VRInitError_None);
    ASSERT_TRUE(host.WaitForLog("hidobj OpenHidDevice\n", 10s));
    std::this_thread::sleep_for(1s);  // two hundred open attempts
    for (const std::string& line : host.LogLines()) {
        EXPECT_NE(line, "hidobj OpenHidDevice ok\n");
        EXPECT_NE(line, "hid error");
    }
    const auto start = std::chrono::steady_clock::now();
    host.Cleanup();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(host.Devices().empty());
}

}  // namespace
