// A minimal driver library for the host's own tests: one provider, an HMD and a controller,
// built against our OpenVR header and loaded through the same path as the real driver.
//
// Init fetches the server interfaces through the header's driver context (105 when one is
// missing), logs "fake: init\n" and adds "FAKE-HMD" and then "FAKE-CTL". Activate writes one
// property of each basic type and, on the controller, creates a trigger click, a trigger
// value and a haptic component and presses the trigger. An event thread drains
// PollNextEvent every 2 ms and logs each haptic event.
#include <openvr_driver.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// The format attribute lets GCC and Clang check each call's arguments against its printf-style
// format string.
void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *format, ...)
{
	vr::IVRDriverLog *log = vr::VRDriverLog();
	// Before the driver context is set up, or after cleanup, there is no log interface and the
	// message is silently dropped.
	if (!log)
		return;
	char buffer[512];
	va_list args;
	va_start(args, format);
	// Messages longer than 511 characters are truncated by vsnprintf, not overflowed.
	std::vsnprintf(buffer, sizeof(buffer), format, args);
	va_end(args);
	log->Log(buffer);
}

class FakeDevice : public vr::ITrackedDeviceServerDriver
{
public:
	// Keeps the serial pointer, not a copy, so it must outlive the device; both instances below
	// pass string literals.
	FakeDevice(const char *serial, vr::ETrackedDeviceClass device_class) : serial_(serial), class_(device_class) {}

	const char *Serial() const { return serial_; }
	vr::ETrackedDeviceClass Class() const { return class_; }

	vr::EVRInitError Activate(uint32_t unObjectId) override
	{
		vr::CVRPropertyHelpers *props = vr::VRProperties();
		// All property writes go through the container handle mapped from the object id the host
		// assigned in this call.
		const vr::PropertyContainerHandle_t container = props->TrackedDeviceToPropertyContainer(unObjectId);
		props->SetStringProperty(container, vr::Prop_SerialNumber_String, serial_);
		props->SetBoolProperty(container, vr::Prop_WillDriftInYaw_Bool, true);
		props->SetFloatProperty(container, vr::Prop_UserIpdMeters_Float, 0.0634f);
		// The class enum is written as its integer value.
		props->SetInt32Property(container, vr::Prop_DeviceClass_Int32, class_);
		props->SetUint64Property(container, vr::Prop_CurrentUniverseId_Uint64, 12);
		if (class_ == vr::TrackedDeviceClass_Controller)
		{
			vr::IVRDriverInput *input = vr::VRDriverInput();
			if (input)
			{
				// Handles start at 0 so a failed create leaves a known value for the update calls
				// that follow.
				vr::VRInputComponentHandle_t click = 0, value = 0, haptic = 0;
				input->CreateBooleanComponent(container, "/input/trigger/click", &click);
				input->CreateScalarComponent(container, "/input/trigger/value", &value, vr::VRScalarType_Absolute, vr::VRScalarUnits_NormalizedOneSided);
				input->CreateHapticComponent(container, "/output/haptic", &haptic);
				// The trigger is reported pressed and fully pulled with a zero time offset, so it
				// is already down when activation returns.
				input->UpdateBooleanComponent(click, true, 0.0);
				input->UpdateScalarComponent(value, 1.0f, 0.0);
			}
		}
		Log("fake: activate %u\n", unObjectId);
		return vr::VRInitError_None;
	}
	void Deactivate() override { Log("fake: deactivate %s\n", serial_); }
	void EnterStandby() override {}
	void *GetComponent(const char *) override { return nullptr; }
	void DebugRequest(const char *, char *pchResponseBuffer, uint32_t unResponseBufferSize) override
	{
		// A zero-size buffer is left untouched; otherwise the response is an empty string.
		if (unResponseBufferSize)
			pchResponseBuffer[0] = '\0';
	}
	vr::DriverPose_t GetPose() override
	{
		// Zero-initialising first, then setting w to 1 on each quaternion, turns the all-zero
		// rotations into identity rotations. The result is a valid, connected pose at the origin.
		vr::DriverPose_t pose = {};
		pose.qRotation.w = 1.0;
		pose.qWorldFromDriverRotation.w = 1.0;
		pose.qDriverFromHeadRotation.w = 1.0;
		pose.result = vr::TrackingResult_Running_OK;
		pose.poseIsValid = true;
		pose.deviceIsConnected = true;
		return pose;
	}

private:
	const char *serial_;
	vr::ETrackedDeviceClass class_;
};

// Globals, so the device pointers handed to the host stay valid for as long as the library is
// loaded.
FakeDevice g_hmd("FAKE-HMD", vr::TrackedDeviceClass_HMD);
FakeDevice g_controller("FAKE-CTL", vr::TrackedDeviceClass_Controller);

class FakeProvider : public vr::IServerTrackedDeviceProvider
{
public:
	vr::EVRInitError Init(vr::IVRDriverContext *pDriverContext) override
	{
		// Must run before Log or VRServerDriverHost, since both read interfaces this macro stores.
		VR_INIT_SERVER_DRIVER_CONTEXT(pDriverContext);
		Log("fake: init\n");
		vr::IVRServerDriverHost *host = vr::VRServerDriverHost();
		host->TrackedDeviceAdded(g_hmd.Serial(), g_hmd.Class(), &g_hmd);
		host->TrackedDeviceAdded(g_controller.Serial(), g_controller.Class(), &g_controller);
		// Set before the thread starts so EventLoop's first check does not see false and exit at
		// once.
		running_ = true;
		events_ = std::thread([this] { EventLoop(); });
		return vr::VRInitError_None;
	}
	void Cleanup() override
	{
		// The thread is joined before the context is cleaned up because EventLoop keeps calling
		// the host interface. Log is called before cleanup while the log interface still exists.
		running_ = false;
		if (events_.joinable())
			events_.join();
		Log("fake: cleanup\n");
		VR_CLEANUP_SERVER_DRIVER_CONTEXT();
	}
	const char *const *GetInterfaceVersions() override { return vr::k_InterfaceVersions; }
	void RunFrame() override {}
	bool ShouldBlockStandbyMode() override { return false; }
	void EnterStandby() override {}
	void LeaveStandby() override {}

private:
	void EventLoop()
	{
		vr::IVRServerDriverHost *host = vr::VRServerDriverHost();
		// Each pass drains every queued event, then sleeps 2 ms, so Cleanup waits at most about
		// one sleep plus one drain.
		while (running_)
		{
			vr::VREvent_t event;
			// The struct size is passed so the host knows how many bytes it may write.
			while (host->PollNextEvent(&event, sizeof(event)))
			{
				if (event.eventType == vr::VREvent_Input_HapticVibration)
					Log("fake: haptic component=%" PRIu64 " duration=%f frequency=%f amplitude=%f\n", event.data.hapticVibration.componentHandle,
					    event.data.hapticVibration.fDurationSeconds, event.data.hapticVibration.fFrequency, event.data.hapticVibration.fAmplitude);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
	}

	// Atomic because Init and Cleanup write it on the host's thread while EventLoop reads it on
	// its own.
	std::atomic<bool> running_{false};
	std::thread events_;
};

FakeProvider g_provider;

}  // namespace

// Returns the provider only for an exact match on the provider interface version string. A null
// name or any other name reports an interface-not-found code, when a code pointer is given, and
// returns null.
HMD_DLL_EXPORT void *HmdDriverFactory(const char *pInterfaceName, int *pReturnCode)
{
	if (pInterfaceName && std::strcmp(pInterfaceName, vr::IServerTrackedDeviceProvider_Version) == 0)
		return static_cast<vr::IServerTrackedDeviceProvider *>(&g_provider);
	if (pReturnCode)
		*pReturnCode = vr::VRInitError_Init_InterfaceNotFound;
	return nullptr;
}
