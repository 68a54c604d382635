// What the HID reader does with each read, the reports handed to it as the headset's link
// would hand them: whole reports dumped and dispatched, devices added to SteamVR until it has
// activated them, then poses, controller input, the IPD and the lens table. SteamVR is a
// stand-in here that records what the driver tells it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controller_driver.h"
#include "driver_context.h"
#include "driver_log_capture.h"
#include "hid_link.h"
#include "hmd_device_driver.h"
#include "plugin_settings.h"

namespace {

// SteamVR's side of the dispatch: the server driver host, the properties and the driver input,
// each call recorded.
class RecordingSteamVr : public vr::IVRDriverContext {
public:
    // One record per TrackedDeviceAdded call, in call order; a null serial is kept as an empty
    // string.
    struct Added {
        std::string serial;
        vr::ETrackedDeviceClass device_class;
        vr::ITrackedDeviceServerDriver* device;
    };
    // One record per TrackedDevicePoseUpdated call, holding a copy of the pose as it was sent, so
    // later changes to the driver's pose do not alter it.
    struct Pose {
        uint32_t device;
        vr::DriverPose_t pose;
    };
    // One record per VendorSpecificEvent call, such as the lens distortion and IPD announcements.
    struct Event {
        uint32_t device;
        vr::EVREventType type;
        vr::VREvent_Data_t data;
    };
    // One record per entry of a property write batch; bytes holds the raw buffer of unBufferSize
    // bytes, so a float property arrives as 4 bytes that a test copies back into a float.
    struct PropertyWrite {
        vr::PropertyContainerHandle_t container;
        vr::ETrackedDeviceProperty prop;
        vr::PropertyTypeTag_t tag;
        std::string bytes;
    };
    // The state of one input component: the last boolean and scalar values given to it, and
    // updates, which counts update calls of either kind.
    struct Input {
        std::string path;
        vr::PropertyContainerHandle_t container = 0;
        bool boolean = false;
        float scalar = 0;
        int updates = 0;
    };

    // Returned by TrackedDeviceAdded. Setting it false makes each add report a refusal, which the
    // driver logs.
    bool accept_devices = true;
    std::vector<Added> added;
    std::vector<Pose> poses;
    std::vector<Event> events;
    std::vector<PropertyWrite> writes;
    // Keyed by component handle. Handles are numbered 1, 2, 3 in creation order and nothing is
    // erased, so each handle names exactly one component.
    std::map<vr::VRInputComponentHandle_t, Input> inputs;

    // The container SteamVR gives a device's properties and input components.
    static vr::PropertyContainerHandle_t ContainerOf(uint32_t device) { return 1000 + device; }
    // The input component of that path on the device's container; a blank one when there is none.
    Input InputOf(uint32_t device, const std::string& path) const {
        // Linear scan in handle order that returns a copy. Callers must look a component up again
        // after each dispatch to see its new values.
        for (const auto& entry : inputs) {
            if (entry.second.path == path && entry.second.container == ContainerOf(device)) return entry.second;
        }
        // No component of that path on that container: path "(none)", with false, 0 and no updates
        // in the other fields.
        return Input{"(none)"};
    }
    // Counts the recorded events of one type, for example how many IpdChanged announcements were
    // made.
    size_t Count(vr::EVREventType type) const {
        size_t n = 0;
        for (const Event& e : events) n += e.type == type;
        return n;
    }

    // The driver asks for its interfaces by version string. A null version is treated as empty and
    // gets InterfaceNotFound with a null result.
    void* GetGenericInterface(const char* version, vr::EVRInitError* error) override {
        if (error) *error = vr::VRInitError_None;
        const std::string v = version ? version : "";
        if (v == vr::IVRServerDriverHost_Version) return &host_;
        if (v == vr::IVRProperties_Version) return &properties_;
        if (v == vr::IVRDriverInput_Version) return &input_;
        if (error) *error = vr::VRInitError_Init_InterfaceNotFound;
        return nullptr;
    }
    vr::DriverHandle_t GetDriverHandle() override { return 1; }

private:
    // Records what the driver reports as tracked-device host calls. Calls that the tests do not
    // observe do nothing.
    class Host : public vr::IVRServerDriverHost {
    public:
        explicit Host(RecordingSteamVr& vr) : vr_(vr) {}
        bool TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass device_class,
                                vr::ITrackedDeviceServerDriver* device) override {
            vr_.added.push_back({serial ? serial : "", device_class, device});
            // The add is recorded even when it is refused, so the number of add attempts can be
            // counted.
            return vr_.accept_devices;
        }
        void TrackedDevicePoseUpdated(uint32_t device, const vr::DriverPose_t& pose, uint32_t size) override {
            // The driver must pass the full pose structure size with each pose update.
            EXPECT_EQ(size, sizeof(vr::DriverPose_t));
            vr_.poses.push_back({device, pose});
        }
        void VsyncEvent(double) override {}
        void VendorSpecificEvent(uint32_t device, vr::EVREventType type, const vr::VREvent_Data_t& data,
                                 double offset) override {
            // Every vendor event is expected to be sent with no time offset.
            EXPECT_EQ(offset, 0.0);
            vr_.events.push_back({device, type, data});
        }
        bool IsExiting() override { return false; }
        bool PollNextEvent(vr::VREvent_t*, uint32_t) override { return false; }
        void GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t*, uint32_t) override {}
        void RequestRestart(const char*, const char*, const char*, const char*) override {}
        uint32_t GetFrameTimings(vr::Compositor_FrameTiming*, uint32_t) override { return 0; }
        void SetDisplayEyeToHead(uint32_t, const vr::HmdMatrix34_t&, const vr::HmdMatrix34_t&) override {}
        void SetDisplayProjectionRaw(uint32_t, const vr::HmdRect2_t&, const vr::HmdRect2_t&) override {}
        void SetRecommendedRenderTargetSize(uint32_t, uint32_t, uint32_t) override {}

    private:
        RecordingSteamVr& vr_;
    };

    class Properties : public vr::IVRProperties {
    public:
        explicit Properties(RecordingSteamVr& vr) : vr_(vr) {}
        // Reads never yield a value, so any property the driver reads back through this object
        // comes back as not yet available.
        vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyRead_t*,
                                                    uint32_t) override {
            return vr::TrackedProp_NotYetAvailable;
        }
        // Copies every entry of the batch and marks each one, and the whole batch, as a success.
        vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t container,
                                                     vr::PropertyWrite_t* batch, uint32_t count) override {
            for (uint32_t i = 0; i < count; ++i) {
                const char* bytes = static_cast<const char*>(batch[i].pvBuffer);
                vr_.writes.push_back({container, batch[i].prop, batch[i].unTag,
                                      bytes ? std::string(bytes, batch[i].unBufferSize) : std::string()});
                batch[i].eError = vr::TrackedProp_Success;
            }
            return vr::TrackedProp_Success;
        }
        const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError) override { return "error"; }
        // Matches ContainerOf, so a write recorded on a container can be traced back to its device
        // index.
        vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t device) override {
            return ContainerOf(device);
        }

    private:
        RecordingSteamVr& vr_;
    };

    // Records the input components the controllers create on Activate and each update made to them
    // afterwards.
    class DriverInput : public vr::IVRDriverInput {
    public:
        explicit DriverInput(RecordingSteamVr& vr) : vr_(vr) {}
        vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t container, const char* name,
                                                 vr::VRInputComponentHandle_t* handle) override {
            return Create(container, name, handle);
        }
        // An unknown handle is refused. Otherwise the value is stored and the update is counted.
        vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t handle, bool value,
                                                 double) override {
            auto found = vr_.inputs.find(handle);
            if (found == vr_.inputs.end()) return vr::VRInputError_InvalidHandle;
            found->second.boolean = value;
            ++found->second.updates;
            return vr::VRInputError_None;
        }
        vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t container, const char* name,
                                                vr::VRInputComponentHandle_t* handle, vr::EVRScalarType,
                                                vr::EVRScalarUnits) override {
            return Create(container, name, handle);
        }
        vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t handle, float value, double) override {
            auto found = vr_.inputs.find(handle);
            if (found == vr_.inputs.end()) return vr::VRInputError_InvalidHandle;
            found->second.scalar = value;
            ++found->second.updates;
            return vr::VRInputError_None;
        }
        vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t container, const char* name,
                                                vr::VRInputComponentHandle_t* handle) override {
            return Create(container, name, handle);
        }
        // Skeleton components are refused. Creating them and updating them both return
        // InvalidParam.
        vr::EVRInputError CreateSkeletonComponent(vr::PropertyContainerHandle_t, const char*, const char*,
                                                  const char*, vr::EVRSkeletalTrackingLevel,
                                                  const vr::VRBoneTransform_t*, uint32_t,
                                                  vr::VRInputComponentHandle_t*) override {
            return vr::VRInputError_InvalidParam;
        }
        vr::EVRInputError UpdateSkeletonComponent(vr::VRInputComponentHandle_t, vr::EVRSkeletalMotionRange,
                                                  const vr::VRBoneTransform_t*, uint32_t) override {
            return vr::VRInputError_InvalidParam;
        }

    private:
        // The new handle is the count of existing components plus one: the first component gets 1,
        // the third gets 3, and handle 0 is never given out.
        vr::EVRInputError Create(vr::PropertyContainerHandle_t container, const char* name,
                                 vr::VRInputComponentHandle_t* handle) {
            const vr::VRInputComponentHandle_t next = vr_.inputs.size() + 1;
            Input input;
            input.path = name ? name : "";
            input.container = container;
            vr_.inputs[next] = input;
            *handle = next;
            return vr::VRInputError_None;
        }
        RecordingSteamVr& vr_;
    };

    // Each interface object keeps only a reference back to this recorder, so every call lands in
    // the public vectors above.
    Host host_{*this};
    Properties properties_{*this};
    DriverInput input_{*this};
};

// A 64-byte report of the headset, as the HID link reads it.
struct Report {
    // Zero-filled, so any byte a test does not set reads as 0, including the input bytes of
    // controller reports.
    uint8_t bytes[kHidReportSize] = {};
    // Byte 2 holds the kind in its top three bits and the status in its low five. For example,
    // kind 5 with status 0 gives 5 << 5 = 0xA0, and kind 1 with status 2 gives 0x22.
    Report(int kind, int status) { bytes[2] = static_cast<uint8_t>(kind << 5 | status); }
    // Writes the float's four bytes at offset at. Together with Set, it returns the report, so
    // calls can be chained.
    Report& Float(int at, float value) {
        std::memcpy(bytes + at, &value, 4);  // little-endian, as the report has it
        return *this;
    }
    Report& Set(int at, std::initializer_list<uint8_t> values) {
        for (uint8_t v : values) bytes[at++] = v;
        return *this;
    }
    // Puts 1.0 at byte 15, the byte that arrives as the pose's rotation w (the HMD test reads
    // qRotation.w as 1.0). Every other component is left at 0.
    Report& Identity() { return Float(15, 1.0f); }
};

// SteamVR device indices used by the activation helpers below. They are the indices that appear on
// recorded poses and events.
constexpr uint32_t kHmdIndex = 0;
constexpr uint32_t kLeftIndex = 1;
constexpr uint32_t kRightIndex = 2;

class HidDispatch : public ::testing::Test {
protected:
    // The devices are library globals that keep their state from test to test, so each one is
    // reset here to not activated and without an index.
    void SetUp() override {
        g_settings.controllertype = 0;
        SetDeviceIdentities();
        // The devices are the library's globals, as SteamVR found them before any report.
        g_hmd.activated_.store(false);
        g_hmd.object_id_.store(vr::k_unTrackedDeviceIndexInvalid);
        // The IPD that a byte-63 value of 56 decodes to, so a report carrying 56 counts as no
        // change.
        g_hmd.ipd_.store(0.0634f);
        for (ControllerDriver* c : {&g_left_controller, &g_right_controller}) {
            c->activated_.store(false);
            c->object_id_.store(vr::k_unTrackedDeviceIndexInvalid);
        }
        for (auto& offset : g_hmd.lens_offsets_) offset.store(0.0f);
        // Points the driver at this test's recorder and log. Both are fixture members, and
        // TearDown unhooks them before the fixture is destroyed.
        driver_context::Reset(&steamvr_);
        driver_context::SetLogSink(&log_);
    }
    void TearDown() override {
        driver_context::SetLogSink(nullptr);
        driver_context::Reset(nullptr);
    }

    // The head-mounted display as SteamVR leaves it once activated (its own Activate also
    // starts the PC's sound, which these tests leave alone).
    static void HmdActivated() {
        g_hmd.object_id_.store(kHmdIndex);
        g_hmd.activated_.store(true);
    }
    // The controllers as SteamVR activates them: properties and input components made.
    static void ControllersActivated() {
        // Activate runs the controllers' own setup, which creates their input components through
        // DriverInput, so InputOf can find them by path.
        ASSERT_EQ(g_left_controller.Activate(kLeftIndex), vr::VRInitError_None);
        ASSERT_EQ(g_right_controller.Activate(kRightIndex), vr::VRInitError_None);
    }

    RecordingSteamVr steamvr_;
    LogCapture log_;
};

TEST_F(HidDispatch, OnlyWholeReportsAreDumpedAndDispatched) {
    Report report(5, 0);
    // Any read length other than the report size, and a null buffer, is dropped before anything is
    // logged or dispatched.
    for (int length : {-1, 0, 20, 63, 65}) {
        HandleHidRead(report.bytes, length);
        EXPECT_TRUE(log_.Lines().empty()) << length;
    }
    HandleHidRead(nullptr, kHidReportSize);
    EXPECT_TRUE(log_.Lines().empty());

    // Sets bytes 0 and 1 and the last eight bytes, so the dump shows them at the start of the
    // first line and across the whole of the last line.
    report.Set(0, {0xAB, 0x01}).Set(56, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0xFF});
    HandleHidRead(report.bytes, kHidReportSize);
    // Eight dump lines of eight bytes cover all 64, in lowercase hex without leading zeros (0x01
    // is printed as "1"). Byte 2 reads a0 because of kind 5 and status 0. The final "k 5!" comes
    // from dispatching a kind that has no device.
    const std::vector<std::string> expected = {
        "hiddata start",   "ab 1 a0 0 0 0 0 0", "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0",
        "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0",   "0 0 0 0 0 0 0 0", "10 20 30 40 50 60 70 ff",
        "hiddata end",     "k 5!"};
    EXPECT_EQ(log_.Lines(), expected);
    EXPECT_TRUE(steamvr_.added.empty());
    EXPECT_TRUE(steamvr_.poses.empty());
}

// Until SteamVR has activated a device, each report of its kind adds it again and goes no
// further; a refused add is logged.
TEST_F(HidDispatch, DevicesAreAddedUntilSteamVrActivatesThem) {
    struct Case {
        int kind;
        const std::string* serial;
        vr::ETrackedDeviceClass device_class;
        vr::ITrackedDeviceServerDriver* device;
        const char* refused;
    } cases[] = {
        {0, &g_hmd.serial_number_, vr::TrackedDeviceClass_HMD, &g_hmd, "add hmd error!"},
        {1, &g_left_controller.serial_number_, vr::TrackedDeviceClass_Controller, &g_left_controller,
         "add left error!"},
        {2, &g_right_controller.serial_number_, vr::TrackedDeviceClass_Controller, &g_right_controller,
         "add right error!"},
    };
    // Each add uses the device's serial as it stands after SetDeviceIdentities.
    EXPECT_EQ(g_hmd.serial_number_, "Vemo Zelt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        steamvr_.added.clear();
        log_.Clear();
        Report report(c.kind, 2);
        report.Identity();
        steamvr_.accept_devices = true;
        // Both reports add the device again because activated_ is still false. An accepted add
        // alone does not stop the next one.
        DispatchHidReport(report.bytes);
        DispatchHidReport(report.bytes);
        ASSERT_EQ(steamvr_.added.size(), 2u);
        for (const auto& added : steamvr_.added) {
            EXPECT_EQ(added.serial, *c.serial);
            EXPECT_EQ(added.device_class, c.device_class);
            EXPECT_EQ(added.device, c.device);
        }
        EXPECT_TRUE(log_.Lines().empty());
        // Once SteamVR refuses the add, the driver logs exactly one line for that kind, and sends
        // no pose.
        steamvr_.accept_devices = false;
        DispatchHidReport(report.bytes);
        EXPECT_EQ(steamvr_.added.size(), 3u);
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{c.refused});
        EXPECT_TRUE(steamvr_.poses.empty());
    }
    // No SteamVR to add them to: the same failure lines.
    driver_context::Reset(nullptr);
    log_.Clear();
    for (int kind : {0, 1, 2}) DispatchHidReport(Report(kind, 2).Identity().bytes);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"add hmd error!", "add left error!", "add right error!"}));
}

TEST_F(HidDispatch, HmdReportsBecomePosesAndAnIpdChangeIsAnnounced) {
    HmdActivated();
    Report report(0, 0);
    // Position floats sit at bytes 19, 23 and 27, for x, y and z.
    report.Identity().Float(19, 0.25f).Float(23, 1.5f).Float(27, -0.5f).Set(31, {0xFF, 0x38});
    report.bytes[63] = 56;  // 0.0634 m, the starting IPD
    DispatchHidReport(report.bytes);
    ASSERT_EQ(steamvr_.poses.size(), 1u);
    const vr::DriverPose_t& pose = steamvr_.poses[0].pose;
    EXPECT_EQ(steamvr_.poses[0].device, kHmdIndex);
    EXPECT_EQ(pose.vecPosition[0], 0.25);
    EXPECT_EQ(pose.vecPosition[1], 1.5);
    EXPECT_EQ(pose.vecPosition[2], -0.5);
    EXPECT_DOUBLE_EQ(pose.vecVelocity[0], static_cast<double>(-0.2f));
    EXPECT_EQ(pose.qRotation.w, 1.0);
    EXPECT_TRUE(pose.deviceIsConnected);  // the HMD's status bits do not count
    EXPECT_TRUE(pose.poseIsValid);
    EXPECT_EQ(g_hmd.GetPose().vecPosition[1], 1.5);
    // The IPD did not change: nothing announced.
    EXPECT_TRUE(steamvr_.events.empty());
    EXPECT_TRUE(steamvr_.writes.empty());

    report.bytes[63] = 57;  // 0.0635 m
    log_.Clear();
    DispatchHidReport(report.bytes);
    EXPECT_FLOAT_EQ(g_hmd.ipd_.load(), 0.0635f);
    // Each eye sits half the IPD from the head's centre along x: 0.0635 / 2 = 0.03175, negative
    // for the left eye.
    EXPECT_FLOAT_EQ(g_hmd.eye_to_head_left_.m[0][3], -0.03175f);
    EXPECT_FLOAT_EQ(g_hmd.eye_to_head_right_.m[0][3], 0.03175f);
    ASSERT_EQ(steamvr_.writes.size(), 1u);
    EXPECT_EQ(steamvr_.writes[0].container, RecordingSteamVr::ContainerOf(kHmdIndex));
    EXPECT_EQ(steamvr_.writes[0].prop, vr::Prop_UserIpdMeters_Float);
    EXPECT_EQ(steamvr_.writes[0].tag, vr::k_unFloatPropertyTag);
    float written = 0;
    ASSERT_EQ(steamvr_.writes[0].bytes.size(), sizeof(written));
    std::memcpy(&written, steamvr_.writes[0].bytes.data(), sizeof(written));
    EXPECT_EQ(written, 0.0635f);
    // First the lens distortion, then the IPD with its value.
    ASSERT_EQ(steamvr_.events.size(), 2u);
    EXPECT_EQ(steamvr_.events[0].type, vr::VREvent_LensDistortionChanged);
    EXPECT_EQ(steamvr_.events[1].type, vr::VREvent_IpdChanged);
    EXPECT_EQ(steamvr_.events[1].device, kHmdIndex);
    EXPECT_EQ(steamvr_.events[1].data.ipd.ipdMeters, 0.0635f);
    // The logged value is the IPD from before the change, 0.0634, not the new 0.0635.
    EXPECT_EQ(log_.Count("driver ipd change: IPD: 0.063400\n"), 1u);

    // The same code again changes nothing more.
    DispatchHidReport(report.bytes);
    EXPECT_EQ(steamvr_.events.size(), 2u);
    EXPECT_EQ(steamvr_.writes.size(), 1u);
    EXPECT_EQ(steamvr_.poses.size(), 3u);
}

// Controller reports: the pose with its orientation corrected, the connection from the status
// bits, the input bytes in their places and each into its input component.
TEST_F(HidDispatch, ControllerReportsReachTheirPosesAndInputs) {
    ControllersActivated();
    const auto input = [&](uint32_t device, const char* path) { return steamvr_.InputOf(device, path); };
    struct Case {
        const char* name;
        Report report;
        uint32_t device;
        std::function<void()> check;
    };
    // Each report is otherwise all zeros, so each case also releases whatever the previous case
    // pressed.
    const Case cases[] = {
        {"left buttons: bytes 49 (high) and 50 (low) of one word, X click (bit 0) and system (bit 12)",
         Report(1, 2).Identity().Set(49, {0x10, 0x01}), kLeftIndex,
         [&] {
             EXPECT_TRUE(input(kLeftIndex, "/input/x/click").boolean);
             EXPECT_TRUE(input(kLeftIndex, "/input/system/click").boolean);
             EXPECT_FALSE(input(kLeftIndex, "/input/x/touch").boolean);
             EXPECT_FALSE(input(kLeftIndex, "/input/joystick/click").boolean);  // bit 4
             EXPECT_FALSE(input(kLeftIndex, "/input/application_menu/click").boolean);
             EXPECT_EQ(log_.Count("controller  0   buttonState=1001  tirgg 0 grip 0\n"), 1u);
         }},
        {"right buttons: B touch (bit 3) and the menu (bit 13)", Report(2, 2).Identity().Set(49, {0x20, 0x08}),
         kRightIndex,
         [&] {
             EXPECT_TRUE(input(kRightIndex, "/input/b/touch").boolean);
             EXPECT_TRUE(input(kRightIndex, "/input/application_menu/click").boolean);
             EXPECT_FALSE(input(kRightIndex, "/input/a/click").boolean);
             EXPECT_FALSE(input(kRightIndex, "/input/system/click").boolean);
         }},
        {"stick: y in byte 51, x in byte 52", Report(1, 2).Identity().Set(51, {0, 255}), kLeftIndex,
         [&] {
             EXPECT_EQ(input(kLeftIndex, "/input/joystick/x").scalar, 1.0f);
             EXPECT_EQ(input(kLeftIndex, "/input/joystick/y").scalar, -1.0f);
             EXPECT_TRUE(input(kLeftIndex, "/input/joystick/touch").boolean);
             EXPECT_FALSE(input(kLeftIndex, "/input/x/click").boolean);  // the buttons let go
         }},
        {"trigger in byte 53, grip in byte 54", Report(2, 2).Identity().Set(53, {255, 51}), kRightIndex,
         [&] {
             EXPECT_TRUE(input(kRightIndex, "/input/trigger/click").boolean);
             EXPECT_EQ(input(kRightIndex, "/input/trigger/value").scalar, 1.0f);
             EXPECT_FLOAT_EQ(input(kRightIndex, "/input/grip/value").scalar, 0.2f);
             EXPECT_FALSE(input(kRightIndex, "/input/grip/click").boolean);
             EXPECT_EQ(g_right_controller.trigger_, 255);
             EXPECT_EQ(g_right_controller.grip_, 51);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t poses = steamvr_.poses.size();
        const int updates = input(c.device, "/input/trigger/value").updates;
        DispatchHidReport(c.report.bytes);
        c.check();
        // The pose went to SteamVR, the identity turned 20 degrees about the controller's x
        // axis; the controller's components were updated.
        ASSERT_EQ(steamvr_.poses.size(), poses + 1);
        const RecordingSteamVr::Pose& sent = steamvr_.poses.back();
        EXPECT_EQ(sent.device, c.device);
        // A 20-degree turn about x has the quaternion w = cos 10° = 0.9848078 and x = sin 10° =
        // 0.1736482.
        EXPECT_DOUBLE_EQ(sent.pose.qRotation.w, 0.9848078);
        EXPECT_DOUBLE_EQ(sent.pose.qRotation.x, 0.1736482);
        EXPECT_EQ(sent.pose.qRotation.y, 0.0);
        EXPECT_EQ(sent.pose.qRotation.z, 0.0);
        EXPECT_TRUE(sent.pose.deviceIsConnected);
        // Each controller report updates the trigger value exactly once, whatever else it carries.
        EXPECT_EQ(input(c.device, "/input/trigger/value").updates, updates + 1);
    }

    // Status 0: not connected, though the pose is valid; all input bytes 0: no button line,
    // but the components are still updated.
    log_.Clear();
    // A status of 0 clears only the connection flag. With every input byte at 0, no button line is
    // logged.
    DispatchHidReport(Report(1, 0).Identity().bytes);
    EXPECT_FALSE(steamvr_.poses.back().pose.deviceIsConnected);
    EXPECT_TRUE(steamvr_.poses.back().pose.poseIsValid);
    EXPECT_EQ(steamvr_.poses.back().pose.result, vr::TrackingResult_Running_OK);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{});
    // The left controller has had three reports: the buttons case, the stick case and this one.
    EXPECT_EQ(input(kLeftIndex, "/input/trigger/value").updates, 3);
}

TEST_F(HidDispatch, LensReportsFillTheTableAndOtherKindsAreOnlyLogged) {
    Report lens(3, 0);
    // Twelve floats at bytes 5, 9, …, 49, holding the values 1 to 12 in order.
    for (int i = 0; i < 12; ++i) lens.Float(5 + 4 * i, static_cast<float>(i + 1));
    DispatchHidReport(lens.bytes);
    // The report's floats come in groups of four. The first pair of each group fills the first
    // half of the table and the second pair fills the second half: values 1, 2, 5, 6, 9, 10, then
    // 3, 4, 7, 8, 11, 12.
    const float expected[12] = {1, 2, 5, 6, 9, 10, 3, 4, 7, 8, 11, 12};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(g_hmd.lens_offsets_[i].load(), expected[i]) << "offset " << i;
    ASSERT_FALSE(log_.Lines().empty());
    EXPECT_EQ(log_.Lines().back(), "k 3!");

    // Kinds 4 to 7 only log their kind. Even with status 2 and a rotation set, they add no device,
    // send no pose and raise no event.
    for (int kind : {4, 5, 6, 7}) {
        log_.Clear();
        DispatchHidReport(Report(kind, 2).Identity().bytes);
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{"k " + std::to_string(kind) + "!"});
    }
    EXPECT_TRUE(steamvr_.added.empty());
    EXPECT_TRUE(steamvr_.poses.empty());
    EXPECT_TRUE(steamvr_.events.empty());
}

}  // namespace
