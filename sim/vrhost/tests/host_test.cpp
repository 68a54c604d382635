// The host's own mechanics: loading, interface answers, device activation, property decoding,
// input handles, the event queue and thread-safe recording.
#include <vrhost/host.h>
#include <vrhost/names.h>

#include <gtest/gtest.h>

#include "temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vrhost::CallDirection;
using vrhost::DeviceState;
using vrhost::Host;
using vrhost::HostOptions;

// A device object for tests that act as the driver themselves.
class StubDevice : public vr::ITrackedDeviceServerDriver
{
public:
	vr::EVRInitError Activate(uint32_t unObjectId) override
	{
		activated_index = unObjectId;
		activate_thread = std::this_thread::get_id();
		return result;
	}
	void Deactivate() override { ++deactivations; }
	void EnterStandby() override {}
	void *GetComponent(const char *) override { return nullptr; }
	void DebugRequest(const char *, char *, uint32_t) override {}
	vr::DriverPose_t GetPose() override { return vr::DriverPose_t(); }

	vr::EVRInitError result = vr::VRInitError_None;
	std::atomic<uint32_t> activated_index{vr::k_unTrackedDeviceIndexInvalid};
	std::thread::id activate_thread;
	std::atomic<int> deactivations{0};
};

// Builds options with auto_activate turned off, so a device the test adds stays unactivated until
// the test calls ActivateDevice itself, as the index test shows by waiting for the host thread and
// still finding no activation.
HostOptions Manual()
{
	HostOptions options;
	options.auto_activate = false;
	return options;
}

// Both failure paths leave the host unloaded. A missing library gives an error naming the path,
// and a library without the factory gives an error naming HmdDriverFactory. Without a loaded
// library, CreateProvider gives null and Init reports NotInitialized instead of reaching a
// provider.
TEST(HostLoading, MissingLibraryAndMissingFactoryFailCleanly)
{
	Host host;
	EXPECT_FALSE(host.Load("/nonexistent/driver_vemozelt.dll"));
	EXPECT_NE(std::string::npos, host.LastError().find("/nonexistent/driver_vemozelt.dll"));
	EXPECT_FALSE(host.IsLoaded());
	EXPECT_EQ(nullptr, host.CreateProvider());
	EXPECT_EQ(vr::VRInitError_Init_NotInitialized, host.Init());

	// Load fails and LastError names the missing export, HmdDriverFactory, so the failure can be
	// told apart from a missing file.
	EXPECT_FALSE(host.Load(VRHOST_NO_FACTORY));
	EXPECT_NE(std::string::npos, host.LastError().find("HmdDriverFactory"));
	EXPECT_FALSE(host.IsLoaded());
}

// CallFactory hands the interface name to the driver's HmdDriverFactory and passes its return-code
// pointer through unchanged. Each call is recorded under DriverLibrary/HmdDriverFactory, in call
// order, with the name quoted in the args and the written code in the result.
TEST(HostLoading, FactoryCallsPassNameAndReturnCodePointerThrough)
{
	Host host;
	ASSERT_TRUE(host.Load(VRHOST_FAKE_DRIVER)) << host.LastError();
	EXPECT_NE(nullptr, host.FindSymbol("HmdDriverFactory"));

	// The code starts at -7, a value the driver would not write, so finding -7 afterwards shows
	// the factory left it alone when it returned an object.
	int code = -7;
	EXPECT_NE(nullptr, host.CallFactory("IServerTrackedDeviceProvider_004", &code));
	EXPECT_EQ(-7, code);
	// An interface version the driver doesn't serve gives null, and the driver writes 105 through
	// the pointer.
	EXPECT_EQ(nullptr, host.CallFactory("IServerTrackedDeviceProvider_003", &code));
	EXPECT_EQ(105, code);
	// A null return-code pointer must be accepted; the record shows it as return_code=null.
	EXPECT_EQ(nullptr, host.CallFactory("IVRWatchdogProvider_001", nullptr));

	const auto calls = host.Calls("DriverLibrary", "HmdDriverFactory");
	ASSERT_EQ(3u, calls.size());
	EXPECT_EQ(CallDirection::ToDriver, calls[0].direction);
	EXPECT_NE(std::string::npos, calls[1].args.find("\"IServerTrackedDeviceProvider_003\""));
	EXPECT_NE(std::string::npos, calls[1].result.find("return_code=105"));
	EXPECT_NE(std::string::npos, calls[2].args.find("return_code=null"));
}

// GetGenericInterface answers exactly the offered names with the host's objects and error None.
// Anything else gives null and InterfaceNotFound. Every request, answered or not, is kept in order
// by InterfaceRequests.
TEST(HostContext, AnswersOfferedInterfacesAndRefusesOthersWith105)
{
	HostOptions options;
	// omitted_interfaces removes a name from the offered set, so even a real interface version is
	// then refused like an unknown one.
	options.omitted_interfaces = {"IVRResources_001"};
	Host host(options);
	vr::IVRDriverContext *context = host.DriverContext();

	// The six names the host offers; each must give a non-null object and set the error to None.
	const char *offered[] = {"IVRServerDriverHost_006", "IVRSettings_003", "IVRProperties_001", "IVRDriverLog_001",
	                         "IVRDriverManager_001", "IVRDriverInput_003"};
	for (const char *name : offered)
	{
		// The error starts at Unknown so that a host which never wrote it would fail the None
		// check.
		vr::EVRInitError error = vr::VRInitError_Unknown;
		EXPECT_NE(nullptr, context->GetGenericInterface(name, &error)) << name;
		EXPECT_EQ(vr::VRInitError_None, error) << name;
	}
	// The context returns the host's own objects, so the pointers equal what the accessors give.
	// These two calls pass no error pointer, which must also be accepted.
	EXPECT_EQ(static_cast<void *>(host.ServerDriverHost()), context->GetGenericInterface("IVRServerDriverHost_006"));
	EXPECT_EQ(static_cast<void *>(host.DriverInput()), context->GetGenericInterface("IVRDriverInput_003"));

	// Refused names cover the omitted interface, neighbouring versions, a lower-case spelling (so
	// matching is case-sensitive) and the empty string.
	const char *refused[] = {"IVRResources_001", "IVRServerDriverHost_005", "IVRSettings_002", "ivrproperties_001", ""};
	for (const char *name : refused)
	{
		vr::EVRInitError error = vr::VRInitError_None;
		EXPECT_EQ(nullptr, context->GetGenericInterface(name, &error)) << name;
		EXPECT_EQ(vr::VRInitError_Init_InterfaceNotFound, error) << name;
	}
	vr::EVRInitError error = vr::VRInitError_None;
	// A null name is refused with 105 rather than dereferenced. A refusal with a null error
	// pointer still gives null.
	EXPECT_EQ(nullptr, context->GetGenericInterface(nullptr, &error));
	EXPECT_EQ(105, error);
	EXPECT_EQ(nullptr, context->GetGenericInterface("IVRResources_001", nullptr));

	// 15 requests = 6 offered + 2 pointer checks + 5 refused + the null name + the last omitted
	// request. So index 8 (6 + 2) is the first refused name, and index 13 (6 + 2 + 5) is the null,
	// recorded as "<null>".
	const auto requests = host.InterfaceRequests();
	ASSERT_EQ(15u, requests.size());
	EXPECT_EQ("IVRServerDriverHost_006", requests[0]);
	EXPECT_EQ("IVRResources_001", requests[8]);
	EXPECT_EQ("<null>", requests[13]);
	EXPECT_EQ(1u, context->GetDriverHandle());
}

// With IVRDriverLog left out, the provider's Init gets InterfaceNotFound. The host then counts as
// uninitialised with no devices and no log lines. Unload doesn't call the provider's Cleanup,
// because no session started.
TEST(HostDriver, InitFailsWhenAnInterfaceIsLeftOut)
{
	HostOptions options;
	options.omitted_interfaces = {"IVRDriverLog_001"};
	Host host(options);
	ASSERT_TRUE(host.Load(VRHOST_FAKE_DRIVER)) << host.LastError();
	ASSERT_NE(nullptr, host.CreateProvider());
	EXPECT_EQ(vr::VRInitError_Init_InterfaceNotFound, host.Init());
	EXPECT_FALSE(host.IsInitialized());
	EXPECT_TRUE(host.Devices().empty());
	EXPECT_EQ(0u, host.LogLineCount());
	host.Unload();
	EXPECT_EQ(0u, host.CallCount("IServerTrackedDeviceProvider", "Cleanup"));
}

// Full session against the fake driver: Init adds an HMD and a controller, the host activates both
// on its own thread, and the activation writes typed properties, creates three inputs and logs.
// Cleanup then deactivates both devices before cleaning up the provider.
TEST(HostDriver, DevicesAreActivatedOnTheHostThreadWithPropertiesAndInputs)
{
	std::ostringstream host_log;
	HostOptions options;
	// log_stream receives the host's copy of every driver log line; it is checked below for line
	// joining.
	options.log_stream = &host_log;
	Host host(options);
	ASSERT_TRUE(host.Load(VRHOST_FAKE_DRIVER)) << host.LastError();
	ASSERT_NE(nullptr, host.CreateProvider());
	ASSERT_EQ(vr::VRInitError_None, host.Init());
	// Activation happens on the host thread after Init returns, so the test waits up to 5 s for
	// both devices before inspecting them.
	ASSERT_TRUE(host.WaitFor([&] { return host.ActiveDeviceCount() == 2; }, 5s));

	const auto devices = host.Devices();
	ASSERT_EQ(2u, devices.size());
	// The HMD takes index 0 and the controller index 1. A device's property container is its index
	// plus one, so the controller's container is 2 and the HMD's is 1.
	EXPECT_EQ(0u, devices[0].index);
	EXPECT_EQ("FAKE-HMD", devices[0].serial);
	EXPECT_EQ(vr::TrackedDeviceClass_HMD, devices[0].device_class);
	EXPECT_EQ(1u, devices[1].index);
	EXPECT_EQ("FAKE-CTL", devices[1].serial);
	EXPECT_EQ(2u, devices[1].container);

	// Activate runs on the host thread, never on the thread that added the device.
	const auto init = host.Calls("IServerTrackedDeviceProvider", "Init");
	// Exactly one Init record and one Activate record per device. Each Activate is flagged as on
	// the host thread, and its thread differs from the one that ran Init.
	const auto activations = host.Calls("ITrackedDeviceServerDriver", "Activate");
	ASSERT_EQ(1u, init.size());
	ASSERT_EQ(2u, activations.size());
	for (const auto &a : activations)
	{
		EXPECT_TRUE(a.on_host_thread);
		EXPECT_NE(init[0].thread, a.thread);
		EXPECT_EQ("VRInitError_None", a.result);
	}
	// The object id passed to Activate equals the device index given when the device was added.
	EXPECT_NE(std::string::npos, activations[0].args.find("unObjectId=0"));
	EXPECT_NE(std::string::npos, activations[1].args.find("unObjectId=1"));

	// Property writes, decoded by type.
	const auto serial = host.StoredProperty(1, vr::Prop_SerialNumber_String);
	// StoredProperty is keyed by container, so container 1 holds the HMD's serial. text is the
	// display form: strings quoted, floats with six decimals (0.0634 gives "0.063400"), bools as
	// true/false.
	ASSERT_TRUE(serial.has_value());
	EXPECT_EQ("FAKE-HMD", serial->AsString().value_or(""));
	EXPECT_EQ("\"FAKE-HMD\"", serial->text);
	const auto ipd = host.StoredProperty(1, vr::Prop_UserIpdMeters_Float);
	ASSERT_TRUE(ipd.has_value());
	EXPECT_FLOAT_EQ(0.0634f, ipd->AsFloat().value_or(0));
	EXPECT_EQ("0.063400", ipd->text);
	EXPECT_EQ(vr::k_unFloatPropertyTag, ipd->tag);
	EXPECT_EQ("true", host.StoredProperty(1, vr::Prop_WillDriftInYaw_Bool)->text);
	// The typed accessors check the stored tag: the controller's int32 class reads as 2 through
	// AsInt32, but AsFloat on the same value is empty.
	EXPECT_EQ(2, host.StoredProperty(2, vr::Prop_DeviceClass_Int32)->AsInt32().value_or(0));
	EXPECT_EQ(12u, host.StoredProperty(2, vr::Prop_CurrentUniverseId_Uint64)->AsUint64().value_or(0));
	EXPECT_FALSE(host.StoredProperty(2, vr::Prop_DeviceClass_Int32)->AsFloat().has_value());
	// The fake driver's two activations write ten properties between them; the session test below
	// expects three times this after three sessions.
	EXPECT_EQ(10u, host.PropertyWrites().size());

	// Input components on the controller, with distinct non-zero handles.
	const auto components = host.InputComponents();
	// The controller has three components: trigger click, trigger value and haptic output.
	ASSERT_EQ(3u, components.size());
	std::vector<vr::VRInputComponentHandle_t> handles;
	for (const auto &c : components)
	{
		EXPECT_EQ(2u, c.container);
		EXPECT_NE(vr::k_ulInvalidInputComponentHandle, c.handle);
		handles.push_back(c.handle);
	}
	// After sorting, std::unique returns end only if no two neighbours are equal, which proves
	// every handle differs.
	std::sort(handles.begin(), handles.end());
	EXPECT_EQ(handles.end(), std::unique(handles.begin(), handles.end()));
	const auto click = host.InputComponent(2, "/input/trigger/click");
	ASSERT_TRUE(click.has_value());
	// The fake driver updated the click once, to true, during activation.
	EXPECT_TRUE(click->bool_value);
	EXPECT_EQ(1u, click->update_count);
	const auto value = host.InputComponent(2, "/input/trigger/value");
	ASSERT_TRUE(value.has_value());
	EXPECT_EQ(vrhost::InputKind::Scalar, value->kind);
	EXPECT_EQ(vr::VRScalarUnits_NormalizedOneSided, value->scalar_units);
	EXPECT_FLOAT_EQ(1.0f, value->scalar_value);
	EXPECT_EQ(vrhost::InputKind::Haptic, host.InputComponent(2, "/output/haptic")->kind);

	// The log texts exactly as passed; the host's log has one line each.
	ASSERT_TRUE(host.WaitForLog("fake: activate 1", 1s));
	const auto lines = host.LogLines();
	ASSERT_GE(lines.size(), 3u);
	// Lines keep the driver's trailing newline exactly. The host log doesn't add a second one, so
	// "fake: init\n" runs straight into the next line's text.
	EXPECT_EQ("fake: init\n", lines[0]);
	EXPECT_NE(std::string::npos, host_log.str().find("fake: init\nfake: activate"));

	// Cleanup deactivates the devices first, then cleans the provider up.
	host.Cleanup();
	// Only driver-bound Deactivate and Cleanup records are kept, in recorded order. That order
	// proves both devices are deactivated before the provider; Cleanup's args are empty, hence the
	// trailing space.
	const auto calls = host.Calls();
	std::vector<std::string> tail;
	for (const auto &c : calls)
		if (c.direction == CallDirection::ToDriver && (c.method == "Deactivate" || c.method == "Cleanup"))
			tail.push_back(c.method + " " + c.args);
	ASSERT_EQ(3u, tail.size());
	EXPECT_EQ("Deactivate device=0", tail[0]);
	EXPECT_EQ("Deactivate device=1", tail[1]);
	EXPECT_EQ("Cleanup ", tail[2]);
	// After Cleanup the devices are still listed, now in state Deactivated, and the driver's
	// cleanup log is the last line.
	EXPECT_EQ(DeviceState::Deactivated, host.Device(0)->state);
	EXPECT_EQ("fake: cleanup\n", host.LogLines().back());
	host.Unload();
	EXPECT_FALSE(host.IsLoaded());
}

// SteamVR may clean a provider up and initialise it again in the same process: each Init
// after a Cleanup is a new session, whose device list starts empty, so the devices the
// driver adds are activated again and their properties are written afresh.
TEST(HostDriver, AnInitAfterCleanupIsANewSessionThatActivatesTheAddedDevicesAgain)
{
	Host host;
	ASSERT_TRUE(host.Load(VRHOST_FAKE_DRIVER)) << host.LastError();
	ASSERT_NE(nullptr, host.CreateProvider());
	// Three Init/Cleanup cycles on one provider; the checks inside run once per session, tagged
	// with the session number.
	for (int session = 1; session <= 3; ++session)
	{
		SCOPED_TRACE(session);
		ASSERT_EQ(vr::VRInitError_None, host.Init());
		ASSERT_TRUE(host.WaitFor([&] { return host.ActiveDeviceCount() == 2; }, 5s));
		const auto devices = host.Devices();
		ASSERT_EQ(2u, devices.size());
		EXPECT_EQ("FAKE-HMD", devices[0].serial);
		EXPECT_EQ(0u, devices[0].index);
		// add_calls of 1 in every session shows the device list is rebuilt, not accumulating the
		// adds of earlier sessions.
		EXPECT_EQ(1u, devices[0].add_calls);  // added in this session, once
		EXPECT_EQ("FAKE-CTL", devices[1].serial);
		EXPECT_EQ(1u, devices[1].index);
		// Activate calls total 2 per session so far: 2, 4 and then 6.
		EXPECT_EQ(static_cast<uint64_t>(2 * session), host.CallCount("ITrackedDeviceServerDriver", "Activate"));
		EXPECT_EQ("FAKE-HMD", host.StoredProperty(1, vr::Prop_SerialNumber_String)->AsString().value_or(""));
		host.Cleanup();
		// The ended session's devices stay listed until the next Init.
		EXPECT_EQ(DeviceState::Deactivated, host.Device(0)->state);
		EXPECT_EQ(DeviceState::Deactivated, host.Device(1)->state);
	}
	// What was recorded stays across sessions.
	EXPECT_EQ(3u, host.CallCount("IServerTrackedDeviceProvider", "Init"));
	// Recording spans sessions: 2 adds × 3 sessions = 6, and 10 property writes × 3 = 30.
	EXPECT_EQ(6u, host.CallCount("IVRServerDriverHost", "TrackedDeviceAdded"));
	EXPECT_EQ(30u, host.PropertyWrites().size());
}

// A haptic event pushed by the host is taken by the fake driver through PollNextEvent and logged.
// It then counts as delivered, leaving nothing pending.
TEST(HostDriver, HapticEventsReachTheDriverThroughPollNextEvent)
{
	Host host;
	ASSERT_TRUE(host.Load(VRHOST_FAKE_DRIVER)) << host.LastError();
	ASSERT_NE(nullptr, host.CreateProvider());
	ASSERT_EQ(vr::VRInitError_None, host.Init());
	ASSERT_TRUE(host.WaitFor([&] { return host.ActiveDeviceCount() == 2; }, 5s));
	const auto haptic = host.InputComponent(2, "/output/haptic");
	ASSERT_TRUE(haptic.has_value());

	// Arguments are device index, container, component handle, duration, frequency and amplitude,
	// matching the order in the expected log line.
	host.PushHapticEvent(1, 2, haptic->handle, 0.25f, 160.0f, 0.5f);
	// The expected line is built from the handle the host issued, so it holds whatever the
	// handle's value; the floats print with six decimals.
	const std::string expected = "fake: haptic component=" + std::to_string(haptic->handle) + " duration=0.250000 frequency=160.000000 amplitude=0.500000\n";
	EXPECT_TRUE(host.WaitForLog([&](const std::string &line) { return line == expected; }, 5s));
	EXPECT_EQ(1u, host.DeliveredEventCount());
	EXPECT_EQ(0u, host.PendingEventCount());
	host.Cleanup();
}

// Index rules: an HMD always gets index 0, whatever order devices arrive in, and other devices
// take the following indices in arrival order. Bad adds are refused without changing the list.
TEST(HostDevices, IndicesFollowSteamVrAndBadAddsAreRefused)
{
	Host host(Manual());
	vr::IVRServerDriverHost *server = host.ServerDriverHost();
	StubDevice controller, hmd, tracker, other;

	// The controller arrives first yet gets index 1, because index 0 goes to the HMD; the tracker
	// then takes 2.
	EXPECT_TRUE(server->TrackedDeviceAdded("CTL", vr::TrackedDeviceClass_Controller, &controller));
	EXPECT_TRUE(server->TrackedDeviceAdded("HMD", vr::TrackedDeviceClass_HMD, &hmd));
	EXPECT_TRUE(server->TrackedDeviceAdded("TRK", vr::TrackedDeviceClass_GenericTracker, &tracker));
	EXPECT_EQ(1u, host.DeviceBySerial("CTL")->index);
	EXPECT_EQ(0u, host.DeviceBySerial("HMD")->index);
	EXPECT_EQ(2u, host.DeviceBySerial("TRK")->index);

	// The same device announced again (the driver repeats until activated): accepted, not re-added.
	EXPECT_TRUE(server->TrackedDeviceAdded("HMD", vr::TrackedDeviceClass_HMD, &hmd));
	// A repeated add with the same object counts in add_calls but keeps the one entry.
	EXPECT_EQ(2u, host.DeviceBySerial("HMD")->add_calls);
	// The same serial with a different object is refused. So are a null or empty serial, a null
	// driver, the out-of-range class 7 and TrackedDeviceClass_Invalid; the list stays at three
	// devices.
	EXPECT_FALSE(server->TrackedDeviceAdded("HMD", vr::TrackedDeviceClass_HMD, &other));
	EXPECT_FALSE(server->TrackedDeviceAdded(nullptr, vr::TrackedDeviceClass_HMD, &other));
	EXPECT_FALSE(server->TrackedDeviceAdded("", vr::TrackedDeviceClass_HMD, &other));
	EXPECT_FALSE(server->TrackedDeviceAdded("X", vr::TrackedDeviceClass_Controller, nullptr));
	EXPECT_FALSE(server->TrackedDeviceAdded("X", static_cast<vr::ETrackedDeviceClass>(7), &other));
	EXPECT_FALSE(server->TrackedDeviceAdded("X", vr::TrackedDeviceClass_Invalid, &other));
	EXPECT_EQ(3u, host.Devices().size());

	// Nothing is activated until asked for; then on the host thread.
	host.WaitForHostThreadIdle();
	EXPECT_EQ(vr::k_unTrackedDeviceIndexInvalid, hmd.activated_index.load());
	EXPECT_TRUE(host.ActivateDevice(0));
	EXPECT_EQ(0u, hmd.activated_index.load());
	EXPECT_NE(std::this_thread::get_id(), hmd.activate_thread);
	// ActivateDevice returns false for a device already active and for an index with no device.
	EXPECT_FALSE(host.ActivateDevice(0));  // already active
	EXPECT_FALSE(host.ActivateDevice(9));  // unknown
	// A failing Activate still counts as an attempt: ActivateDevice returns true, but the device
	// ends in ActivateFailed with the driver's result kept. Only the HMD then counts as active.
	controller.result = vr::VRInitError_Driver_Failed;
	EXPECT_TRUE(host.ActivateDevice(1));
	EXPECT_EQ(DeviceState::ActivateFailed, host.Device(1)->state);
	EXPECT_EQ(vr::VRInitError_Driver_Failed, host.Device(1)->activate_result);
	EXPECT_EQ(1u, host.ActiveDeviceCount());
}

// A pose update is kept only for a known device and the right structure size.
// GetRawTrackedDevicePoses turns kept poses into matrices and fills slots without a device as
// invalid.
TEST(HostDevices, PosesAreKeptAndReturnedAsRawPoses)
{
	HostOptions options = Manual();
	std::vector<std::pair<uint32_t, double>> observed;  // device, height
	// The observer records each device index with the pose height, vecPosition[1].
	options.on_pose_update = [&](uint32_t device, const vr::DriverPose_t &pose) { observed.emplace_back(device, pose.vecPosition[1]); };
	Host host(options);
	vr::IVRServerDriverHost *server = host.ServerDriverHost();
	StubDevice hmd;
	ASSERT_TRUE(server->TrackedDeviceAdded("HMD", vr::TrackedDeviceClass_HMD, &hmd));

	vr::DriverPose_t pose = {};
	pose.qRotation.w = 1.0;
	pose.vecPosition[1] = 1.5;
	pose.result = vr::TrackingResult_Running_OK;
	pose.poseIsValid = true;
	pose.deviceIsConnected = true;
	// The first update is kept. A size of 200 instead of sizeof(pose), and device 7, which was
	// never added, are both dropped, so pose_updates stays at 1.
	server->TrackedDevicePoseUpdated(0, pose, sizeof(pose));
	server->TrackedDevicePoseUpdated(0, pose, 200);  // wrong size: ignored
	server->TrackedDevicePoseUpdated(7, pose, sizeof(pose));  // unknown: ignored
	EXPECT_EQ(1u, host.Device(0)->pose_updates);
	EXPECT_DOUBLE_EQ(1.5, host.Device(0)->last_pose.vecPosition[1]);
	// The observer sees the kept pose only.
	EXPECT_EQ((std::vector<std::pair<uint32_t, double>>{{0u, 1.5}}), observed);

	vr::TrackedDevicePose_t raw[3];
	// Filling the array with 0xFF bytes first means a valid-false or Uninitialized slot can only
	// come from the host writing it.
	std::memset(raw, 0xFF, sizeof(raw));
	server->GetRawTrackedDevicePoses(0.0f, raw, 3);
	EXPECT_TRUE(raw[0].bPoseIsValid);
	EXPECT_EQ(vr::TrackingResult_Running_OK, raw[0].eTrackingResult);
	// The identity rotation (w = 1) puts 1 at m[0][0], and the height 1.5 lands in the translation
	// column at m[1][3].
	EXPECT_FLOAT_EQ(1.0f, raw[0].mDeviceToAbsoluteTracking.m[0][0]);
	EXPECT_FLOAT_EQ(1.5f, raw[0].mDeviceToAbsoluteTracking.m[1][3]);
	EXPECT_FALSE(raw[1].bPoseIsValid);
	EXPECT_EQ(vr::TrackingResult_Uninitialized, raw[2].eTrackingResult);
	// A null output array with a non-zero count must be accepted, not written through.
	server->GetRawTrackedDevicePoses(0.0f, nullptr, 3);  // recorded, no crash
}

// A mixed batch is checked entry by entry: each entry gets its own error, and the batch as a whole
// reports Success. Accepted values read back through the OpenVR helper class; bad containers and
// malformed requests answer with errors.
TEST(HostProperties, BatchesAreDecodedCheckedAndReadBack)
{
	Host host(Manual());
	StubDevice hmd;
	ASSERT_TRUE(host.ServerDriverHost()->TrackedDeviceAdded("HMD", vr::TrackedDeviceClass_HMD, &hmd));
	vr::IVRProperties *props = host.Properties();
	// Device 0 maps to container 1; index 1 has no device and the invalid index maps nowhere, both
	// giving k_ulInvalidPropertyContainer.
	EXPECT_EQ(1u, props->TrackedDeviceToPropertyContainer(0));
	EXPECT_EQ(vr::k_ulInvalidPropertyContainer, props->TrackedDeviceToPropertyContainer(1));
	EXPECT_EQ(vr::k_ulInvalidPropertyContainer, props->TrackedDeviceToPropertyContainer(vr::k_unTrackedDeviceIndexInvalid));

	// One value per type, plus two deliberate faults: an int16 sent under the int32 tag, and a
	// three-char array with no terminating NUL.
	float ipd = 0.0635f;
	int32_t vendor = 0xB259;
	uint64_t universe = 12;
	bool on_desktop = false;
	char model[] = "Vemo Zelt";
	int16_t small = 3;
	char unterminated[3] = {'a', 'b', 'c'};
	// Each entry's eError is preset to IPCReadFailure, so the checks below show the host overwrote
	// it.
	vr::PropertyWrite_t batch[8] = {};
	batch[0] = {vr::Prop_UserIpdMeters_Float, vr::PropertyWrite_Set, vr::TrackedProp_Success, &ipd, sizeof(ipd), vr::k_unFloatPropertyTag, vr::TrackedProp_IPCReadFailure};
	batch[1] = {vr::Prop_EdidVendorID_Int32, vr::PropertyWrite_Set, vr::TrackedProp_Success, &vendor, sizeof(vendor), vr::k_unInt32PropertyTag, vr::TrackedProp_IPCReadFailure};
	batch[2] = {vr::Prop_CurrentUniverseId_Uint64, vr::PropertyWrite_Set, vr::TrackedProp_Success, &universe, sizeof(universe), vr::k_unUint64PropertyTag, vr::TrackedProp_IPCReadFailure};
	batch[3] = {vr::Prop_IsOnDesktop_Bool, vr::PropertyWrite_Set, vr::TrackedProp_Success, &on_desktop, sizeof(on_desktop), vr::k_unBoolPropertyTag, vr::TrackedProp_IPCReadFailure};
	batch[4] = {vr::Prop_ModelNumber_String, vr::PropertyWrite_Set, vr::TrackedProp_Success, model, sizeof(model), vr::k_unStringPropertyTag, vr::TrackedProp_IPCReadFailure};
	batch[5] = {vr::Prop_DeviceClass_Int32, vr::PropertyWrite_Set, vr::TrackedProp_Success, &small, sizeof(small), vr::k_unInt32PropertyTag, vr::TrackedProp_IPCReadFailure};
	// A SetError entry carries no buffer; the host stores NotYetAvailable as the property's state,
	// and the write itself succeeds.
	batch[6] = {vr::Prop_HasCamera_Bool, vr::PropertyWrite_SetError, vr::TrackedProp_NotYetAvailable, nullptr, 0, 0, vr::TrackedProp_IPCReadFailure};
	batch[7] = {vr::Prop_SerialNumber_String, vr::PropertyWrite_Set, vr::TrackedProp_Success, unterminated, sizeof(unterminated), vr::k_unStringPropertyTag, vr::TrackedProp_IPCReadFailure};
	EXPECT_EQ(vr::TrackedProp_Success, props->WritePropertyBatch(1, batch, 8));
	EXPECT_EQ(vr::TrackedProp_Success, batch[0].eError);
	EXPECT_EQ(vr::TrackedProp_Success, batch[4].eError);
	// The 2-byte value under the int32 tag is refused with WrongDataType in that entry only.
	EXPECT_EQ(vr::TrackedProp_WrongDataType, batch[5].eError);
	EXPECT_EQ(vr::TrackedProp_Success, batch[6].eError);

	const auto writes = host.PropertyWrites(1);
	ASSERT_EQ(8u, writes.size());
	// The text forms: ints in decimal (0xB259 prints as 45657), bools as false/true, strings
	// quoted, a wrong size described by its byte count, and an unterminated string with the marker
	// "<unterminated>".
	EXPECT_EQ("0.063500", writes[0].value.text);
	EXPECT_EQ("45657", writes[1].value.text);
	EXPECT_EQ("12", writes[2].value.text);
	EXPECT_EQ("false", writes[3].value.text);
	EXPECT_EQ("\"Vemo Zelt\"", writes[4].value.text);
	EXPECT_EQ("<2 bytes: not an int32>", writes[5].value.text);
	EXPECT_EQ(vr::TrackedProp_WrongDataType, writes[5].result);
	EXPECT_EQ(vr::PropertyWrite_SetError, writes[6].write_type);
	EXPECT_EQ(vr::TrackedProp_NotYetAvailable, writes[6].set_error);
	EXPECT_EQ("\"abc\" <unterminated>", writes[7].value.text);
	// A refused write is recorded but not stored.
	EXPECT_FALSE(host.StoredProperty(1, vr::Prop_DeviceClass_Int32).has_value());

	// Read back through the header's helpers.
	vr::CVRPropertyHelpers helpers(props);
	vr::ETrackedPropertyError error = vr::TrackedProp_IPCReadFailure;
	// Reading the int32 vendor id as a float gives 0 and WrongDataType, because the stored tag is
	// checked.
	EXPECT_FLOAT_EQ(0.0635f, helpers.GetFloatProperty(1, vr::Prop_UserIpdMeters_Float, &error));
	EXPECT_EQ(vr::TrackedProp_Success, error);
	EXPECT_EQ(0.0f, helpers.GetFloatProperty(1, vr::Prop_EdidVendorID_Int32, &error));
	EXPECT_EQ(vr::TrackedProp_WrongDataType, error);
	EXPECT_EQ("Vemo Zelt", helpers.GetStringProperty(1, vr::Prop_ModelNumber_String, &error));
	char tiny[4];
	// With a 4-byte buffer, the helper reports the full size sizeof(model), 9 characters plus the
	// NUL = 10, together with BufferTooSmall.
	EXPECT_EQ(sizeof(model), helpers.GetStringProperty(1, vr::Prop_ModelNumber_String, tiny, sizeof(tiny), &error));
	EXPECT_EQ(vr::TrackedProp_BufferTooSmall, error);
	// The set-error entry reads as false with the stored NotYetAvailable. The refused DeviceClass
	// reads as 0 with ValueNotProvidedByDevice, since nothing was stored.
	EXPECT_FALSE(helpers.GetBoolProperty(1, vr::Prop_HasCamera_Bool, &error));
	EXPECT_EQ(vr::TrackedProp_NotYetAvailable, error);
	EXPECT_EQ(0, helpers.GetInt32Property(1, vr::Prop_DeviceClass_Int32, &error));
	EXPECT_EQ(vr::TrackedProp_ValueNotProvidedByDevice, error);
	EXPECT_EQ(vr::TrackedProp_Success, helpers.EraseProperty(1, vr::Prop_ModelNumber_String));
	EXPECT_FALSE(helpers.IsPropertySet(1, vr::Prop_ModelNumber_String));

	// Bad containers and batches answer with errors.
	EXPECT_EQ(vr::TrackedProp_InvalidDevice, helpers.SetFloatProperty(0, vr::Prop_UserIpdMeters_Float, 1.0f));
	EXPECT_EQ(vr::TrackedProp_InvalidDevice, helpers.SetFloatProperty(99, vr::Prop_UserIpdMeters_Float, 1.0f));
	// A null batch with a non-zero count is refused for writes and reads, and Prop_Invalid gives
	// UnknownProperty.
	EXPECT_EQ(vr::TrackedProp_InvalidOperation, props->WritePropertyBatch(1, nullptr, 1));
	EXPECT_EQ(vr::TrackedProp_InvalidOperation, props->ReadPropertyBatch(1, nullptr, 2));
	EXPECT_EQ(vr::TrackedProp_UnknownProperty, helpers.SetBoolProperty(1, vr::Prop_Invalid, true));
	// A null buffer with a size of 12 fails that entry with InvalidOperation rather than being
	// read.
	vr::PropertyWrite_t null_buffer = {vr::Prop_ModelNumber_String, vr::PropertyWrite_Set, vr::TrackedProp_Success, nullptr, 12, vr::k_unStringPropertyTag, vr::TrackedProp_Success};
	props->WritePropertyBatch(1, &null_buffer, 1);
	EXPECT_EQ(vr::TrackedProp_InvalidOperation, null_buffer.eError);
	EXPECT_STREQ("TrackedProp_WrongDataType", props->GetPropErrorNameFromEnum(vr::TrackedProp_WrongDataType));
	// Error values without a name print as TrackedProp followed by the number in parentheses.
	EXPECT_STREQ("TrackedProp(15)", props->GetPropErrorNameFromEnum(static_cast<vr::ETrackedPropertyError>(15)));
}

// Handles are unique across containers and kinds. Failed creates leave the out-parameter
// untouched, and updates are checked against the handle's kind; every update is recorded, failed
// ones too.
TEST(HostInput, HandlesAreUniqueAndUpdatesChecked)
{
	Host host(Manual());
	StubDevice left, right;
	ASSERT_TRUE(host.ServerDriverHost()->TrackedDeviceAdded("L", vr::TrackedDeviceClass_Controller, &left));
	ASSERT_TRUE(host.ServerDriverHost()->TrackedDeviceAdded("R", vr::TrackedDeviceClass_Controller, &right));
	vr::IVRDriverInput *input = host.DriverInput();

	// With no HMD, L takes index 1 and R index 2, so their containers are 2 and 3. The same path
	// on two containers still gets two handles.
	vr::VRInputComponentHandle_t a = 0, b = 0, x = 0, haptic = 0;
	EXPECT_EQ(vr::VRInputError_None, input->CreateBooleanComponent(2, "/input/a/click", &a));
	EXPECT_EQ(vr::VRInputError_None, input->CreateBooleanComponent(3, "/input/a/click", &b));
	EXPECT_EQ(vr::VRInputError_None, input->CreateScalarComponent(2, "/input/joystick/x", &x, vr::VRScalarType_Absolute, vr::VRScalarUnits_NormalizedTwoSided));
	EXPECT_EQ(vr::VRInputError_None, input->CreateHapticComponent(2, "/output/haptic", &haptic));
	EXPECT_NE(0u, a);
	EXPECT_NE(a, b);
	EXPECT_NE(b, x);
	EXPECT_NE(x, haptic);
	EXPECT_NE(a, haptic);

	// The value 77 stays in place when a create fails, showing the host doesn't write the handle
	// then.
	vr::VRInputComponentHandle_t unused = 77;
	// Container 9 has no device (InvalidDevice); a null path or null out-parameter gives
	// InvalidParam.
	EXPECT_EQ(vr::VRInputError_InvalidDevice, input->CreateBooleanComponent(9, "/input/a/click", &unused));
	EXPECT_EQ(vr::VRInputError_InvalidParam, input->CreateBooleanComponent(2, nullptr, &unused));
	EXPECT_EQ(vr::VRInputError_InvalidParam, input->CreateBooleanComponent(2, "/input/b/click", nullptr));
	EXPECT_EQ(77u, unused);

	EXPECT_EQ(vr::VRInputError_None, input->UpdateScalarComponent(x, -1.0f, 0.0));
	// A boolean update on a scalar handle is WrongType; handle 0 and an unissued value are
	// InvalidHandle.
	EXPECT_EQ(vr::VRInputError_WrongType, input->UpdateBooleanComponent(x, true, 0.0));
	EXPECT_EQ(vr::VRInputError_InvalidHandle, input->UpdateBooleanComponent(0, true, 0.0));
	EXPECT_EQ(vr::VRInputError_InvalidHandle, input->UpdateBooleanComponent(123456, true, 0.0));
	EXPECT_EQ(vr::VRInputError_None, input->UpdateBooleanComponent(b, true, 0.5));

	EXPECT_FLOAT_EQ(-1.0f, host.InputComponentByHandle(x)->scalar_value);
	EXPECT_EQ(vr::VRScalarUnits_NormalizedTwoSided, host.InputComponentByHandle(x)->scalar_units);
	// Component a on container 2 was never updated, so it stays false; only b on container 3 was
	// set.
	EXPECT_FALSE(host.InputComponent(2, "/input/a/click")->bool_value);
	EXPECT_TRUE(host.InputComponent(3, "/input/a/click")->bool_value);
	EXPECT_DOUBLE_EQ(0.5, host.InputComponent(3, "/input/a/click")->last_time_offset);
	// All five updates are recorded in call order, failed ones included. The one with handle 0
	// matches no component, so its name is empty.
	const auto updates = host.InputUpdates();
	ASSERT_EQ(5u, updates.size());
	EXPECT_EQ("/input/joystick/x", updates[0].name);
	EXPECT_EQ(vr::VRInputError_WrongType, updates[1].result);
	EXPECT_EQ("", updates[2].name);
}

// PollNextEvent returns queued events in push order. It refuses a null buffer or a wrong size
// without removing anything, and reports a size mismatch to the host log once.
TEST(HostEvents, PollNextEventDeliversInOrderAndRefusesBadSizes)
{
	std::ostringstream host_log;
	HostOptions options;
	options.log_stream = &host_log;
	Host host(options);
	vr::IVRServerDriverHost *server = host.ServerDriverHost();
	vr::VREvent_t event = {};
	// An empty queue answers false.
	EXPECT_FALSE(server->PollNextEvent(&event, sizeof(event)));

	// Queued in order: a haptic event, then an IPD change.
	host.PushHapticEvent(1, 2, 1005, 0.1f, 1.0f, 0.5f);
	vr::VREvent_t ipd = {};
	ipd.eventType = vr::VREvent_IpdChanged;
	ipd.data.ipd.ipdMeters = 0.064f;
	host.PushEvent(ipd);

	EXPECT_FALSE(server->PollNextEvent(nullptr, sizeof(event)));
	// The other platform's size: a driver built with the wrong packing.
	const uint32_t other_layout = sizeof(event) == 60 ? 64 : 60;
	EXPECT_FALSE(server->PollNextEvent(&event, other_layout));
	EXPECT_FALSE(server->PollNextEvent(&event, other_layout));
	// After two refused polls both events are still pending, and the log holds a single line for
	// the repeated mismatch.
	EXPECT_EQ(2u, host.PendingEventCount());
	const std::string logged = host_log.str();
	EXPECT_EQ(1, std::count(logged.begin(), logged.end(), '\n'));  // reported once

	// The haptic event comes out first, carrying the device index, container, component and
	// amplitude it was pushed with.
	ASSERT_TRUE(server->PollNextEvent(&event, sizeof(event)));
	EXPECT_EQ(static_cast<uint32_t>(vr::VREvent_Input_HapticVibration), event.eventType);
	EXPECT_EQ(1u, event.trackedDeviceIndex);
	// Copied out first: packed at 4 bytes, the 64-bit members may lie unaligned.
	const uint64_t container = event.data.hapticVibration.containerHandle;
	const uint64_t component = event.data.hapticVibration.componentHandle;
	EXPECT_EQ(2u, container);
	EXPECT_EQ(1005u, component);
	EXPECT_FLOAT_EQ(0.5f, event.data.hapticVibration.fAmplitude);
	ASSERT_TRUE(server->PollNextEvent(&event, sizeof(event)));
	EXPECT_EQ(static_cast<uint32_t>(vr::VREvent_IpdChanged), event.eventType);
	// Once both are taken, the queue is empty and two events count as delivered.
	EXPECT_FALSE(server->PollNextEvent(&event, sizeof(event)));
	EXPECT_EQ(2u, host.DeliveredEventCount());
}

// Events the driver sends are recorded with their data but not queued for PollNextEvent. Restart
// requests keep each string as given, with null stored as an absent optional.
TEST(HostEvents, VendorEventsAndRestartRequestsAreRecorded)
{
	Host host(Manual());
	vr::IVRServerDriverHost *server = host.ServerDriverHost();
	vr::VREvent_Data_t data = {};
	data.ipd.ipdMeters = 0.0635f;
	server->VendorSpecificEvent(0, vr::VREvent_IpdChanged, data, 0.0);
	vr::VREvent_Data_t zero = {};
	server->VendorSpecificEvent(0, vr::VREvent_LensDistortionChanged, zero, 0.0);
	// Arguments are reason, executable, arguments and working directory. All null first; then a
	// reason, an executable, an empty argument string and a null directory.
	server->RequestRestart(nullptr, nullptr, nullptr, nullptr);
	server->RequestRestart("reason", "vrserver.exe", "", nullptr);

	const auto events = host.VendorEvents();
	ASSERT_EQ(2u, events.size());
	EXPECT_EQ(vr::VREvent_IpdChanged, events[0].type);
	EXPECT_FLOAT_EQ(0.0635f, events[0].data.ipd.ipdMeters);
	EXPECT_EQ(vr::VREvent_LensDistortionChanged, events[1].type);
	// The call record decodes the event: it names the type and prints the IPD with six decimals.
	const std::string args = host.Calls("IVRServerDriverHost", "VendorSpecificEvent")[0].args;
	EXPECT_NE(std::string::npos, args.find("type=VREvent_IpdChanged")) << args;
	EXPECT_NE(std::string::npos, args.find("ipdMeters=0.063500")) << args;
	EXPECT_EQ(0u, host.PendingEventCount());  // not echoed back to the driver

	const auto restarts = host.RestartRequests();
	ASSERT_EQ(2u, restarts.size());
	// Null strings become empty optionals, while the empty argument string is kept as present and
	// empty, so value_or gives "" and not "absent".
	EXPECT_FALSE(restarts[0].reason.has_value());
	EXPECT_FALSE(restarts[0].working_directory.has_value());
	EXPECT_EQ("reason", restarts[1].reason.value_or(""));
	EXPECT_EQ("", restarts[1].arguments.value_or("absent"));
	EXPECT_FALSE(restarts[1].working_directory.has_value());
}

// Log texts are stored exactly, with or without a trailing newline. A null text isn't stored but
// still counts as a call and is reported in the host log; an empty text is stored.
TEST(HostLog, TextsAreKeptExactlyAndTheHostLogGetsOneLineEach)
{
	std::ostringstream host_log;
	HostOptions options;
	options.log_stream = &host_log;
	Host host(options);
	vr::IVRDriverLog *log = host.DriverLog();
	log->Log("driver_vemozelt start\n");
	log->Log("hiddata start");
	log->Log(nullptr);
	log->Log("");
	const std::vector<std::string> expected = {"driver_vemozelt start\n", "hiddata start", ""};
	EXPECT_EQ(expected, host.LogLines());
	EXPECT_EQ(3u, host.LogLineCount());
	EXPECT_EQ(4u, host.CallCount("IVRDriverLog", "Log"));
	const std::string text = host_log.str();
	// Each text becomes one line in the host log: a newline is added only when missing, so
	// "start\n" isn't doubled and "hiddata start" gets one.
	EXPECT_EQ(0u, text.find("driver_vemozelt start\nhiddata start\n"));
	EXPECT_NE(std::string::npos, text.find("vrhost: IVRDriverLog::Log called with a null text\n"));
	// With a 0 ms timeout, WaitForLog checks lines already present. A text never written waits the
	// full 20 ms and returns false.
	EXPECT_TRUE(host.WaitForLog("hiddata", 0ms));
	EXPECT_FALSE(host.WaitForLog("never written", 20ms));
}

// max_history bounds kept records, not counters. With 10 kept of 25 lines, the lines "15" to "24"
// remain, while both counts stay at 25.
TEST(HostLog, HistoryLimitDropsOldRecordsButKeepsCounting)
{
	HostOptions options;
	options.max_history = 10;
	Host host(options);
	for (int i = 0; i < 25; ++i)
		host.DriverLog()->Log(std::to_string(i).c_str());
	const auto lines = host.LogLines();
	ASSERT_EQ(10u, lines.size());
	EXPECT_EQ("15", lines.front());
	EXPECT_EQ("24", lines.back());
	EXPECT_EQ(25u, host.LogLineCount());
	EXPECT_EQ(25u, host.CallCount("IVRDriverLog", "Log"));
	// Call records are bounded too: 25 Log calls leave 10 in Calls().
	EXPECT_EQ(10u, host.Calls().size());
	EXPECT_TRUE(host.WaitForLog("24", 0ms));
	// WaitForLog searches only kept lines, so "3", logged but dropped, isn't found.
	EXPECT_FALSE(host.WaitForLog([](const std::string &line) { return line == "3"; }, 0ms));
}

// A limit of 3 applies to property writes, vendor events, restart requests and interface requests
// alike. The stored property value and the call counts stay whole.
TEST(HostLog, HistoryLimitBoundsEveryKindOfRecord)
{
	HostOptions options = Manual();
	options.max_history = 3;
	Host host(options);
	StubDevice hmd;
	ASSERT_TRUE(host.ServerDriverHost()->TrackedDeviceAdded("HMD", vr::TrackedDeviceClass_HMD, &hmd));
	vr::VREvent_Data_t data = {};
	for (int i = 0; i < 10; ++i)
	{
		int32_t value = i;
		vr::PropertyWrite_t write = {vr::Prop_DeviceClass_Int32, vr::PropertyWrite_Set, vr::TrackedProp_Success, &value, sizeof(value), vr::k_unInt32PropertyTag, vr::TrackedProp_Success};
		host.Properties()->WritePropertyBatch(1, &write, 1);
		data.ipd.ipdMeters = static_cast<float>(i);
		host.ServerDriverHost()->VendorSpecificEvent(0, vr::VREvent_IpdChanged, data, 0.0);
		host.ServerDriverHost()->RequestRestart(std::to_string(i).c_str(), nullptr, nullptr, nullptr);
		host.DriverContext()->GetGenericInterface(("IVRUnknown_00" + std::to_string(i)).c_str(), nullptr);
	}
	const auto writes = host.PropertyWrites();
	ASSERT_EQ(3u, writes.size());
	// Of the ten writes, values 7, 8 and 9 remain, so the last is "9". The per-container list is
	// bounded in the same way.
	EXPECT_EQ("9", writes.back().value.text);
	EXPECT_EQ(3u, host.PropertyWrites(1).size());
	EXPECT_EQ(9, host.StoredProperty(1, vr::Prop_DeviceClass_Int32)->AsInt32().value_or(-1));  // the store itself is whole
	const auto events = host.VendorEvents();
	ASSERT_EQ(3u, events.size());
	// The oldest vendor event kept is number 7, the first of the last three.
	EXPECT_FLOAT_EQ(7.0f, events.front().data.ipd.ipdMeters);
	const auto restarts = host.RestartRequests();
	ASSERT_EQ(3u, restarts.size());
	EXPECT_EQ("9", restarts.back().reason.value_or(""));
	EXPECT_EQ((std::vector<std::string>{"IVRUnknown_007", "IVRUnknown_008", "IVRUnknown_009"}), host.InterfaceRequests());
	EXPECT_EQ(10u, host.CallCount("IVRServerDriverHost", "RequestRestart"));
}

// Press counts and the largest scalar magnitude are kept per component on every update. So they
// stay right with max_history = 1, which keeps at most one update record.
TEST(HostInput, PressesAndTheLargestMagnitudeCountEveryUpdateWhateverTheHistoryKeeps)
{
	struct Case
	{
		const char *what;
		std::vector<bool> clicks;
		std::vector<float> values;
		uint64_t presses;
		float max_magnitude;
	};
	// Presses count changes from false to true. {true, false, true, true, false, true} rises at
	// the first, third and sixth update, giving 3. The largest magnitude uses the absolute value,
	// so -0.75 beats 0.5.
	const Case cases[] = {
		{"never updated", {}, {}, 0, 0.0f},
		{"held down over many updates", {true, true, true, false}, {0.25f, 0.25f}, 1, 0.25f},
		{"pressed, released, pressed", {true, false, true, true, false, true}, {0.5f, 1.0f, 0.0f}, 3, 1.0f},
		{"released only", {false, false}, {-0.75f, 0.5f}, 0, 0.75f},
	};
	for (const Case &c : cases)
	{
		HostOptions options = Manual();
		options.max_history = 1;
		Host host(options);
		StubDevice controller;
		ASSERT_TRUE(host.ServerDriverHost()->TrackedDeviceAdded("left", vr::TrackedDeviceClass_Controller, &controller));
		// ContainerForIndex(1) gives 2, the index-plus-one container of the only device.
		const vr::PropertyContainerHandle_t container = Host::ContainerForIndex(1);
		vr::VRInputComponentHandle_t click = 0, value = 0;
		ASSERT_EQ(vr::VRInputError_None, host.DriverInput()->CreateBooleanComponent(container, "/input/trigger/click", &click));
		ASSERT_EQ(vr::VRInputError_None, host.DriverInput()->CreateScalarComponent(container, "/input/joystick/x", &value, vr::VRScalarType_Absolute, vr::VRScalarUnits_NormalizedTwoSided));
		for (bool b : c.clicks)
			host.DriverInput()->UpdateBooleanComponent(click, b, 0.0);
		for (float v : c.values)
			host.DriverInput()->UpdateScalarComponent(value, v, 0.0);
		// A scalar update on the boolean handle is refused, so update_count still equals the
		// number of boolean updates.
		host.DriverInput()->UpdateScalarComponent(click, 5.0f, 0.0);  // the wrong kind changes nothing
		EXPECT_EQ(c.presses, host.InputComponentByHandle(click)->presses) << c.what;
		EXPECT_EQ(c.clicks.size(), host.InputComponentByHandle(click)->update_count) << c.what;
		EXPECT_FLOAT_EQ(c.max_magnitude, host.InputComponentByHandle(value)->max_magnitude) << c.what;
		EXPECT_EQ(0u, host.InputComponentByHandle(value)->presses) << c.what;
		EXPECT_LE(host.InputUpdates().size(), 1u) << c.what;
	}
}

// With a byte limit, the log file is moved aside to vrserver.previous.log when full, and each file
// stays within the limit. Together the two files hold an unbroken run of the latest lines.
TEST(HostLog, LogFileIsBoundedAndItsLatestLinesAreKeptInTwoFiles)
{
	TempDir folder;
	const std::string path = (folder.path() / "vrserver.log").string();
	const std::string previous = (folder.path() / "vrserver.previous.log").string();
	// A previous file from an older run is placed first; afterwards it too must be within the
	// limit.
	folder.Write("vrserver.previous.log", "an older run's lines\n");
	const uint64_t limit = 1000;
	HostOptions options = Manual();
	options.log_file_path = path;
	options.log_file_max_bytes = limit;
	options.max_history = 1;
	{
		// The host lives only in this block, so it is destroyed before the files are read.
		Host host(options);
		for (int i = 0; i < 400; ++i)
			host.DriverLog()->Log(("line " + std::to_string(i) + " of the driver's log\n").c_str());
		EXPECT_EQ(400u, host.LogLineCount());
	}
	EXPECT_LE(std::filesystem::file_size(path), limit);
	EXPECT_LE(std::filesystem::file_size(previous), limit);
	auto read = [](const std::string &file) {
		std::ifstream in(file);
		std::vector<std::string> lines;
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
		return lines;
	};
	const auto older = read(previous);
	const auto newer = read(path);
	ASSERT_FALSE(newer.empty());
	// The current file opens with a line pointing to the previous file and ends with the last line
	// written.
	EXPECT_EQ("vrhost: the lines before this one are in vrserver.previous.log", newer.front());
	EXPECT_EQ("line 399 of the driver's log", newer.back());
	// The two files hold an unbroken stretch of the latest lines: every line after the first
	// one kept, up to the last.
	std::vector<std::string> kept;
	// Driver lines are gathered from the older file, then the newer one. Other lines, such as the
	// pointer line and the seeded text, are skipped because they don't start with "line ".
	for (const auto *lines : {&older, &newer})
		for (const std::string &line : *lines)
			if (line.rfind("line ", 0) == 0)
				kept.push_back(line);
	ASSERT_GT(kept.size(), 20u);
	// substr(5) skips the "line " prefix, and stoi reads the number that follows. Every later line
	// must carry the next number.
	const int first = std::stoi(kept.front().substr(5));
	for (size_t i = 0; i < kept.size(); ++i)
		EXPECT_EQ("line " + std::to_string(first + static_cast<int>(i)) + " of the driver's log", kept[i]);

	// Without a limit the file takes every line, after what it held.
	options.log_file_max_bytes = 0;
	{
		Host host(options);
		for (int i = 0; i < 400; ++i)
			host.DriverLog()->Log("x");
	}
	// Without a limit the host appends: the 400 "x" texts each become one line after the lines the
	// file already held.
	EXPECT_EQ(newer.size() + 400, read(path).size());
}

// Settings are stored as text: an int32 2 reads as float 2.0 and as bool true. A string read is
// cut to the buffer, 4 bytes giving "fal" plus NUL. A missing key gives 0 with
// UnsetSettingHasNoDefault; a null section or key fails.
TEST(HostSettings, StoreConvertsNumbersAndReportsUnsetKeys)
{
	Host host(Manual());
	vr::IVRSettings *settings = host.Settings();
	vr::EVRSettingsError error = vr::VRSettingsError_IPCFailed;
	settings->SetInt32("steamvr", "supersampleScale", 2, &error);
	EXPECT_EQ(vr::VRSettingsError_None, error);
	// The error pointer may be null on a write.
	settings->SetString("steamvr", "motionSmoothing", "false", nullptr);
	EXPECT_FLOAT_EQ(2.0f, settings->GetFloat("steamvr", "supersampleScale", &error));
	EXPECT_TRUE(settings->GetBool("steamvr", "supersampleScale", &error));
	char buffer[4];
	settings->GetString("steamvr", "motionSmoothing", buffer, sizeof(buffer), &error);
	EXPECT_STREQ("fal", buffer);
	EXPECT_EQ(0, settings->GetInt32("steamvr", "missing", &error));
	EXPECT_EQ(vr::VRSettingsError_UnsetSettingHasNoDefault, error);
	settings->GetBool(nullptr, "x", &error);
	EXPECT_EQ(vr::VRSettingsError_ReadFailed, error);
	settings->SetBool("a", nullptr, true, &error);
	EXPECT_EQ(vr::VRSettingsError_WriteFailed, error);
	EXPECT_EQ("false", host.SettingText("steamvr", "motionSmoothing").value_or(""));
	// RemoveSection drops every key of the section, so SettingText then finds nothing.
	settings->RemoveSection("steamvr", &error);
	EXPECT_FALSE(host.SettingText("steamvr", "motionSmoothing").has_value());
}

// Several driver threads log, write properties and update inputs at once: every call must be
// recorded once, with unique increasing sequence numbers and each thread's order kept.
TEST(HostConcurrency, CallsFromManyThreadsAreAllRecorded)
{
	Host host(Manual());
	StubDevice device;
	ASSERT_TRUE(host.ServerDriverHost()->TrackedDeviceAdded("C", vr::TrackedDeviceClass_Controller, &device));
	const vr::PropertyContainerHandle_t container = host.Properties()->TrackedDeviceToPropertyContainer(1);  // index 0 stays the HMD's
	// TrackedDeviceToPropertyContainer(1) gives 2, matching the index-plus-one rule.
	ASSERT_EQ(2u, container);
	vr::VRInputComponentHandle_t trigger = 0;
	ASSERT_EQ(vr::VRInputError_None, host.DriverInput()->CreateScalarComponent(container, "/input/trigger/value", &trigger, vr::VRScalarType_Absolute, vr::VRScalarUnits_NormalizedOneSided));

	constexpr int kThreads = 8;
	constexpr int kCalls = 400;
	std::atomic<bool> waiter_saw_last{false};
	// The waiter starts before the writers and waits for thread 7's last line. This checks that
	// WaitForLog wakes for lines logged on other threads.
	std::thread waiter([&] { waiter_saw_last = host.WaitForLog("t7 399\n", 20s); });
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
	{
		// Each thread logs "t<t> <i>", writes its own vendor-reserved property (offset by t, so no
		// two threads share a key) and updates the one shared trigger.
		threads.emplace_back([&, t] {
			vr::CVRPropertyHelpers props(host.Properties());
			for (int i = 0; i < kCalls; ++i)
			{
				host.DriverLog()->Log(("t" + std::to_string(t) + " " + std::to_string(i) + "\n").c_str());
				props.SetInt32Property(container, static_cast<vr::ETrackedDeviceProperty>(vr::Prop_VendorSpecific_Reserved_Start + t), i);
				host.DriverInput()->UpdateScalarComponent(trigger, static_cast<float>(i), 0.0);
			}
		});
	}
	for (auto &thread : threads)
		thread.join();
	waiter.join();
	EXPECT_TRUE(waiter_saw_last);

	// Every count must equal 8 threads × 400 calls = 3200, with nothing lost or doubled.
	EXPECT_EQ(uint64_t(kThreads * kCalls), host.LogLineCount());
	EXPECT_EQ(uint64_t(kThreads * kCalls), host.CallCount("IVRDriverLog", "Log"));
	EXPECT_EQ(uint64_t(kThreads * kCalls), host.CallCount("IVRProperties", "WritePropertyBatch"));
	EXPECT_EQ(uint64_t(kThreads * kCalls), host.InputUpdateCount());
	EXPECT_EQ(size_t(kThreads * kCalls), host.PropertyWrites().size());
	EXPECT_EQ(uint64_t(kThreads * kCalls), host.InputComponentByHandle(trigger)->update_count);

	const auto calls = host.Calls();
	// Sequence numbers in Calls() must rise by exactly one from each record to the next, with no
	// gaps or repeats.
	for (size_t i = 1; i < calls.size(); ++i)
		ASSERT_EQ(calls[i - 1].sequence + 1, calls[i].sequence);
	// next[t] holds the number thread t's next line must carry, so each thread's lines must appear
	// in the order it logged them.
	std::vector<int> next(kThreads, 0);
	for (const std::string &line : host.LogLines())
	{
		int t = -1, i = -1;
		ASSERT_EQ(2, std::sscanf(line.c_str(), "t%d %d", &t, &i)) << line;
		ASSERT_GE(t, 0);
		ASSERT_LT(t, kThreads);
		EXPECT_EQ(next[t], i);
		next[t] = i + 1;
	}
	for (int t = 0; t < kThreads; ++t)
	{
		// Each thread writes its own key in order, so the stored value is its last write, kCalls -
		// 1 = 399.
		const auto value = host.StoredProperty(container, static_cast<vr::ETrackedDeviceProperty>(vr::Prop_VendorSpecific_Reserved_Start + t));
		ASSERT_TRUE(value.has_value());
		EXPECT_EQ(kCalls - 1, value->AsInt32().value_or(-1));
	}
}

}  // namespace
