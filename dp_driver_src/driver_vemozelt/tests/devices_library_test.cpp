// The display side of the real library, loaded by the SteamVR-like host from a driver
// folder on the simulated machine's drive C: what HmdDeviceDriver::Init tells SteamVR, the
// GPU's direct mode, and the hot keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "devices_test_support.h"
#include "temp_dir.h"
#include "thread_count.h"
#include "vrhost/host.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 20s;

class DriverFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<MachineRoot>(machine_.path().string());
        // C:\App\driver\bin\win64, as the companion installs it.
        bin_ = machine_.path() / "drives/c/App/driver/bin/win64";
        std::filesystem::create_directories(bin_);
        std::filesystem::copy_file(DRIVER_LIBRARY_PATH, bin_ / "driver_vemozelt.dll");
    }
    void TearDown() override {
        if (host_) host_->Unload();
        host_.reset();
    }
    void Settings(const std::string& ini) { machine_.Write("drives/c/App/driver/bin/win64/WyxPlugin.ini", ini); }
    void Start() {
        host_ = std::make_unique<vrhost::Host>();
        ASSERT_TRUE(host_->Load((bin_ / "driver_vemozelt.dll").string())) << host_->LastError();
        ASSERT_NE(host_->CreateProvider(), nullptr);
        ASSERT_EQ(host_->Init(), vr::VRInitError_None);
    }
    // The lines of the driver log that begin with one of the prefixes, in order.
    std::vector<std::string> Lines(std::initializer_list<const char*> prefixes) {
        std::vector<std::string> out;
        for (const std::string& line : host_->LogLines()) {
            for (const char* p : prefixes) {
                if (line.rfind(p, 0) == 0) {
                    out.push_back(line);
                    break;
                }
            }
        }
        return out;
    }
    size_t Count(const std::string& line) {
        const auto lines = host_->LogLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // Holds the keys for at least `passes` whole hot-key passes. F10 is tested in the middle
    // of a pass, so its line only shows that a pass has begun to see the keys; the line of
    // the pass after it shows that pass has run to its end.
    void HoldForPasses(const std::string& keys, size_t passes) {
        const size_t before = PredictedLines().size();
        HoldKeys(machine_, keys + " F10");
        EXPECT_TRUE(host_->WaitFor([&] { return PredictedLines().size() >= before + passes + 1; }, kWait)) << keys;
        HoldKeys(machine_, "");
    }
    std::vector<std::string> PredictedLines() { return Lines({"predicted="}); }

    TempDir machine_;
    std::unique_ptr<MachineRoot> root_;
    std::filesystem::path bin_;
    std::unique_ptr<vrhost::Host> host_;
};

TEST_F(DriverFolderTest, InitTellsTheIdentityAndDisplayOfTheMode) {
    struct Case {
        std::string ini;
        const char* serial;
        const char* model;
        const char* render_target;
        const char* scale;
        const char* frequency;
    } cases[] = {
        {"", "Vemo Zelt", "Vemo Zelt", "1832 1920", "1.000000", "0.000000"},
        {"[VEMO]\ncontrollertype=1\n", "WMHD316Q512X13", "Oculus Rift CV1", "1832 1920", "1.000000", "0.000000"},
        {"[VEMO]\ncontrollertype=2\n[session]\nfps=90\n", "LHR - 6FF22567", "VIVE_Pro MV", "1832 1920", "1.000000", "90.000000"},
        {"[VEMO]\ncontrollertype=5\n[session]\nscale=1.5\n", "VemoZelt", "VemoZelt", "2748 2880", "1.500000", "0.000000"},
        {"[session]\nscale=0.5\nfps=72\n", "Vemo Zelt", "Vemo Zelt", "916 960", "0.500000", "72.000000"},
    };
    for (const Case& c : cases) {
        Settings(c.ini);
        Start();
        const std::vector<std::string> expected = {
            "HmdDeviceDriver::Init : window_width_=3664, window_height_=1920, window_x_=0, window_y_=0\n",
            std::string(" fScale: ") + c.scale + "\n",
            std::string("driver_tolmar: Serial Number: ") + c.serial + "\n",
            std::string("driver_tolmar: Model Number: ") + c.model + "\n",
            "driver_tolmar: Window: 0 0 3664 1920\n",
            std::string("driver_tolmar: Render Target: ") + c.render_target + ", fScale: " + c.scale + "\n",
            "driver_tolmar: Seconds from Vsync to Photons: 0.000000\n",
            std::string("driver_tolmar: Display Frequency: ") + c.frequency + "\n",
            "driver_tolmar: IPD: 0.063400\n",
        };
        EXPECT_EQ(Lines({"HmdDeviceDriver::Init", " fScale", "driver_tolmar"}), expected) << c.ini;
        host_->Unload();
        host_.reset();
    }
}

TEST_F(DriverFolderTest, DirectModeIsAskedOfTheGpuOnce) {
    const std::string fallback = "nvidai dp mode and amd dp mode all enable unsucessfully\n";
    struct Case {
        const char* name;
        const char* machine_ini;
        bool amd_runtime;
        bool fallback;
        const char* record;  // directmode.txt afterwards
    } cases[] = {
        {"no GPU driver", "", false, true, ""},
        {"NVIDIA", "[gpu]\nnvidia=1\n", false, false, "nvidia enable vendor=0xB259 flags=0 result=0\n"},
        {"NVIDIA refusing", "[gpu]\nnvidia=1\nnvidia_directmode=-104\n", false, true,
         "nvidia enable vendor=0xB259 flags=0 result=-104\n"},
        {"AMD runtime only", "", true, true, ""},
        {"NVIDIA beside the AMD runtime", "[gpu]\nnvidia=1\n", true, false, "nvidia enable vendor=0xB259 flags=0 result=0\n"},
    };
    for (const Case& c : cases) {
        machine_.Write("machine.ini", c.machine_ini);
        std::filesystem::remove(machine_.path() / "directmode.txt");
        std::filesystem::remove_all(machine_.path() / "drives/c/Windows");
        if (c.amd_runtime) {
            std::filesystem::create_directories(machine_.path() / "drives/c/Windows/system32");
            std::filesystem::copy_file(AMD_RUNTIME_PATH, machine_.path() / "drives/c/Windows/system32/amdlvr64.dll");
        }
        Start();
        EXPECT_EQ(Count(fallback), c.fallback ? 1u : 0u) << c.name;
        // Asked before the display values are set up.
        const auto lines = Lines({"nvidai dp mode", "HmdDeviceDriver::Init"});
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("HmdDeviceDriver::Init", 0), 0u) << c.name;
        EXPECT_EQ(ReadText((machine_.path() / "directmode.txt").string()), c.record) << c.name;
        host_->Unload();
        host_.reset();
    }
}

TEST_F(DriverFolderTest, F10SweepsThePredictionValue) {
    Start();
    HoldKeys(machine_, "F10");
    EXPECT_TRUE(host_->WaitForLog("predicted=2.000000\n", kWait));
    HoldKeys(machine_, "");
    std::vector<std::string> expected;
    for (int v = -11; v >= -41; --v) expected.push_back("predicted=" + std::to_string(v) + ".000000\n");
    expected.push_back("predicted=1.000000\n");
    expected.push_back("predicted=2.000000\n");
    std::vector<std::string> seen = PredictedLines();
    seen.resize(expected.size());
    EXPECT_EQ(seen, expected);
}

TEST_F(DriverFolderTest, F12WithOneAsksSteamVrForARestart) {
    Start();
    // Either key alone does nothing.
    HoldForPasses("F12", 3);
    HoldForPasses("1", 3);
    EXPECT_TRUE(host_->RestartRequests().empty());
    HoldKeys(machine_, "F12 1");
    EXPECT_TRUE(host_->WaitForLog("RequestRestart", kWait));
    HoldKeys(machine_, "");
    const auto requests = host_->RestartRequests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_FALSE(r.reason);
        EXPECT_FALSE(r.executable);
        EXPECT_FALSE(r.arguments);
        EXPECT_FALSE(r.working_directory);
    }
}

TEST_F(DriverFolderTest, ShiftOneOAndShiftZeroOSwitchThePoseLog) {
    Start();
    HoldForPasses("SHIFT O", 3);
    HoldForPasses("SHIFT 1", 3);
    HoldForPasses("1 O", 3);
    EXPECT_EQ(Count("log") + Count("unlog"), 0u);
    HoldForPasses("SHIFT 1 O", 1);
    EXPECT_GE(Count("log"), 1u);
    EXPECT_EQ(Count("unlog"), 0u);
    HoldForPasses("SHIFT 0 O", 1);
    EXPECT_GE(Count("unlog"), 1u);
    // Lower-case letters in the key list name the same keys.
    const size_t logs = Count("log");
    HoldForPasses("shift 1 o", 1);
    EXPECT_GT(Count("log"), logs);
}

TEST_F(DriverFolderTest, CleanupWaitsForTheHotKeyThreadBeforeTheLibraryGoes) {
    const int threads_before = ThreadCount();
    Start();
    // A restart pass waits 500 ms after its request: clean up in the middle of it.
    HoldKeys(machine_, "F12 1");
    ASSERT_TRUE(host_->WaitFor([&] { return !host_->RestartRequests().empty(); }, kWait));
    host_->Cleanup();
    const auto lines = host_->LogLines();
    // The pass finished before Cleanup returned, and the HMD's line is the last one.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RequestRestart"), lines.end());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "HmdDeviceDriver::Cleanup()\n");
    // Only the host's own thread is left: the driver's threads are joined. (A joined thread may
    // still be listed for a moment while the kernel lets it go.)
    EXPECT_TRUE(test_support::WaitUntil([&] { return ThreadCount() <= threads_before + 1; }, kWait))
        << ThreadCount() << " threads, " << threads_before << " before the start";
    host_->Unload();  // the library's code is unmapped here: nothing of it may run on
    HoldKeys(machine_, "");
}

}  // namespace
