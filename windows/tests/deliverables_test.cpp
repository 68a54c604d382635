// driver_vemozelt.dll and vemo_mic.exe as Windows sees them: what each image exports, the driver
// loaded with LoadLibraryW and asked for its provider as SteamVR's server asks, and the bridge
// started with no SteamVR running.
#include <windows.h>

#include <gtest/gtest.h>
#include <openvr_driver.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pe_exports.h"
#include "support/windows_folder.h"

namespace {

using conformance::ReadWholeFile;
using conformance::WindowsFolder;

using FactoryFn = void* (*)(const char* interface_name, int* return_code);

// The driver library loaded once for the cases that call into it.
class DriverLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() { library_ = LoadLibraryW(DRIVER_LIBRARY_PATH); }
    static void TearDownTestSuite() {
        if (library_ != nullptr) FreeLibrary(library_);
        library_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(library_, nullptr) << "LoadLibraryW failed with " << GetLastError();
        factory_ = reinterpret_cast<FactoryFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_, "HmdDriverFactory")));
        ASSERT_NE(factory_, nullptr);
    }

    static HMODULE library_;
    FactoryFn factory_ = nullptr;
};
HMODULE DriverLibrary::library_ = nullptr;

TEST(DriverLibraryImage, ExportsTheFactoryAndNothingElse) {
    const PeExports exports = ReadPeExports(DRIVER_LIBRARY_PATH);
    ASSERT_TRUE(exports.read);
    EXPECT_EQ(exports.names, std::vector<std::string>{"HmdDriverFactory"});
    EXPECT_EQ(exports.function_count, 1u);
}

TEST(BridgeProgramImage, ExportsTheControllerClassAndTheMicrophoneFunctions) {
    const PeExports exports = ReadPeExports(BRIDGE_PROGRAM_PATH);
    ASSERT_TRUE(exports.read);
    for (const char* name : {"tryInitMicrophone", "tryWriteToMicrophone"}) {
        EXPECT_NE(std::find(exports.names.begin(), exports.names.end(), name), exports.names.end()) << name;
    }
    // The class's members by their mangled names' stems: construction, destruction, both
    // assignments and the public and private operations.
    for (const char* member : {"11TaskControlC1E", "11TaskControlD1E", "11TaskControlaSERKS_",
                               "11TaskControlaSEOS_", "11TaskControl15TaskControlInit",
                               "11TaskControl7TaskEnd", "11TaskControl14TaskLoodThread",
                               "11TaskControl24SetDefaultMicphoneDevice",
                               "11TaskControl23SetDefaultSperkerDevice",
                               "11TaskControl37SetDefaultSperkerCommunicationsDevice",
                               "11TaskControl9SetDevice"}) {
        const bool found = std::any_of(exports.names.begin(), exports.names.end(), [&](const std::string& name) {
            return name.rfind("_ZN", 0) == 0 && name.find(member) != std::string::npos;
        });
        EXPECT_TRUE(found) << member;
    }
}

TEST_F(DriverLibrary, FactoryGivesTheProviderForItsInterfaceOnly) {
    struct Case {
        const char* interface_name;
        bool gives_provider;
        int return_code;  // what the factory leaves in a return code that held -1
    };
    const Case cases[] = {
        {"IServerTrackedDeviceProvider_004", true, -1},
        {"IServerTrackedDeviceProvider_003", false, 105},
        {"IVRWatchdogProvider_001", false, 105},
        {"iservertrackeddeviceprovider_004", false, 105},
        {"", false, 105},
    };
    for (const Case& c : cases) {
        int return_code = -1;
        void* answer = factory_(c.interface_name, &return_code);
        EXPECT_EQ(answer != nullptr, c.gives_provider) << c.interface_name;
        EXPECT_EQ(return_code, c.return_code) << c.interface_name;
    }
    EXPECT_EQ(factory_("IServerTrackedDeviceProvider_003", nullptr), nullptr);
    EXPECT_EQ(factory_("IServerTrackedDeviceProvider_004", nullptr),
              factory_("IServerTrackedDeviceProvider_004", nullptr));
}

TEST_F(DriverLibrary, ProviderReportsTheInterfaceVersionsItWasBuiltAgainst) {
    auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(
        factory_("IServerTrackedDeviceProvider_004", nullptr));
    ASSERT_NE(provider, nullptr);
    const char* const* versions = provider->GetInterfaceVersions();
    ASSERT_NE(versions, nullptr);
    std::vector<std::string> reported;
    for (size_t i = 0; versions[i] != nullptr && i < 64; ++i) reported.emplace_back(versions[i]);
    const std::vector<std::string> expected = {
        "IVRSettings_003",         "ITrackedDeviceServerDriver_005", "IVRDisplayComponent_002",
        "IVRDriverDirectModeComponent_007", "IVRCameraComponent_003", "IServerTrackedDeviceProvider_004",
        "IVRWatchdogProvider_001", "IVRVirtualDisplay_002",       "IVRDriverManager_001",
        "IVRResources_001",        "IVRCompositorPluginProvider_001",
    };
    EXPECT_EQ(reported, expected);
}

// Started as the driver starts it, without SteamVR's server: the bridge sets itself up, finds no
// vrserver.exe on its loop's first pass and ends by itself with exit code 0. Its files show that
// it ran: "logmic.txt" in its working folder, made before main, and its log tool's empty
// AudioPlugin.log in Logs beside the program. (The lane's tests that start a vrserver.exe in its
// wine prefix do not run beside it: their RESOURCE_LOCK.)
TEST(Bridge, EndsByItselfWhenSteamVRIsNotRunning) {
    WindowsFolder driver_folder;
    WindowsFolder working_folder;
    const std::wstring program = driver_folder / L"vemo_mic.exe";
    ASSERT_TRUE(CopyFileW(BRIDGE_PROGRAM_PATH, program.c_str(), TRUE)) << GetLastError();

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                               working_folder.path().c_str(), &startup, &process))
        << GetLastError();
    CloseHandle(process.hThread);
    // Its set-up gives up on the missing audio device within seconds; a minute means it hangs.
    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);  // this very process, by its handle
        WaitForSingleObject(process.hProcess, 10000);
    }
    DWORD exit_code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the bridge did not end by itself within a minute";
    EXPECT_EQ(exit_code, 0u);

    bool made = false;
    ReadWholeFile(working_folder / L"logmic.txt", &made);
    EXPECT_TRUE(made) << "no logmic.txt in the working folder";
    bool logged = false;
    const std::string log = ReadWholeFile(driver_folder / L"Logs\\AudioPlugin.log", &logged);
    EXPECT_TRUE(logged) << "no Logs\\AudioPlugin.log beside the program";
    EXPECT_EQ(log, "");
}

}  // namespace
