// The head-mounted display and the controllers as SteamVR meets them: the provider's Init
// runs with the host's context, and the device objects reach the host through its own
// TrackedDeviceAdded, the path the HID reader takes. What the host records is compared
// with what SteamVR must be told.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller_driver.h"
#include "devices_test_support.h"
#include "driver_context.h"
#include "hmd_device_driver.h"
#include "pc_sound.h"
#include "plugin_settings.h"
#include "temp_dir.h"
#include "utils.h"
#include "vrhost/host.h"
#include "vrhost/names.h"

extern "C" void* HmdDriverFactory(const char* pInterfaceName, int* pReturnCode);

namespace {

using namespace std::chrono_literals;

// Timeout for waits that depend on the hot-key thread or the host thread; checks on lines that
// must already be in the log pass 0s instead.
constexpr auto kWait = 20s;  // generous: a loaded two-core machine under the sanitizers

// One expected property write: strings compare as text, other types by the host's text.
struct Prop {
    vr::ETrackedDeviceProperty prop;
    vr::PropertyTypeTag_t tag;
    // For string properties this is the string itself; for other types it is the host's text form
    // of the value, such as "0.063400" for a float or "true" for a bool, so expected and recorded
    // writes compare as plain text.
    std::string text;
};

// Short builders let the expected property lists read as tables: each sets the type tag, and F and
// U take the exact text the host prints, because a float or uint64 only matches when its printed
// digits agree, e.g. F(..., "0.040000").
Prop B(vr::ETrackedDeviceProperty p, bool v) { return {p, vr::k_unBoolPropertyTag, v ? "true" : "false"}; }
Prop F(vr::ETrackedDeviceProperty p, const char* v) { return {p, vr::k_unFloatPropertyTag, v}; }
Prop I(vr::ETrackedDeviceProperty p, int32_t v) { return {p, vr::k_unInt32PropertyTag, std::to_string(v)}; }
Prop U(vr::ETrackedDeviceProperty p, const char* v) { return {p, vr::k_unUint64PropertyTag, v}; }
Prop S(vr::ETrackedDeviceProperty p, const std::string& v) { return {p, vr::k_unStringPropertyTag, v}; }

// Renders a property as "name tag text" so that a gtest vector comparison prints readable
// differences instead of raw enum numbers.
std::string Describe(const Prop& p) {
    return vrhost::PropertyName(p.prop) + " " + vrhost::PropertyTagName(p.tag) + " " + p.text;
}

std::vector<std::string> Describe(const std::vector<Prop>& props) {
    std::vector<std::string> out;
    for (const Prop& p : props) out.push_back(Describe(p));
    return out;
}

std::vector<std::string> Describe(const std::vector<vrhost::PropertyWriteRecord>& writes) {
    std::vector<std::string> out;
    for (const auto& w : writes) {
        // String values are decoded from the recorded bytes, and a value that does not decode
        // shows as "<bad>"; other types use the host's text.
        Prop p{w.value.prop, w.value.tag,
               w.value.tag == vr::k_unStringPropertyTag ? w.value.AsString().value_or("<bad>") : w.value.text};
        // A write the host refused gets its error name appended in parentheses, so it can never
        // equal an expected Prop, which has no such suffix.
        out.push_back(Describe(p) + (w.result == vr::TrackedProp_Success ? "" : " (" + vrhost::PropertyErrorName(w.result) + ")"));
    }
    return out;
}

// Builds the nine icon-path properties in the order the driver writes them, all under
// "{vemozelt}/icons/<device>_"; the standby-alert entry names ready_alert.png, the same file as
// the ready-alert entry. With "headset" the first value is "{vemozelt}/icons/headset_off.png".
std::vector<Prop> Icons(const std::string& device) {
    const std::string base = "{vemozelt}/icons/" + device + "_";
    return {S(vr::Prop_NamedIconPathDeviceOff_String, base + "off.png"),
            S(vr::Prop_NamedIconPathDeviceSearching_String, base + "searching.png"),
            S(vr::Prop_NamedIconPathDeviceSearchingAlert_String, base + "searching_alert.png"),
            S(vr::Prop_NamedIconPathDeviceReady_String, base + "ready.png"),
            S(vr::Prop_NamedIconPathDeviceReadyAlert_String, base + "ready_alert.png"),
            S(vr::Prop_NamedIconPathDeviceNotReady_String, base + "error.png"),
            S(vr::Prop_NamedIconPathDeviceStandby_String, base + "standby.png"),
            S(vr::Prop_NamedIconPathDeviceAlertLow_String, base + "ready_low.png"),
            S(vr::Prop_NamedIconPathDeviceStandbyAlert_String, base + "ready_alert.png")};
}

// The first list is taken by value, so appending to it leaves the caller's vector untouched and
// the result can be chained, as in Join(Join(a, b), c).
std::vector<Prop> Join(std::vector<Prop> a, const std::vector<Prop>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class DeviceTest : public ::testing::Test {
protected:
    // The settings file sits beside the driver module: GetModulePath yields a path ending in
    // driver_vemozelt.dll, EraseAll strips that 19-character name to leave the folder, and
    // WyxPlugin.ini is appended to it.
    void SetUp() override {
        root_ = std::make_unique<MachineRoot>(machine_.path().string());
        char module_path[1024] = {};
        ASSERT_TRUE(GetModulePath(module_path));
        ini_ = module_path;
        EraseAll(ini_, "driver_vemozelt.dll", 19);
        ini_ += "WyxPlugin.ini";
    }
    // The provider is cleaned up before the held keys are released and the settings file is
    // removed, so the next test starts with no driver, no keys and no settings.
    void TearDown() override {
        StopDriver();
        HoldKeys(machine_, "");
        std::remove(ini_.c_str());
        StopPcSound();
    }

    // Loads the settings and initialises the provider with the host's context.
    void StartDriver(const std::string& ini_text) {
        // The settings are written before the provider exists, because Init reads them: the tests
        // check g_hmd's serial right after this returns. The temporary stream is flushed and
        // closed at the end of the statement.
        std::ofstream(ini_) << ini_text;
        host_ = std::make_unique<vrhost::Host>();
        // The driver's factory is called directly with the provider interface version, with no
        // return-code pointer; the object it returns is not deleted here, only cleaned up in
        // StopDriver.
        provider_ = static_cast<vr::IServerTrackedDeviceProvider*>(
            HmdDriverFactory("IServerTrackedDeviceProvider_004", nullptr));
        ASSERT_NE(provider_, nullptr);
        // An ASSERT failure here returns only from this helper, so gtest records the failure while
        // the calling test goes on.
        ASSERT_EQ(provider_->Init(host_->DriverContext()), vr::VRInitError_None);
    }
    void StartDriverInMode(int controllertype) {
        StartDriver("[VEMO]\ncontrollertype=" + std::to_string(controllertype) + "\n");
    }
    // Cleanup runs before the host is destroyed, since the driver was given the host's context in
    // Init; clearing provider_ makes the call from TearDown a no-op after a test has already
    // stopped the driver.
    void StopDriver() {
        if (provider_) provider_->Cleanup();
        provider_ = nullptr;
        host_.reset();
    }

    // Announces a device as the HID reader does and waits for SteamVR's Activate.
    uint32_t Add(const std::string& serial, vr::ETrackedDeviceClass device_class,
                 vr::ITrackedDeviceServerDriver* driver) {
        // The host answers TrackedDeviceAdded with Activate, and waiting for its thread to go idle
        // lets that finish before the device's state and index are read.
        EXPECT_TRUE(host_->ServerDriverHost()->TrackedDeviceAdded(serial.c_str(), device_class, driver));
        host_->WaitForHostThreadIdle();
        const auto device = host_->DeviceBySerial(serial);
        EXPECT_TRUE(device && device->state == vrhost::DeviceState::Active) << serial;
        // An unknown serial yields the invalid index, so later index comparisons fail instead of
        // the test dereferencing an empty optional.
        return device ? device->index : vr::k_unTrackedDeviceIndexInvalid;
    }
    // The devices are the driver's global objects, shared by every test; Init sets their serial
    // numbers, so these helpers are valid only after StartDriver.
    uint32_t AddHmd() { return Add(g_hmd.serial_number_, vr::TrackedDeviceClass_HMD, &g_hmd); }
    uint32_t AddController(ControllerDriver& c) { return Add(c.serial_number_, vr::TrackedDeviceClass_Controller, &c); }

    // Returns an empty optional when the controller never created a component by that name in its
    // container, which is how absent components are told apart per mode.
    std::optional<vrhost::InputComponentRecord> Component(ControllerDriver& c, const char* name) {
        return host_->InputComponent(c.container_, name);
    }

    TempDir machine_;
    std::unique_ptr<MachineRoot> root_;
    std::string ini_;
    std::unique_ptr<vrhost::Host> host_;
    // Not owned: it comes from the driver's factory and is released through Cleanup, not delete.
    vr::IServerTrackedDeviceProvider* provider_ = nullptr;
};

// ---- identities and properties ---------------------------------------------------------

std::vector<Prop> HmdProperties(int mode, const std::string& serial, const std::string& model) {
    // The properties every mode writes, in the order the HMD's Activate writes them; the
    // comparison is ordered, so moving an entry here breaks the test even if the set is the same.
    std::vector<Prop> common = {
        B(vr::Prop_IsOnDesktop_Bool, false),
        B(vr::Prop_ContainsProximitySensor_Bool, false),
        B(vr::Prop_BlockServerShutdown_Bool, false),
        B(vr::Prop_WillDriftInYaw_Bool, true),
        B(vr::Prop_HasCamera_Bool, false),
        F(vr::Prop_UserIpdMeters_Float, "0.063400"),
        F(vr::Prop_UserHeadToEyeDepthMeters_Float, "0.040000"),
        F(vr::Prop_DisplayFrequency_Float, "0.000000"),  // fps is not in the settings
        F(vr::Prop_SecondsFromVsyncToPhotons_Float, "0.000000"),
        I(vr::Prop_DeviceClass_Int32, 1),
        I(vr::Prop_EdidVendorID_Int32, 0xB259),
        U(vr::Prop_CurrentUniverseId_Uint64, "12"),
        S(vr::Prop_ModelNumber_String, model),
        S(vr::Prop_SerialNumber_String, serial),
    };
    // Only modes 0, 1 and 2 add entries; any other mode, such as 5 or -1 in the cases below,
    // writes just the common list and the icons. Mode 1 writes RegisteredDeviceType twice, first
    // and last, and the host records both writes.
    std::vector<Prop> by_mode;
    if (mode == 0) {
        by_mode = {S(vr::Prop_ManufacturerName_String, "VEMO"), S(vr::Prop_HardwareRevision_String, "V1.0"),
                   S(vr::Prop_TrackingSystemName_String, "vemo"), S(vr::Prop_ControllerType_String, "rift"),
                   S(vr::Prop_InputProfilePath_String, "{oculus}/input/rift_profile.json"),
                   S(vr::Prop_RegisteredDeviceType_String, "oculus/Vemo Zelt")};
    } else if (mode == 1) {
        by_mode = {S(vr::Prop_RegisteredDeviceType_String, "oculus/WMHD316Q512X13"),
                   S(vr::Prop_ManufacturerName_String, "Oculus"), S(vr::Prop_HardwareRevision_String, "V1.0"),
                   S(vr::Prop_TrackingSystemName_String, "oculus"), S(vr::Prop_ControllerType_String, "rift"),
                   S(vr::Prop_InputProfilePath_String, "{oculus}/input/rift_profile.json"),
                   S(vr::Prop_RegisteredDeviceType_String, "oculus/WMHD316Q512X13")};
    } else if (mode == 2) {
        by_mode = {S(vr::Prop_ManufacturerName_String, "HTC"), S(vr::Prop_HardwareRevision_String, "V1.0"),
                   S(vr::Prop_TrackingSystemName_String, "lighthouse"), S(vr::Prop_ControllerType_String, "vive_pro"),
                   S(vr::Prop_InputProfilePath_String, "{htc}/input/vive_profile.json.json"),
                   S(vr::Prop_RegisteredDeviceType_String, "htc/vive_proLHR-6FF22567")};
    }
    // The final order is the common list, then the mode's entries, then the nine headset icons.
    return Join(Join(common, by_mode), Icons("headset"));
}

// Modes outside 0 to 2 get the serial and model "VemoZelt", without the space that mode 0 uses.
TEST_F(DeviceTest, HmdIdentityAndPropertiesFollowTheControllerMode) {
    struct Case {
        int mode;
        const char* serial;
        const char* model;
    } cases[] = {{0, "Vemo Zelt", "Vemo Zelt"},
                 {1, "WMHD316Q512X13", "Oculus Rift CV1"},
                 {2, "LHR - 6FF22567", "VIVE_Pro MV"},
                 {5, "VemoZelt", "VemoZelt"},
                 {-1, "VemoZelt", "VemoZelt"}};
    // Each case runs a fresh driver and host, so the recorded writes and calls belong to that case
    // alone.
    for (const Case& c : cases) {
        StartDriverInMode(c.mode);
        // Init has already chosen the identity from the controller mode, before any device is
        // added.
        EXPECT_EQ(g_hmd.serial_number_, c.serial);
        EXPECT_EQ(g_hmd.model_number_, c.model);
        const uint32_t index = AddHmd();
        // The Activate log line carries the index the host assigned; a zero timeout is enough
        // because Add has already waited for the host thread.
        EXPECT_TRUE(host_->WaitForLog("HmdDeviceDriver::Activate : unObjectId=" + std::to_string(index) + "\n", 0s));
        EXPECT_EQ(Describe(host_->PropertyWrites(vrhost::Host::ContainerForIndex(index))),
                  Describe(HmdProperties(c.mode, c.serial, c.model)))
            << "mode " << c.mode;
        // Every property is its own batch of one.
        for (const auto& call : host_->Calls("IVRProperties", "WritePropertyBatch")) {
            // Each WritePropertyBatch call made by the driver carries a count of one, so each
            // property reaches the host in a call of its own.
            EXPECT_NE(call.args.find("count=1"), std::string::npos) << call.args;
        }
        // Activate sets activated_ and records the host's index as object_id_.
        EXPECT_TRUE(g_hmd.activated_.load());
        EXPECT_EQ(g_hmd.object_id_.load(), index);
        // The eye transforms are identities after Activate.
        for (const vr::HmdMatrix34_t* m : {&g_hmd.eye_to_head_left_, &g_hmd.eye_to_head_right_}) {
            // An identity 3x4 matrix: 1 where the row equals the column, 0 elsewhere, including
            // the translation column.
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k) EXPECT_EQ(m->m[r][k], r == k ? 1.0f : 0.0f);
        }
        StopDriver();
    }
}

TEST_F(DeviceTest, HmdReportsTheDisplayFrequencyOfTheSettings) {
    // Only fps is set, so the display frequency comes from [session] while every other setting
    // keeps its default.
    StartDriver("[session]\nfps=90\n");
    const uint32_t index = AddHmd();
    const auto frequency = host_->StoredProperty(vrhost::Host::ContainerForIndex(index), vr::Prop_DisplayFrequency_Float);
    ASSERT_TRUE(frequency);
    EXPECT_EQ(frequency->AsFloat(), 90.0f);
}

std::vector<Prop> ControllerProperties(int mode, bool left, const std::string& serial) {
    // All 64 button bits are set: 18446744073709551615 is 2^64 - 1, and this entry is written
    // first in every mode.
    std::vector<Prop> props = {U(vr::Prop_SupportedButtons_Uint64, "18446744073709551615")};
    const std::string side = left ? "left" : "right";
    // The tables are indexed by mode, so only modes 0 to 2 use them; other modes write just the
    // buttons, the role hint, the icons and the device class.
    if (mode == 0 || mode == 1 || mode == 2) {
        const char* const systems[] = {"vemo", "oculus", "lighthouse"};
        const char* const types[] = {"oculus_touch", "oculus_touch", "vive_controller"};
        const char* const makers[] = {"VEMO", "Oculus", "HTC"};
        const char* const profiles[] = {"{oculus}/input/touch_profile.json", "{oculus}/input/touch_profile.json",
                                        "{htc}/input/vive_controller_profile.json"};
        // Mode 0 names a render model under {vemozelt} that depends on the side, mode 1 appends
        // the side to an Oculus name, and mode 2 uses one model for both hands.
        const std::string models[] = {"{vemozelt}/rendermodels/vemo_zelt_" + side + "controller",
                                      "oculus_cv1_controller_" + side, "vr_controller_vive_1_5"};
        // In mode 0 the registered type is built from the controller's own serial, e.g.
        // "oculus/Vemo Zelt Controller left".
        const std::string registered[] = {"oculus/" + serial, "oculus/WMHD316Q512X13", "htc/vive_proLHR-5BC03915"};
        // Axis 0 is written as 1 (track pad in OpenVR's axis types) in mode 2 and as 2 (joystick)
        // in modes 0 and 1.
        props = Join(props, {I(vr::Prop_Axis0Type_Int32, mode == 2 ? 1 : 2),
                             S(vr::Prop_TrackingSystemName_String, systems[mode]),
                             S(vr::Prop_ControllerType_String, types[mode]),
                             S(vr::Prop_ManufacturerName_String, makers[mode]),
                             S(vr::Prop_HardwareRevision_String, "V1.0"),
                             S(vr::Prop_InputProfilePath_String, profiles[mode]),
                             S(vr::Prop_ModelNumber_String, "Vemo  Zelt  Controller " + side),
                             S(vr::Prop_RenderModelName_String, models[mode]),
                             S(vr::Prop_RegisteredDeviceType_String, registered[mode])});
    }
    // OpenVR's role values: 1 is the left hand and 2 is the right hand.
    props.push_back(I(vr::Prop_ControllerRoleHint_Int32, left ? 1 : 2));
    props = Join(props, Icons(side + "_controller"));
    // The device class comes last and is 2, OpenVR's controller class, against the HMD's 1.
    props.push_back(I(vr::Prop_DeviceClass_Int32, 2));
    return props;
}

// Modes 3 and 9 fall back to the same controller serials as mode 0.
TEST_F(DeviceTest, ControllerIdentityAndPropertiesFollowTheModeAndSide) {
    struct Case {
        int mode;
        const char* left;
        const char* right;
    } cases[] = {{0, "Vemo Zelt Controller left", "Vemo Zelt Controller right"},
                 {1, "WMHD316Q512X12_Controller_Left", "WMHD316Q512X12_Controller_Right"},
                 {2, "LHR-5BC03915left", "LHR-5BC03915right"},
                 {3, "Vemo Zelt Controller left", "Vemo Zelt Controller right"},
                 {9, "Vemo Zelt Controller left", "Vemo Zelt Controller right"}};
    for (const Case& c : cases) {
        StartDriverInMode(c.mode);
        EXPECT_EQ(g_left_controller.serial_number_, c.left);
        EXPECT_EQ(g_right_controller.serial_number_, c.right);
        for (ControllerDriver* controller : {&g_left_controller, &g_right_controller}) {
            // The side is known from which global object is being added, not from anything the
            // host reports.
            const bool left = controller == &g_left_controller;
            const uint32_t index = AddController(*controller);
            EXPECT_EQ(controller->object_id_.load(), index);
            // The controller keeps the host's property container for its index, which is what
            // later component and property lookups use.
            EXPECT_EQ(controller->container_, vrhost::Host::ContainerForIndex(index));
            EXPECT_EQ(Describe(host_->PropertyWrites(controller->container_)),
                      Describe(ControllerProperties(c.mode, left, controller->serial_number_)))
                << "mode " << c.mode << (left ? " left" : " right");
            EXPECT_TRUE(controller->activated_.load());
        }
        StopDriver();
    }
}

// ---- input components ------------------------------------------------------------------

std::vector<std::string> ExpectedComponents(int mode, bool left) {
    // Every mode creates these five components first, in this order; the comparison below is
    // ordered.
    std::vector<std::string> names = {"boolean /input/application_menu/click", "boolean /input/trigger/click",
                                      "scalar one-sided /input/trigger/value", "boolean /input/system/click",
                                      "boolean /input/grip/click"};
    auto add = [&](std::initializer_list<const char*> more) { names.insert(names.end(), more.begin(), more.end()); };
    // Modes 2 and 3 add a trackpad; modes 0 and 1 add a joystick, grip value and touch, the face
    // buttons of their side and trigger touch; mode 4 adds nothing here.
    if (mode == 2 || mode == 3) {
        add({"boolean /input/trackpad/click", "boolean /input/trackpad/touch", "scalar two-sided /input/trackpad/x",
             "scalar two-sided /input/trackpad/y"});
    } else if (mode == 0 || mode == 1) {
        add({"boolean /input/joystick/click", "boolean /input/joystick/touch", "scalar two-sided /input/joystick/x",
             "scalar two-sided /input/joystick/y", "scalar one-sided /input/grip/value", "boolean /input/grip/touch"});
        if (left) {
            add({"boolean /input/x/click", "boolean /input/x/touch", "boolean /input/y/click", "boolean /input/y/touch"});
        } else {
            add({"boolean /input/a/click", "boolean /input/a/touch", "boolean /input/b/click", "boolean /input/b/touch"});
        }
        add({"boolean /input/trigger/touch"});
    }
    // The haptic output is created last in every mode.
    add({"haptic /output/haptic"});
    return names;
}

// Lists one container's components in creation order, each tagged with its kind; every scalar must
// be absolute, and its units decide one-sided or two-sided.
std::vector<std::string> Created(const vrhost::Host& host, vr::PropertyContainerHandle_t container) {
    std::vector<std::string> out;
    for (const auto& c : host.InputComponents()) {
        if (c.container != container) continue;
        std::string kind;
        switch (c.kind) {
            case vrhost::InputKind::Boolean: kind = "boolean "; break;
            case vrhost::InputKind::Scalar:
                EXPECT_EQ(c.scalar_type, vr::VRScalarType_Absolute) << c.name;
                kind = c.scalar_units == vr::VRScalarUnits_NormalizedOneSided ? "scalar one-sided " : "scalar two-sided ";
                break;
            case vrhost::InputKind::Haptic: kind = "haptic "; break;
            case vrhost::InputKind::Skeleton: kind = "skeleton "; break;
        }
        out.push_back(kind + c.name);
    }
    return out;
}

TEST_F(DeviceTest, ControllerComponentsAreCreatedByModeAndSide) {
    // Mode 4 is included to show that a mode without a trackpad or joystick still gets the base
    // buttons and haptic output.
    for (int mode : {0, 1, 2, 3, 4}) {
        StartDriverInMode(mode);
        for (ControllerDriver* controller : {&g_left_controller, &g_right_controller}) {
            const bool left = controller == &g_left_controller;
            AddController(*controller);
            EXPECT_EQ(Created(*host_, controller->container_), ExpectedComponents(mode, left))
                << "mode " << mode << (left ? " left" : " right");
            // The handles the controller keeps are the host's, the haptic one included.
            for (int k = 0; k < kControllerComponentCount; ++k) {
                const auto component = static_cast<ControllerComponent>(k);
                const auto record = Component(*controller, ControllerComponentPath(component));
                if (record) {
                    EXPECT_EQ(controller->Handle(component), record->handle) << ControllerComponentPath(component);
                }
            }
            const auto haptic = Component(*controller, "/output/haptic");
            ASSERT_TRUE(haptic);
            EXPECT_EQ(controller->HapticHandle(), haptic->handle);
            // The haptic handle must also be a real handle, not the invalid value.
            EXPECT_NE(controller->HapticHandle(), vr::k_ulInvalidInputComponentHandle);
        }
        StopDriver();
    }
}

// Below the centre the value is raw/128 - 1, so 127 gives -0.0078125; above it the value is (raw -
// 127)/128, so 129 gives 0.015625 and 255 gives exactly 1.0, never producing 1/128.
TEST_F(DeviceTest, AxisBytesMapOntoTheStickWithTheSkippedStep) {
    struct Case {
        uint8_t raw;
        float value;
    } cases[] = {{0, -1.0f}, {1, -0.9921875f}, {127, -0.0078125f}, {128, 0.0f}, {129, 0.015625f}, {254, 0.9921875f}, {255, 1.0f}};
    for (const Case& c : cases) EXPECT_EQ(ControllerAxisValue(c.raw), c.value) << int(c.raw);

    // Mode 2 feeds the stick bytes to trackpad components and mode 0 to joystick components.
    for (int mode : {0, 2}) {
        StartDriverInMode(mode);
        AddController(g_right_controller);
        const char* x_name = mode == 2 ? "/input/trackpad/x" : "/input/joystick/x";
        const char* y_name = mode == 2 ? "/input/trackpad/y" : "/input/joystick/y";
        const char* touch_name = mode == 2 ? "/input/trackpad/touch" : "/input/joystick/touch";
        for (const Case& c : cases) {
            for (bool on_x : {true, false}) {
                // One axis moves while the other rests at the centre byte 128, so each case checks
                // one axis in isolation.
                g_right_controller.stick_x_ = on_x ? c.raw : 128;
                g_right_controller.stick_y_ = on_x ? 128 : c.raw;
                // Calling the update directly pushes the current bytes to the host without a HID
                // report.
                g_right_controller.UpdateControllerInputs();
                EXPECT_EQ(Component(g_right_controller, x_name)->scalar_value, on_x ? c.value : 0.0f) << int(c.raw);
                EXPECT_EQ(Component(g_right_controller, y_name)->scalar_value, on_x ? 0.0f : c.value) << int(c.raw);
                // Touched unless both bytes rest at the centre.
                EXPECT_EQ(Component(g_right_controller, touch_name)->bool_value, c.raw != 128) << int(c.raw);
            }
        }
        StopDriver();
    }
}

TEST_F(DeviceTest, ButtonBitsReachTheirComponents) {
    struct Case {
        int mode;
        bool left;
        int bit;
        const char* component;  // nullptr: the bit has no component in this mode
    } cases[] = {
        {0, false, 0, "/input/a/click"}, {0, false, 1, "/input/a/touch"}, {0, false, 2, "/input/b/click"},
        {0, false, 3, "/input/b/touch"}, {0, true, 0, "/input/x/click"},  {0, true, 1, "/input/x/touch"},
        {0, true, 2, "/input/y/click"},  {0, true, 3, "/input/y/touch"},  {0, true, 4, "/input/joystick/click"},
        {0, false, 12, "/input/system/click"}, {0, true, 13, "/input/application_menu/click"},
        {0, false, 8, nullptr},  // grip click follows the grip byte in this mode
        {0, false, 6, nullptr},  // trigger touch is only logged
        {1, false, 0, "/input/a/click"}, {1, true, 2, "/input/y/click"}, {1, false, 4, "/input/joystick/click"},
        {2, false, 4, "/input/trackpad/click"}, {2, true, 8, "/input/grip/click"}, {2, false, 12, "/input/system/click"},
        {2, true, 13, "/input/application_menu/click"}, {2, false, 0, nullptr},
        {3, false, 4, nullptr}, {3, true, 12, "/input/system/click"}, {3, false, 13, "/input/application_menu/click"},
    };
    // Each case sets a single button bit with the sticks centred and trigger and grip at zero, so
    // every other boolean component of that controller must read false; for a nullptr case all of
    // them must.
    for (int mode : {0, 1, 2, 3}) {
        StartDriverInMode(mode);
        AddController(g_left_controller);
        AddController(g_right_controller);
        for (const Case& c : cases) {
            // The cases for other modes are skipped because their components do not exist in this
            // driver's mode.
            if (c.mode != mode) continue;
            ControllerDriver& controller = c.left ? g_left_controller : g_right_controller;
            // Centring the sticks and zeroing the bytes keeps touch and click components that
            // follow the analog inputs off, so only the bit under test can raise a component.
            controller.stick_x_ = controller.stick_y_ = 128;
            controller.trigger_ = controller.grip_ = 0;
            // A single bit from 0 to 13, e.g. bit 12 is 0x1000 and reaches the system click.
            controller.buttons_ = static_cast<uint16_t>(1u << c.bit);
            controller.UpdateControllerInputs();
            for (const auto& record : host_->InputComponents()) {
                if (record.container != controller.container_ || record.kind != vrhost::InputKind::Boolean) continue;
                const bool expected = c.component && record.name == c.component;
                EXPECT_EQ(record.bool_value, expected) << "mode " << mode << " bit " << c.bit << " " << record.name;
            }
        }
        StopDriver();
    }
}

// Values are byte/255; click is set only at 255; touch is set for any non-zero byte. In mode 2 the
// grip byte drives nothing, so grip click stays false even at 255.
TEST_F(DeviceTest, TriggerAndGripBytes) {
    struct Case {
        int mode;
        uint8_t trigger, grip;
        float trigger_value;
        bool trigger_click, trigger_touch;
        float grip_value;
        bool grip_click, grip_touch;
    } cases[] = {
        {0, 255, 255, 1.0f, true, true, 1.0f, true, true},
        {0, 254, 254, 254 / 255.0f, false, true, 254 / 255.0f, false, true},
        {0, 0, 0, 0.0f, false, false, 0.0f, false, false},
        {1, 1, 128, 1 / 255.0f, false, true, 128 / 255.0f, false, true},
        {2, 255, 255, 1.0f, true, false, 0.0f, false, false},  // no grip value or touch in this mode
    };
    for (int mode : {0, 1, 2}) {
        StartDriverInMode(mode);
        AddController(g_left_controller);
        for (const Case& c : cases) {
            if (c.mode != mode) continue;
            // Clearing the button bits keeps bit-driven clicks from mixing with the byte-driven
            // ones.
            g_left_controller.buttons_ = 0;
            g_left_controller.trigger_ = c.trigger;
            g_left_controller.grip_ = c.grip;
            g_left_controller.UpdateControllerInputs();
            EXPECT_EQ(Component(g_left_controller, "/input/trigger/value")->scalar_value, c.trigger_value);
            EXPECT_EQ(Component(g_left_controller, "/input/trigger/click")->bool_value, c.trigger_click);
            EXPECT_EQ(Component(g_left_controller, "/input/grip/click")->bool_value, c.grip_click);
            // Mode 2 has no trigger touch, grip value or grip touch, so those lookups would be
            // empty.
            if (mode != 2) {
                EXPECT_EQ(Component(g_left_controller, "/input/trigger/touch")->bool_value, c.trigger_touch);
                EXPECT_EQ(Component(g_left_controller, "/input/grip/value")->scalar_value, c.grip_value);
                EXPECT_EQ(Component(g_left_controller, "/input/grip/touch")->bool_value, c.grip_touch);
            }
        }
        // Only components that exist are updated.
        for (const auto& update : host_->InputUpdates()) EXPECT_EQ(update.result, vr::VRInputError_None) << update.name;
        StopDriver();
    }
    // 254 is shown as 0.996.
    EXPECT_EQ(std::to_string(254 / 255.0f).substr(0, 5), "0.996");
}

TEST_F(DeviceTest, TriggerTouchBitIsOnlyLogged) {
    // Bit 6 is trigger touch, which changes no component and only writes a log line.
    StartDriverInMode(0);
    AddController(g_right_controller);
    g_right_controller.buttons_ = 1u << 6;
    g_right_controller.UpdateControllerInputs();
    EXPECT_TRUE(host_->WaitForLog("kTriggerTouch\n", 0s));
}

// After Deactivate the controller drops its index and sends nothing, even with every button bit
// set.
TEST_F(DeviceTest, UpdatesStopAfterDeactivate) {
    StartDriverInMode(0);
    AddController(g_right_controller);
    g_right_controller.UpdateControllerInputs();
    const uint64_t updates = host_->InputUpdateCount();
    EXPECT_GT(updates, 0u);
    g_right_controller.Deactivate();
    // Deactivate resets the index to the invalid value.
    EXPECT_EQ(g_right_controller.object_id_.load(), vr::k_unTrackedDeviceIndexInvalid);
    g_right_controller.buttons_ = 0xFFFF;
    g_right_controller.UpdateControllerInputs();
    EXPECT_EQ(host_->InputUpdateCount(), updates);
    // Deactivate does not reset activated_, so the update count staying the same comes from the
    // index check alone.
    EXPECT_TRUE(g_right_controller.activated_.load());  // stays true: the device is not added again
}

TEST_F(DeviceTest, ControllerAnswersNoComponentAndLeavesDebugResponsesAlone) {
    // Runs without starting the driver: the global controllers offer no component under any name
    // and write nothing into a debug response.
    for (ControllerDriver* c : {&g_left_controller, &g_right_controller}) {
        EXPECT_EQ(c->GetComponent("IVRDisplayComponent_002"), nullptr);
        char response[4] = {'x', 'y', 'z', '\0'};
        c->DebugRequest("anything", response, sizeof(response));
        EXPECT_STREQ(response, "xyz");
    }
}

// ---- the head-mounted display's own calls --------------------------------------------------

TEST_F(DeviceTest, HmdOffersOnlyItsDisplayComponent) {
    StartDriverInMode(0);
    // The name matches regardless of letter case but otherwise exactly: other versions, a trailing
    // space, a missing version, other interfaces, an empty name and null all give nullptr.
    for (const char* name : {"IVRDisplayComponent_002", "ivrdisplaycomponent_002", "IVRDISPLAYCOMPONENT_002"}) {
        EXPECT_EQ(g_hmd.GetComponent(name), static_cast<vr::IVRDisplayComponent*>(&g_hmd)) << name;
    }
    for (const char* name : {"IVRDisplayComponent_001", "IVRDisplayComponent_003", "IVRDisplayComponent_002 ",
                             "IVRDisplayComponent", "IVRDriverDirectModeComponent_007", ""}) {
        EXPECT_EQ(g_hmd.GetComponent(name), nullptr) << name;
    }
    EXPECT_EQ(g_hmd.GetComponent(nullptr), nullptr);
    // The lower-case query is logged as it was passed.
    EXPECT_TRUE(host_->WaitForLog("HmdDeviceDriver::GetComponent : ivrdisplaycomponent_002\n", 0s));

    // With a buffer size of 0 nothing is written, so the buffer keeps its 'a'.
    char untouched[2] = {'a', '\0'};
    g_hmd.DebugRequest("x", untouched, 0);
    EXPECT_STREQ(untouched, "a");
    char response[8] = "full";
    // With room in the buffer the response becomes an empty string, and the request is logged with
    // an empty text.
    g_hmd.DebugRequest("x", response, sizeof(response));
    EXPECT_STREQ(response, "");
    EXPECT_TRUE(host_->WaitForLog("HmdDeviceDriver::DebugRequest : \n", 0s));

    // EnterStandby only writes its log line here.
    g_hmd.EnterStandby();
    EXPECT_TRUE(host_->WaitForLog("HmdDeviceDriver::EnterStandby\n", 0s));
}

TEST_F(DeviceTest, HmdDeactivateForgetsTheIndexOnly) {
    StartDriverInMode(0);
    const uint32_t index = AddHmd();
    EXPECT_EQ(g_hmd.object_id_.load(), index);
    g_hmd.Deactivate();
    EXPECT_EQ(g_hmd.object_id_.load(), vr::k_unTrackedDeviceIndexInvalid);
    // Deactivate forgets the index but leaves activated_ set.
    EXPECT_TRUE(g_hmd.activated_.load());  // stays true: the HID reader does not add it again
    EXPECT_TRUE(host_->WaitForLog("HmdDeviceDriver::Deactivate : \n", 0s));
}

TEST_F(DeviceTest, GetPoseNeverSeesAHalfWrittenPose) {
    // Every field of each written pose carries the same number: a copy that mixes two
    // poses shows two numbers.
    auto pose_of = [](int n) {
        // Eight fields of the pose get the same number n, so a copy taken during a write shows
        // fields that disagree.
        vr::DriverPose_t p = {};
        double* fields[] = {&p.poseTimeOffset, &p.vecPosition[0], &p.vecPosition[1], &p.vecPosition[2],
                            &p.qRotation.w,    &p.qRotation.x,    &p.qRotation.z,    &p.vecAngularAcceleration[2]};
        for (double* f : fields) *f = n;
        return p;
    };
    // Checks five of the filled fields against poseTimeOffset; vecPosition[1] is left out here and
    // is checked only after the writer ends.
    auto consistent = [](const vr::DriverPose_t& p) {
        return p.vecPosition[0] == p.poseTimeOffset && p.vecPosition[2] == p.poseTimeOffset &&
               p.qRotation.w == p.poseTimeOffset && p.qRotation.z == p.poseTimeOffset &&
               p.vecAngularAcceleration[2] == p.poseTimeOffset;
    };
    // The main thread reads poses in a loop while the writer thread stores 20000 of them into the
    // HMD and the left controller.
    constexpr int kWrites = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int n = 1; n <= kWrites; ++n) {
            g_hmd.SetPose(pose_of(n));
            g_left_controller.SetPose(pose_of(n));
        }
        done.store(true);
    });
    int torn = 0;
    while (!done.load()) {
        torn += !consistent(g_hmd.GetPose());
        torn += !consistent(g_left_controller.GetPose());
    }
    // After the join the last stored pose is the one numbered 20000, so both devices must report
    // that number.
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(g_hmd.GetPose().poseTimeOffset, kWrites);
    EXPECT_EQ(g_left_controller.GetPose().vecPosition[1], kWrites);
}

// ---- the display component as SteamVR queries it --------------------------------------------

TEST_F(DeviceTest, DisplayGeometryAsSteamVrSeesIt) {
    // A missing scale or 1.0 gives a render target of 1920 by 1832; 0.5 halves both to 960 by 916,
    // and 1.5 gives 2880 by 2748.
    struct Case {
        const char* scale;
        uint32_t render_width, render_height;
    } cases[] = {{nullptr, 1920, 1832}, {"1.0", 1920, 1832}, {"0.5", 960, 916}, {"1.5", 2880, 2748}};
    for (const Case& c : cases) {
        // An empty settings text leaves the scale at its default, which gives the same sizes as
        // 1.0.
        StartDriver(c.scale ? std::string("[session]\nscale=") + c.scale + "\n" : std::string());
        const uint32_t index = AddHmd();
        const auto display = host_->QueryDisplay(index);
        ASSERT_TRUE(display);
        EXPECT_EQ(display->x, 0);
        EXPECT_EQ(display->y, 0);
        // The host records width 1920 and height 3664, while the driver's log prints the window
        // bounds as 3664 then 1920.
        EXPECT_EQ(display->width, 1920u);
        EXPECT_EQ(display->height, 3664u);
        EXPECT_FALSE(display->on_desktop);
        EXPECT_TRUE(display->real_display);
        EXPECT_EQ(display->render_width, c.render_width);
        EXPECT_EQ(display->render_height, c.render_height);
        // Both eyes report the same raw projection, -1 to 1 on both axes.
        for (int eye = 0; eye < 2; ++eye) {
            EXPECT_EQ(display->projections[eye].left, -1.0f);
            EXPECT_EQ(display->projections[eye].right, 1.0f);
            EXPECT_EQ(display->projections[eye].top, -1.0f);
            EXPECT_EQ(display->projections[eye].bottom, 1.0f);
        }
        EXPECT_TRUE(host_->WaitForLog("HmdDeviceDriver::GetWindowBounds : 0, 0, 3664, 1920\n", 0s));
        EXPECT_TRUE(host_->WaitForLog("CTolmarDeviceDriver::GetProjectionRaw: eye=1, -1.000000, 1.000000, -1.000000, "
                                      "1.000000, 101.000000,1.000000\n", 0s));
        // The render size the host received is also kept on the HMD object.
        EXPECT_EQ(g_hmd.render_target_width_, static_cast<int32_t>(c.render_width));
        EXPECT_EQ(g_hmd.render_target_height_, static_cast<int32_t>(c.render_height));
        // The display is the HMD's only: a controller offers none.
        EXPECT_FALSE(host_->QueryDisplay(AddController(g_left_controller)));
        StopDriver();
    }
}

// With no reversal only 1.20.4 puts the left eye on top at y 0; reversal 1 puts the left eye on
// top in every case; reversal 2 matches no reversal for the two versions tried.
TEST_F(DeviceTest, EyeViewportOrderFollowsSteamVrVersionAndReversal) {
    const std::string folder = "C:\\Users\\tester\\AppData\\Local\\Steam\\config";
    struct Case {
        const char* notice;  // nullptr: no settings file
        int reversal;
        uint32_t left_y, right_y;
    } cases[] = {
        {"1.21.8", 0, 1832, 0}, {"1.20.4", 0, 0, 1832}, {"1.9.16", 0, 1832, 0}, {"2.0.10", 0, 1832, 0},
        {nullptr, 0, 1832, 0},  {nullptr, 1, 0, 1832},  {"1.21.8", 1, 0, 1832}, {"1.21.8", 2, 1832, 0},
        {"1.20.4", 1, 0, 1832}, {"1.20.4", 2, 0, 1832},
    };
    // The paths file points the driver at the Steam config folder for user tester; only the
    // settings file inside it changes between cases.
    WritePathsFile(machine_, "tester", R"({"config": ["C:\\Users\\tester\\AppData\\Local\\Steam\\config"]})");
    for (int reversal : {0, 1, 2}) {
        StartDriver("[VEMO]\nreversal=" + std::to_string(reversal) + "\n");
        const uint32_t index = AddHmd();
        for (const Case& c : cases) {
            if (c.reversal != reversal) continue;
            const std::string what = std::string(c.notice ? c.notice : "no file") + ", reversal " + std::to_string(reversal);
            // The driver is started once per reversal value while each case rewrites or removes
            // the settings file, so the eye order is decided at each query, not at Init.
            std::filesystem::remove_all(machine_.path() / "drives/c/Users/tester/AppData/Local/Steam");
            if (c.notice) WriteSettingsFile(machine_, folder, std::string(R"({"lastVersionNotice": ")") + c.notice + "\"}");
            const auto display = host_->QueryDisplay(index);
            ASSERT_TRUE(display);
            for (int eye = 0; eye < 2; ++eye) {
                EXPECT_EQ(display->viewports[eye].x, 0u) << what;
                EXPECT_EQ(display->viewports[eye].width, 1920u) << what;
                EXPECT_EQ(display->viewports[eye].height, 1832u) << what;
            }
            EXPECT_EQ(display->viewports[0].y, c.left_y) << what;
            EXPECT_EQ(display->viewports[1].y, c.right_y) << what;
            // Any other eye value is placed like the eye that is not on top: the bottom half.
            const auto other = host_->EyeOutputViewport(index, static_cast<vr::EVREye>(2));
            ASSERT_TRUE(other);
            EXPECT_EQ(other->y, 1832u) << what;
        }
        StopDriver();
    }
}

TEST_F(DeviceTest, DistortionThroughTheDisplayComponent) {
    StartDriverInMode(0);
    const uint32_t index = AddHmd();
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        // Sampling the centre of each eye's view: both eyes give the same values, and the red,
        // green and blue coordinates differ slightly from one another.
        const auto d = host_->ComputeDistortion(index, eye, 0.5f, 0.5f);
        ASSERT_TRUE(d);
        EXPECT_NEAR(d->rfRed[0], 0.4821197, 5e-8);
        EXPECT_NEAR(d->rfGreen[1], 0.4820606, 5e-8);
        EXPECT_NEAR(d->rfBlue[0], 0.4819348, 5e-8);
    }
    EXPECT_TRUE(host_->WaitForLog([](const std::string& line) { return line.rfind("get offset ipd=0.063400,offset0=0.000000", 0) == 0; }, 0s));
}

// ---- hot keys that need active devices ----------------------------------------------------

TEST_F(DeviceTest, F11StepsTheIpdDownAndWrapsIt) {
    // F11 lowers the IPD by 0.001 per step, from 0.0634 down to 0.0504, then wraps to 0.0732 and
    // keeps stepping down.
    StartDriverInMode(0);
    const uint32_t index = AddHmd();
    const auto container = vrhost::Host::ContainerForIndex(index);
    auto ipd_writes = [&] {
        std::vector<std::string> values;
        for (const auto& w : host_->PropertyWrites(container))
            if (w.value.prop == vr::Prop_UserIpdMeters_Float) values.push_back(w.value.text);
        return values;
    };
    ASSERT_EQ(ipd_writes(), std::vector<std::string>{"0.063400"});  // Activate's
    HoldKeys(machine_, "F11");
    // Sixteen writes include Activate's and cover the wrap; the keys may stay held a little
    // longer, so the list is cut to the expected length.
    EXPECT_TRUE(host_->WaitFor([&] { return ipd_writes().size() >= 16; }, kWait));
    HoldKeys(machine_, "");
    const std::vector<std::string> expected = {"0.063400", "0.062400", "0.061400", "0.060400", "0.059400",
                                               "0.058400", "0.057400", "0.056400", "0.055400", "0.054400",
                                               "0.053400", "0.052400", "0.051400", "0.050400", "0.073200",
                                               "0.072200"};
    std::vector<std::string> seen = ipd_writes();
    seen.resize(expected.size());
    EXPECT_EQ(seen, expected);
}

// F8 sets both controllers' system clicks, left then right, as the first input updates the host
// sees, with no time offset.
TEST_F(DeviceTest, F8PressesBothSystemButtons) {
    StartDriverInMode(0);
    AddController(g_left_controller);
    AddController(g_right_controller);
    const auto left = Component(g_left_controller, "/input/system/click")->handle;
    const auto right = Component(g_right_controller, "/input/system/click")->handle;
    HoldKeys(machine_, "F8");
    EXPECT_TRUE(host_->WaitFor([&] {
        return host_->InputComponentByHandle(left)->bool_value && host_->InputComponentByHandle(right)->bool_value;
    }, kWait));
    HoldKeys(machine_, "");
    // Left first, then right, each with no time offset.
    const auto updates = host_->InputUpdates();
    ASSERT_GE(updates.size(), 2u);
    EXPECT_EQ(updates[0].handle, left);
    EXPECT_EQ(updates[1].handle, right);
    EXPECT_EQ(updates[0].time_offset, 0.0);
    // The next report sets the button from the headset's state again.
    g_left_controller.buttons_ = 0;
    g_left_controller.UpdateControllerInputs();
    EXPECT_FALSE(host_->InputComponentByHandle(left)->bool_value);
}

// ---- the icons the properties name ------------------------------------------------------

TEST_F(DeviceTest, EveryIconPathNamesADrawnPng) {
    // Three devices each write nine icon paths, 27 in all; each named file must exist under
    // VEMO_ICON_DIR and be a 32 by 32 PNG.
    StartDriverInMode(0);
    AddHmd();
    AddController(g_left_controller);
    AddController(g_right_controller);
    size_t icons = 0;
    const std::string prefix = "{vemozelt}/icons/";
    for (const auto& w : host_->PropertyWrites()) {
        const std::string value = w.value.AsString().value_or("");
        if (value.rfind(prefix, 0) != 0) continue;
        ++icons;
        const std::string file = std::string(VEMO_ICON_DIR) + "/" + value.substr(prefix.size());
        const std::string png = ReadText(file);
        ASSERT_GE(png.size(), 24u) << file;
        // The eight-byte PNG signature, then the IHDR chunk type at offset 12, and the big-endian
        // width and height at offsets 16 to 23, 0x20 (32) each.
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8)) << file;
        EXPECT_EQ(png.substr(12, 4), "IHDR") << file;
        EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8)) << file;  // 32 x 32
    }
    EXPECT_EQ(icons, 27u);
}

}  // namespace
