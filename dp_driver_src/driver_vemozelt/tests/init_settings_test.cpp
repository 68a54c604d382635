// Init reads the settings before it looks at SteamVR's interfaces: even an Init that
// fails for a missing interface has filled the settings record, and started nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <openvr_driver.h>

#include "driver_context.h"
#include "thread_count.h"
#include "plugin_settings.h"
#include "utils.h"

extern "C" void* HmdDriverFactory(const char* pInterfaceName, int* pReturnCode);

namespace {

// Answers every interface but one with a distinct dummy pointer; none is called when
// Init fails.
class PartialContext : public vr::IVRDriverContext {
public:
    explicit PartialContext(std::string missing) : missing_(std::move(missing)) {}
    void* GetGenericInterface(const char* version, vr::EVRInitError* error) override {
        requests.push_back(version);
        if (missing_ == version) {
            if (error) *error = vr::VRInitError_Init_InterfaceNotFound;
            return nullptr;
        }
        return &dummies_[version];
    }
    vr::DriverHandle_t GetDriverHandle() override { return 1; }
    std::vector<std::string> requests;

private:
    std::string missing_;
    std::map<std::string, char> dummies_;
};

TEST(ProviderInit, MissingInterfaceFailsAfterTheSettingsWereRead) {
    char module_path[1024] = {};
    ASSERT_TRUE(GetModulePath(module_path));
    std::string ini = module_path;
    EraseAll(ini, "driver_vemozelt.dll", 19);
    ini += "WyxPlugin.ini";

    auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(
        HmdDriverFactory("IServerTrackedDeviceProvider_004", nullptr));
    ASSERT_NE(provider, nullptr);
    const int threads_before = ThreadCount();
    int controllertype = 0;
    for (const char* missing : {"IVRServerDriverHost_006", "IVRSettings_003", "IVRProperties_001",
                                "IVRDriverLog_001",
                                "IVRDriverManager_001", "IVRResources_001"}) {
        ++controllertype;
        std::ofstream(ini) << "[VEMO]\ncontrollertype=" << controllertype << "\n";
        g_settings = PluginSettings();
        PartialContext context(missing);
        EXPECT_EQ(provider->Init(&context), vr::VRInitError_Init_InterfaceNotFound) << missing;
        EXPECT_EQ(g_settings.controllertype, controllertype) << missing;
        EXPECT_FALSE(g_running.load());
        EXPECT_EQ(driver_context::LogSink(), nullptr);
        EXPECT_EQ(ThreadCount(), threads_before) << missing;
        // All six are asked for, in order, whichever is missing.
        const std::vector<std::string> expected = {
            "IVRServerDriverHost_006", "IVRSettings_003", "IVRProperties_001",
            "IVRDriverLog_001", "IVRDriverManager_001", "IVRResources_001"};
        EXPECT_EQ(context.requests, expected);
    }
    std::remove(ini.c_str());
}

}  // namespace
