// vrhost: a small in-process stand-in for SteamVR's server, for driver tests.
//
// A Host loads a driver library, calls its factory, hands the provider a driver context that
// offers the server's driver interfaces, and records every call made through them. Devices
// the driver announces are activated on a host-owned thread, as SteamVR activates them on
// one of its own.
//
// Thread safety: every interface the Host offers the driver may be called from any number of
// threads at once. The record accessors (Calls, LogLines, Devices, ...) return copies and may
// be called from any thread at any time. The lifecycle calls (Load, CreateProvider, Init,
// RunFrame, Cleanup, Unload) are made from one test thread, as SteamVR makes them from its
// main thread.
//
// Behaviour of the offered interfaces, kept plain on purpose:
//
// IVRDriverContext
//   GetGenericInterface(version, error): the Host's implementation for "IVRServerDriverHost_006",
//     "IVRSettings_003", "IVRProperties_001", "IVRDriverLog_001", "IVRDriverManager_001",
//     "IVRResources_001" and "IVRDriverInput_003" (error set to 0); null and error 105
//     (VRInitError_Init_InterfaceNotFound) for any other name, for a null name and for a
//     version listed in HostOptions::omitted_interfaces. Every request is recorded in order.
//   GetDriverHandle: HostOptions::driver_handle.
//
// IVRServerDriverHost_006
//   TrackedDeviceAdded: null or empty serial, null driver or a class outside 1..5: false.
//     A new serial gets an index: the first HMD gets 0, every other device the lowest free
//     index from 1 up (so an HMD added first, then two controllers, gives 0, 1, 2); none is
//     left after 63: false. The device's property container is index + 1. With
//     HostOptions::auto_activate the device's Activate(index) is then called on the host
//     thread, never inside TrackedDeviceAdded. A serial already known with the same driver
//     object returns true and changes nothing (the add is counted: DeviceRecord::add_calls);
//     with another driver object it returns false. After Cleanup, devices are recorded but
//     no longer activated. The next Init, as SteamVR's, starts a new session: the devices of
//     the last one (still listed until then) and their stored properties are forgotten, so
//     the driver adds its devices again, they get their indices afresh and are activated.
//   TrackedDevicePoseUpdated: the pose is kept as the device's last pose when the index is
//     known and the size is sizeof(DriverPose_t); otherwise only the call is recorded.
//   VendorSpecificEvent: recorded (VendorEvents); not echoed into the driver's event queue.
//   PollNextEvent(event, size): false when the queue is empty, the pointer is null or size is
//     not sizeof(VREvent_t) (the event then stays queued); otherwise copies the oldest pushed
//     event as it was pushed and returns true.
//   GetRawTrackedDevicePoses: fills min(count, 64) entries: a device with a last pose gets it
//     as a matrix (rotation and position in driver space, the world/driver transforms are
//     not applied) with its velocities, result and flags; every other entry is zero with
//     TrackingResult_Uninitialized.
//   RequestRestart: recorded (RestartRequests), null arguments kept as absent.
//   IsExiting: false until SetExiting(true). GetFrameTimings: 0. VsyncEvent,
//     SetDisplayEyeToHead, SetDisplayProjectionRaw, SetRecommendedRenderTargetSize: recorded.
//
// IVRDisplayComponent_002 (offered by the driver, called by the host: QueryDisplay,
//   EyeOutputViewport, ComputeDistortion): each call is recorded with its arguments and
//   results.
//
// IVRProperties_001
//   TrackedDeviceToPropertyContainer(index): index + 1 for an index a device holds, else
//     k_ulInvalidPropertyContainer (0).
//   WritePropertyBatch: a null batch with a count: TrackedProp_InvalidOperation. An unknown
//     container: every entry gets TrackedProp_InvalidDevice, which is also returned. Otherwise
//     each entry is applied on its own, its eError set, and Success returned:
//       Set: stores a copy of the bytes under the tag. Prop_Invalid: UnknownProperty; null
//         buffer with a size: InvalidOperation; a float, int32, bool, uint64 or double of the
//         wrong size: WrongDataType; a string longer than k_unMaxPropertyStringSize:
//         StringExceedsMaximumLength. Rejected entries leave the store unchanged.
//       Erase: removes the value. SetError: stores eSetError as the property's read error.
//       Any other write type: InvalidOperation.
//     Every entry, accepted or not, is recorded with its decoded value (PropertyWrites).
//   ReadPropertyBatch: per entry: unknown container InvalidDevice; never written
//     ValueNotProvidedByDevice; an error set with SetError gives that error; otherwise unTag
//     and unRequiredBufferSize are set and the bytes copied, or BufferTooSmall when the
//     buffer is null or short. Returns Success (InvalidDevice for an unknown container).
//   GetPropErrorNameFromEnum: the enumerator's name ("TrackedProp_Success", ...).
//
// IVRDriverInput_003
//   Create*Component: InvalidParam for a null name or handle pointer, InvalidDevice for an
//     unknown container; otherwise a new component with a unique handle (counting up from
//     1001, never 0) written to *pHandle and None returned. Names are not checked for
//     duplicates: a second component of the same name gets its own handle.
//   Update*Component: InvalidHandle for an unknown handle, WrongType for a component of
//     another kind; otherwise the value is kept as the component's current value (a press
//     or a new largest magnitude counted), the update recorded (InputUpdates) and None
//     returned.
//
// IVRDriverLog_001
//   Log(text): the text is recorded exactly as passed (LogLines) and written to the host's
//     log as one line (one trailing "\n" of the text is dropped, one is added). Null is
//     recorded as a call only. The log file is bounded by HostOptions::log_file_max_bytes.
//
// IVRSettings_003
//   An in-memory store, empty at start. Set* store the value; Get* return it, converting
//   between bool, int32 and float (a string reads only as a string); an unset key gives
//   0/false/"" and VRSettingsError_UnsetSettingHasNoDefault. A null section or key:
//   VRSettingsError_WriteFailed for Set, ReadFailed for Get. GetString cuts the value to the
//   buffer (terminator included).
//
// IVRDriverManager_001: one driver: GetDriverCount 1; GetDriverName(0) copies
//   HostOptions::driver_name and returns its size with terminator (0 for other ids);
//   GetDriverHandle(name) is driver_handle for that name, else 0; IsEnabled(0) true.
//
// IVRResources_001: knows no resource: both calls return 0 (and write "" into a buffer).

#pragma once

#include <openvr_driver.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vrhost {

// The signature of a driver library's factory.
using HmdDriverFactoryFn = void *(*)(const char *pInterfaceName, int *pReturnCode);

struct HostOptions
{
	// Interface versions GetGenericInterface answers with null and 105, as if the server
	// lacked them.
	std::set<std::string> omitted_interfaces;

	// Where the host's log goes (DriverLog lines and the host's own "vrhost: " lines): a
	// stream, a file (appended), both or neither.
	std::ostream *log_stream = nullptr;
	std::string log_file_path;
	// Prefix each host log line with the local time ("12:34:56.789 ").
	bool log_timestamps = false;

	// Activate devices on the host thread as soon as they are added. Without it, tests call
	// ActivateDevice themselves.
	bool auto_activate = true;
	// Cleanup first calls Deactivate on every active device (in index order, on the host
	// thread), as SteamVR does before it cleans a provider up.
	bool deactivate_on_cleanup = true;
	// Load with RTLD_NODELETE: Unload then leaves the code mapped. For drivers whose threads
	// outlive Cleanup (unmapping their code would crash them).
	bool keep_library_mapped = false;

	vr::DriverHandle_t driver_handle = 1;
	std::string driver_name = "vemozelt";

	// How many of each kind of record are kept: call records, log lines, input updates,
	// property writes, vendor events, restart requests and interface requests (the oldest are
	// dropped); 0 keeps all. Counters (CallCount, LogLineCount, a component's update_count and
	// presses, ...) always count everything. A host that runs for hours sets it.
	size_t max_history = 0;

	// The log file's largest size in bytes; 0: it grows without bound. A line that would take
	// it past this size first moves the file to its previous name (vrserver.log becomes
	// vrserver.previous.log, replacing an earlier one) and begins a new one, so at most about
	// twice this much of the log is on disk and the latest lines are always there.
	uint64_t log_file_max_bytes = 0;

	// Called with every pose the driver reports (TrackedDevicePoseUpdated of a known device
	// with the right size), on the driver's thread, after it has been recorded and with no
	// host lock held: for measurements that need the moment of each update.
	std::function<void(uint32_t device, const vr::DriverPose_t &pose)> on_pose_update;
};

enum class CallDirection
{
	FromDriver,  // the driver called one of the host's interfaces
	ToDriver,    // the host called the driver (factory, provider, device)
};

struct CallRecord
{
	uint64_t sequence = 0;  // 1, 2, 3, ... in recording order
	double seconds = 0;     // since the Host was created
	CallDirection direction = CallDirection::FromDriver;
	std::string interface_name;  // "IVRServerDriverHost", "ITrackedDeviceServerDriver", ...
	std::string method;          // "TrackedDeviceAdded", ...
	std::string args;            // e.g. serial="Vemo Zelt" class=TrackedDeviceClass_HMD(1) ...
	std::string result;          // the return value as text; empty for void
	uint32_t thread = 0;         // 1 for the first thread the host saw, 2 for the next, ...
	bool on_host_thread = false;
};

enum class DeviceState
{
	Added,           // announced, Activate not called (yet)
	Activating,      // Activate running
	Active,          // Activate returned VRInitError_None
	ActivateFailed,  // Activate returned an error
	Deactivated,
};

struct DeviceRecord
{
	uint32_t index = vr::k_unTrackedDeviceIndexInvalid;
	std::string serial;
	vr::ETrackedDeviceClass device_class = vr::TrackedDeviceClass_Invalid;
	vr::ITrackedDeviceServerDriver *driver = nullptr;
	vr::PropertyContainerHandle_t container = vr::k_ulInvalidPropertyContainer;
	DeviceState state = DeviceState::Added;
	vr::EVRInitError activate_result = vr::VRInitError_None;
	uint32_t add_calls = 0;  // TrackedDeviceAdded calls with this serial
	uint64_t pose_updates = 0;
	bool has_pose = false;
	vr::DriverPose_t last_pose = {};
};

// A property as stored: the bytes and the tag of its last Set, or the error of a SetError.
struct PropertyValue
{
	vr::ETrackedDeviceProperty prop = vr::Prop_Invalid;
	vr::PropertyTypeTag_t tag = vr::k_unInvalidPropertyTag;
	std::vector<uint8_t> bytes;
	bool is_error = false;
	vr::ETrackedPropertyError error = vr::TrackedProp_Success;
	std::string text;  // DecodePropertyValue of tag and bytes (or the error's name)

	// The typed value; empty when the tag or the size does not fit.
	std::optional<bool> AsBool() const;
	std::optional<float> AsFloat() const;
	std::optional<int32_t> AsInt32() const;
	std::optional<uint64_t> AsUint64() const;
	std::optional<double> AsDouble() const;
	std::optional<std::string> AsString() const;  // up to the first NUL
};

// One entry of a WritePropertyBatch, as the driver passed it and as the host answered it.
struct PropertyWriteRecord
{
	uint64_t call_sequence = 0;  // the CallRecord of the batch
	vr::PropertyContainerHandle_t container = vr::k_ulInvalidPropertyContainer;
	vr::EPropertyWriteType write_type = vr::PropertyWrite_Set;
	PropertyValue value;                                 // prop, tag, bytes and text as written
	vr::ETrackedPropertyError set_error = vr::TrackedProp_Success;  // eSetError of a SetError
	vr::ETrackedPropertyError result = vr::TrackedProp_Success;     // eError handed back
};

enum class InputKind
{
	Boolean,
	Scalar,
	Haptic,
	Skeleton,
};

struct InputComponentRecord
{
	vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
	vr::PropertyContainerHandle_t container = vr::k_ulInvalidPropertyContainer;
	std::string name;
	InputKind kind = InputKind::Boolean;
	vr::EVRScalarType scalar_type = vr::VRScalarType_Absolute;          // scalars
	vr::EVRScalarUnits scalar_units = vr::VRScalarUnits_NormalizedOneSided;
	std::string skeleton_path;                                           // skeletons
	std::string base_pose_path;
	vr::EVRSkeletalTrackingLevel tracking_level = vr::VRSkeletalTracking_Estimated;
	// Current value: from the last update, false / 0 before the first.
	bool bool_value = false;
	float scalar_value = 0.0f;
	double last_time_offset = 0.0;
	uint64_t update_count = 0;
	// Kept over every update, whatever max_history drops: a boolean's presses (updates that
	// turned it from false to true) and the largest magnitude a scalar was given.
	uint64_t presses = 0;
	float max_magnitude = 0.0f;
};

struct InputUpdateRecord
{
	uint64_t call_sequence = 0;
	vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
	std::string name;  // empty for an unknown handle
	InputKind kind = InputKind::Boolean;
	bool bool_value = false;
	float scalar_value = 0.0f;
	double time_offset = 0.0;
	vr::EVRInputError result = vr::VRInputError_None;
};

struct VendorEventRecord
{
	uint64_t call_sequence = 0;
	uint32_t device = vr::k_unTrackedDeviceIndexInvalid;
	vr::EVREventType type = vr::VREvent_None;
	vr::VREvent_Data_t data = {};
	double time_offset = 0.0;
};

// What a device's display component ("IVRDisplayComponent_002") answers when SteamVR sets
// the display up.
struct EyeViewport
{
	uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct EyeProjection
{
	float left = 0, right = 0, top = 0, bottom = 0;
};

struct DisplayRecord
{
	int32_t x = 0, y = 0;
	uint32_t width = 0, height = 0;
	bool on_desktop = true;
	bool real_display = false;
	uint32_t render_width = 0, render_height = 0;
	EyeViewport viewports[2];      // left eye, right eye
	EyeProjection projections[2];  // left eye, right eye
};

struct RestartRequestRecord
{
	std::optional<std::string> reason;
	std::optional<std::string> executable;
	std::optional<std::string> arguments;
	std::optional<std::string> working_directory;
};

class HostState;

class Host
{
public:
	explicit Host(HostOptions options = HostOptions());
	// Unloads (cleaning up an initialised provider first) and stops the host thread.
	~Host();
	Host(const Host &) = delete;
	Host &operator=(const Host &) = delete;

	// ---- Driver lifecycle --------------------------------------------------------------

	// dlopen (RTLD_NOW | RTLD_LOCAL) and dlsym("HmdDriverFactory"). False, with LastError()
	// and a host log line, when the library does not load or lacks the factory.
	bool Load(const std::string &library_path);
	bool IsLoaded() const;
	// dlsym on the loaded library; null when not loaded or not found.
	void *FindSymbol(const char *name) const;
	// Calls the factory exactly as given (a null return-code pointer included) and records
	// it. Null when no library is loaded.
	void *CallFactory(const char *interface_name, int *return_code);
	// CallFactory and keep the result as the provider for Init. Null (and LastError) when
	// the factory gives nothing.
	vr::IServerTrackedDeviceProvider *CreateProvider(const char *interface_name = vr::IServerTrackedDeviceProvider_Version, int *return_code = nullptr);
	vr::IServerTrackedDeviceProvider *Provider() const;
	// provider->Init(DriverContext()); VRInitError_Init_NotInitialized without a provider.
	// After a Cleanup it begins a new session with an empty device list (see above).
	vr::EVRInitError Init();
	bool IsInitialized() const;  // Init returned None and Cleanup has not run
	// The provider's GetInterfaceVersions, copied; empty without a provider or for null.
	std::vector<std::string> InterfaceVersions();
	void RunFrame();
	// Waits for pending activations, deactivates active devices (see HostOptions), then
	// calls the provider's Cleanup. Does nothing unless initialised.
	void Cleanup();
	// Cleanup if still initialised, then dlclose. Safe to call more than once.
	void Unload();
	std::string LastError() const;

	// ---- The interfaces offered ---------------------------------------------------------

	vr::IVRDriverContext *DriverContext();
	// The implementations themselves, whatever omitted_interfaces says, for tests that act
	// as a driver would. Calls through them are recorded like the driver's.
	vr::IVRServerDriverHost *ServerDriverHost();
	vr::IVRProperties *Properties();
	vr::IVRDriverInput *DriverInput();
	vr::IVRDriverLog *DriverLog();
	vr::IVRSettings *Settings();
	vr::IVRDriverManager *DriverManager();
	vr::IVRResources *Resources();

	// ---- Devices ----------------------------------------------------------------------

	std::vector<DeviceRecord> Devices() const;  // in index order
	std::optional<DeviceRecord> Device(uint32_t index) const;
	std::optional<DeviceRecord> DeviceBySerial(const std::string &serial) const;
	size_t ActiveDeviceCount() const;
	// Calls the device's Activate on the host thread and waits for it; false for an unknown
	// index or a device that is not in state Added.
	bool ActivateDevice(uint32_t index);
	// Calls the device's GetComponent(name) on the caller's thread and records it; null for
	// an unknown index.
	void *GetComponent(uint32_t index, const char *component_name_and_version);
	// Waits until every job queued on the host thread (activations) has run.
	void WaitForHostThreadIdle();

	// ---- Display ----------------------------------------------------------------------

	// Asks the device for its display component (GetComponent "IVRDisplayComponent_002") and
	// queries it as SteamVR does when it sets the display up: window bounds, desktop and real
	// display, recommended render-target size, both eyes' viewports and raw projections.
	// Every call is recorded (interface "IVRDisplayComponent"). Empty when the device is
	// unknown or has no display component.
	std::optional<DisplayRecord> QueryDisplay(uint32_t index);
	// One viewport, for any eye value (SteamVR passes 0 and 1).
	std::optional<EyeViewport> EyeOutputViewport(uint32_t index, vr::EVREye eye);
	// One point of the distortion mesh SteamVR builds from ComputeDistortion.
	std::optional<vr::DistortionCoordinates_t> ComputeDistortion(uint32_t index, vr::EVREye eye, float u, float v);

	// ---- Properties -------------------------------------------------------------------

	static vr::PropertyContainerHandle_t ContainerForIndex(uint32_t index) { return static_cast<vr::PropertyContainerHandle_t>(index) + 1; }
	std::vector<PropertyWriteRecord> PropertyWrites() const;
	std::vector<PropertyWriteRecord> PropertyWrites(vr::PropertyContainerHandle_t container) const;
	std::map<vr::ETrackedDeviceProperty, PropertyValue> StoredProperties(vr::PropertyContainerHandle_t container) const;
	std::optional<PropertyValue> StoredProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop) const;

	// ---- Input ------------------------------------------------------------------------

	std::vector<InputComponentRecord> InputComponents() const;  // in creation order
	// The latest component of that name on that container.
	std::optional<InputComponentRecord> InputComponent(vr::PropertyContainerHandle_t container, const std::string &name) const;
	std::optional<InputComponentRecord> InputComponentByHandle(vr::VRInputComponentHandle_t handle) const;
	std::vector<InputUpdateRecord> InputUpdates() const;
	uint64_t InputUpdateCount() const;

	// ---- Events -----------------------------------------------------------------------

	// Queues an event for PollNextEvent, delivered as given.
	void PushEvent(const vr::VREvent_t &event);
	// Queues a VREvent_Input_HapticVibration for the device.
	void PushHapticEvent(uint32_t device_index, vr::PropertyContainerHandle_t container, vr::VRInputComponentHandle_t component, float duration_seconds, float frequency, float amplitude);
	size_t PendingEventCount() const;
	uint64_t DeliveredEventCount() const;
	std::vector<VendorEventRecord> VendorEvents() const;
	std::vector<RestartRequestRecord> RestartRequests() const;
	void SetExiting(bool exiting);

	// ---- Settings store -----------------------------------------------------------------

	// The stored setting as text ("true", "12", "0.500000", or the string), if set.
	std::optional<std::string> SettingText(const std::string &section, const std::string &key) const;

	// ---- Driver log ---------------------------------------------------------------------

	std::vector<std::string> LogLines() const;  // exact texts, oldest first
	uint64_t LogLineCount() const;               // every Log call with a text
	// True as soon as a recorded line (earlier ones included) contains the text / matches;
	// false after the timeout.
	bool WaitForLog(const std::string &substring, std::chrono::milliseconds timeout) const;
	bool WaitForLog(const std::function<bool(const std::string &)> &matches, std::chrono::milliseconds timeout) const;

	// ---- Calls --------------------------------------------------------------------------

	std::vector<CallRecord> Calls() const;
	std::vector<CallRecord> Calls(const std::string &interface_name, const std::string &method) const;
	uint64_t CallCount(const std::string &interface_name, const std::string &method) const;
	// Every GetGenericInterface request in order ("<null>" for a null name).
	std::vector<std::string> InterfaceRequests() const;
	bool WaitForCall(const std::string &interface_name, const std::string &method, uint64_t count, std::chrono::milliseconds timeout) const;
	// Re-evaluates the condition (without any host lock held, so it may use every accessor)
	// whenever something is recorded, until it holds or the timeout passes.
	bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout) const;

	// Writes one "vrhost: " line to the host's log.
	void HostLog(const std::string &message);

private:
	std::unique_ptr<HostState> state_;
};

}  // namespace vrhost
