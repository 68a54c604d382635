// The provider as SteamVR meets it: the real library, loaded by the host.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "thread_count.h"
#include "vrhost/host.h"

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh temporary machine folder and a MachineRoot built on its path, made in
// SetUp before any host loads the library.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = std::make_unique<MachineRoot>(machine_.path().string()); }
    // Builds a host with the given options and loads the driver library; a failed load is recorded
    // with the host's last error, but the host is still returned, so the test goes on with it.
    std::unique_ptr<vrhost::Host> LoadedHost(vrhost::HostOptions options = {}) {
        auto host = std::make_unique<vrhost::Host>(std::move(options));
        EXPECT_TRUE(host->Load(DRIVER_LIBRARY_PATH)) << host->LastError();
        return host;
    }
    TempDir machine_;
    std::unique_ptr<MachineRoot> root_;
};

TEST_F(ProviderTest, FactoryAnswersOnlyTheProviderVersion) {
    auto host = LoadedHost();
    int rc = 12345;
    // rc starts at 12345 so that a successful call can be seen to leave it alone.
    void* provider = host->CallFactory("IServerTrackedDeviceProvider_004", &rc);
    EXPECT_NE(provider, nullptr);
    EXPECT_EQ(rc, 12345);  // untouched on success

    // Near misses are refused: an older version, another interface, a trailing space and the empty
    // name.
    for (const char* other : {"IServerTrackedDeviceProvider_003", "IVRWatchdogProvider_001",
                              "IServerTrackedDeviceProvider_004 ", ""}) {
        // Reset each round so that each name's error code is checked on its own.
        rc = 0;
        EXPECT_EQ(host->CallFactory(other, &rc), nullptr) << other;
        EXPECT_EQ(rc, vr::VRInitError_Init_InterfaceNotFound) << other;
    }
    // A refused name with no rc pointer still just returns null.
    EXPECT_EQ(host->CallFactory("IVRWatchdogProvider_001", nullptr), nullptr);
    // Every call hands out the same provider.
    EXPECT_EQ(host->CallFactory("IServerTrackedDeviceProvider_004", nullptr), provider);
    // Before Init there is no log to write to.
    EXPECT_TRUE(host->LogLines().empty());
}

TEST_F(ProviderTest, ProviderOperationsAreThoseOfTheInterface) {
    auto host = LoadedHost();
    vr::IServerTrackedDeviceProvider* provider = host->CreateProvider();
    ASSERT_NE(provider, nullptr);
    const std::vector<std::string> expected = {
        "IVRSettings_003",           "ITrackedDeviceServerDriver_005",
        "IVRDisplayComponent_002",   "IVRDriverDirectModeComponent_007",
        "IVRCameraComponent_003",    "IServerTrackedDeviceProvider_004",
        "IVRWatchdogProvider_001",   "IVRVirtualDisplay_002",
        "IVRDriverManager_001",      "IVRResources_001",
        "IVRCompositorPluginProvider_001"};
    EXPECT_EQ(host->InterfaceVersions(), expected);
    EXPECT_FALSE(provider->ShouldBlockStandbyMode());
    provider->RunFrame();
    provider->EnterStandby();
    provider->LeaveStandby();
    EXPECT_TRUE(host->Calls("IVRServerDriverHost", "TrackedDeviceAdded").empty());
}

// For each interface Init asks for, one host leaves it out; Init must fail, start no thread and
// write no log line. The host is unloaded so that the next round loads afresh.
TEST_F(ProviderTest, EachMissingInterfaceFailsInitWithoutStartingAnything) {
    for (const char* missing : {"IVRServerDriverHost_006", "IVRSettings_003", "IVRProperties_001",
                                "IVRDriverLog_001", "IVRDriverManager_001", "IVRResources_001"}) {
        vrhost::HostOptions options;
        options.omitted_interfaces = {missing};
        auto host = LoadedHost(options);
        ASSERT_NE(host->CreateProvider(), nullptr);
        // Counted after CreateProvider, so only threads that Init starts would change the count.
        const int threads_before = ThreadCount();
        EXPECT_EQ(host->Init(), vr::VRInitError_Init_InterfaceNotFound) << missing;
        EXPECT_EQ(ThreadCount(), threads_before) << missing;
        EXPECT_TRUE(host->LogLines().empty()) << missing;
        host->Unload();
    }
}

TEST_F(ProviderTest, InitStartsTheWorkersAndCleanupEndsThemAndTheLog) {
    auto host = LoadedHost();
    ASSERT_NE(host->CreateProvider(), nullptr);
    const int threads_before = ThreadCount();
    ASSERT_EQ(host->Init(), vr::VRInitError_None);
    // The log interface is asked for a second time, after resources. Cutting the requests to this
    // length ignores later ones; fewer requests leave a shorter vector, which fails the
    // comparison.
    const std::vector<std::string> asked = {
        "IVRServerDriverHost_006", "IVRSettings_003",      "IVRProperties_001",
        "IVRDriverLog_001",        "IVRDriverManager_001", "IVRResources_001",
        "IVRDriverLog_001"};
    std::vector<std::string> requests = host->InterfaceRequests();
    requests.resize(std::min(requests.size(), asked.size()));
    EXPECT_EQ(requests, asked);
    ASSERT_TRUE(host->WaitForLog("driver_vemozelt start\n", 2s));
    // The first line reaching SteamVR is the start line: "driverpath" is written before
    // there is a log.
    EXPECT_EQ(host->LogLines().front(), "driver_vemozelt start\n");
    // Init leaves at least three more threads running than before it.
    EXPECT_GE(ThreadCount(), threads_before + 3);

    host->Cleanup();
    // With 0s of waiting, the Cleanup line must already be logged when Cleanup returns.
    EXPECT_TRUE(host->WaitForLog("DriverVemozeltProvider::Cleanup \n", 0s));
    // Every worker has ended by the time Cleanup returns.
    EXPECT_LE(ThreadCount(), threads_before);
    // After Cleanup, factory calls for the provider or for an unknown name add no log lines.
    const uint64_t lines = host->LogLineCount();
    host->CallFactory("IServerTrackedDeviceProvider_004", nullptr);
    host->CallFactory("nothing", nullptr);
    EXPECT_EQ(host->LogLineCount(), lines);
}

// Only HmdDriverFactory may be found; the helpers stay hidden under both their plain and mangled
// names.
TEST_F(ProviderTest, OnlyTheFactoryIsExported) {
    auto host = LoadedHost();
    EXPECT_NE(host->FindSymbol("HmdDriverFactory"), nullptr);
    for (const char* hidden : {"DriverLog", "_Z9DriverLogPKcz", "GetModulePath", "_Z13GetModulePathPc",
                               "g_running", "GetPrivateProfileIntW", "_Z21GetPrivateProfileIntWPKwS0_iS0_"}) {
        EXPECT_EQ(host->FindSymbol(hidden), nullptr) << hidden;
    }
}

}  // namespace
