// Internal state of a Host and the implementations of the interfaces it offers.
#pragma once

#include <vrhost/host.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vrhost {

class HostState;

// The host's own thread: runs queued jobs (device activation and deactivation) one after
// another, as SteamVR's server does on a thread of its own.
class HostThread
{
public:
	HostThread();
	~HostThread();  // runs what is queued, then joins
	void Post(std::function<void()> job);
	// Waits until the queue is empty and no job runs. Returns at once on the host thread.
	void WaitIdle();
	bool IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
	std::thread::id Id() const { return thread_.get_id(); }

private:
	void Run();

	std::mutex mutex_;
	std::condition_variable wake_;
	std::condition_variable idle_;
	std::deque<std::function<void()>> jobs_;
	bool busy_ = false;
	bool stop_ = false;
	std::thread thread_;
};

class DriverContextImpl final : public vr::IVRDriverContext
{
public:
	explicit DriverContextImpl(HostState &state) : state_(state) {}
	void *GetGenericInterface(const char *pchInterfaceVersion, vr::EVRInitError *peError) override;
	vr::DriverHandle_t GetDriverHandle() override;

private:
	HostState &state_;
};

class ServerDriverHostImpl final : public vr::IVRServerDriverHost
{
public:
	explicit ServerDriverHostImpl(HostState &state) : state_(state) {}
	bool TrackedDeviceAdded(const char *pchDeviceSerialNumber, vr::ETrackedDeviceClass eDeviceClass, vr::ITrackedDeviceServerDriver *pDriver) override;
	void TrackedDevicePoseUpdated(uint32_t unWhichDevice, const vr::DriverPose_t &newPose, uint32_t unPoseStructSize) override;
	void VsyncEvent(double vsyncTimeOffsetSeconds) override;
	void VendorSpecificEvent(uint32_t unWhichDevice, vr::EVREventType eventType, const vr::VREvent_Data_t &eventData, double eventTimeOffset) override;
	bool IsExiting() override;
	bool PollNextEvent(vr::VREvent_t *pEvent, uint32_t uncbVREvent) override;
	void GetRawTrackedDevicePoses(float fPredictedSecondsFromNow, vr::TrackedDevicePose_t *pTrackedDevicePoseArray, uint32_t unTrackedDevicePoseArrayCount) override;
	void RequestRestart(const char *pchLocalizedReason, const char *pchExecutableToStart, const char *pchArguments, const char *pchWorkingDirectory) override;
	uint32_t GetFrameTimings(vr::Compositor_FrameTiming *pTiming, uint32_t nFrames) override;
	void SetDisplayEyeToHead(uint32_t unWhichDevice, const vr::HmdMatrix34_t &eyeToHeadLeft, const vr::HmdMatrix34_t &eyeToHeadRight) override;
	void SetDisplayProjectionRaw(uint32_t unWhichDevice, const vr::HmdRect2_t &eyeLeft, const vr::HmdRect2_t &eyeRight) override;
	void SetRecommendedRenderTargetSize(uint32_t unWhichDevice, uint32_t nWidth, uint32_t nHeight) override;

private:
	HostState &state_;
};

class PropertiesImpl final : public vr::IVRProperties
{
public:
	explicit PropertiesImpl(HostState &state) : state_(state) {}
	vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle, vr::PropertyRead_t *pBatch, uint32_t unBatchEntryCount) override;
	vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle, vr::PropertyWrite_t *pBatch, uint32_t unBatchEntryCount) override;
	const char *GetPropErrorNameFromEnum(vr::ETrackedPropertyError error) override;
	vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t nDevice) override;

private:
	HostState &state_;
};

class DriverInputImpl final : public vr::IVRDriverInput
{
public:
	explicit DriverInputImpl(HostState &state) : state_(state) {}
	vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t ulContainer, const char *pchName, vr::VRInputComponentHandle_t *pHandle) override;
	vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t ulComponent, bool bNewValue, double fTimeOffset) override;
	vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t ulContainer, const char *pchName, vr::VRInputComponentHandle_t *pHandle, vr::EVRScalarType eType, vr::EVRScalarUnits eUnits) override;
	vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t ulComponent, float fNewValue, double fTimeOffset) override;
	vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t ulContainer, const char *pchName, vr::VRInputComponentHandle_t *pHandle) override;
	vr::EVRInputError CreateSkeletonComponent(vr::PropertyContainerHandle_t ulContainer, const char *pchName, const char *pchSkeletonPath, const char *pchBasePosePath, vr::EVRSkeletalTrackingLevel eSkeletalTrackingLevel, const vr::VRBoneTransform_t *pGripLimitTransforms, uint32_t unGripLimitTransformCount, vr::VRInputComponentHandle_t *pHandle) override;
	vr::EVRInputError UpdateSkeletonComponent(vr::VRInputComponentHandle_t ulComponent, vr::EVRSkeletalMotionRange eMotionRange, const vr::VRBoneTransform_t *pTransforms, uint32_t unTransformCount) override;

private:
	vr::EVRInputError Create(const char *method, InputComponentRecord component, const char *pchName, vr::VRInputComponentHandle_t *pHandle, const std::string &extra_args);
	vr::EVRInputError Update(const char *method, vr::VRInputComponentHandle_t handle, InputKind kind, bool bool_value, float scalar_value, double time_offset, const std::string &value_text);

	HostState &state_;
};

class DriverLogImpl final : public vr::IVRDriverLog
{
public:
	explicit DriverLogImpl(HostState &state) : state_(state) {}
	void Log(const char *pchLogMessage) override;

private:
	HostState &state_;
};

class SettingsImpl final : public vr::IVRSettings
{
public:
	explicit SettingsImpl(HostState &state) : state_(state) {}
	const char *GetSettingsErrorNameFromEnum(vr::EVRSettingsError eError) override;
	void SetBool(const char *pchSection, const char *pchSettingsKey, bool bValue, vr::EVRSettingsError *peError) override;
	void SetInt32(const char *pchSection, const char *pchSettingsKey, int32_t nValue, vr::EVRSettingsError *peError) override;
	void SetFloat(const char *pchSection, const char *pchSettingsKey, float flValue, vr::EVRSettingsError *peError) override;
	void SetString(const char *pchSection, const char *pchSettingsKey, const char *pchValue, vr::EVRSettingsError *peError) override;
	bool GetBool(const char *pchSection, const char *pchSettingsKey, vr::EVRSettingsError *peError) override;
	int32_t GetInt32(const char *pchSection, const char *pchSettingsKey, vr::EVRSettingsError *peError) override;
	float GetFloat(const char *pchSection, const char *pchSettingsKey, vr::EVRSettingsError *peError) override;
	void GetString(const char *pchSection, const char *pchSettingsKey, char *pchValue, uint32_t unValueLen, vr::EVRSettingsError *peError) override;
	void RemoveSection(const char *pchSection, vr::EVRSettingsError *peError) override;
	void RemoveKeyInSection(const char *pchSection, const char *pchSettingsKey, vr::EVRSettingsError *peError) override;

private:
	HostState &state_;
};

class DriverManagerImpl final : public vr::IVRDriverManager
{
public:
	explicit DriverManagerImpl(HostState &state) : state_(state) {}
	uint32_t GetDriverCount() const override;
	uint32_t GetDriverName(vr::DriverId_t nDriver, char *pchValue, uint32_t unBufferSize) override;
	vr::DriverHandle_t GetDriverHandle(const char *pchDriverName) override;
	bool IsEnabled(vr::DriverId_t nDriver) const override;

private:
	HostState &state_;
};

class ResourcesImpl final : public vr::IVRResources
{
public:
	explicit ResourcesImpl(HostState &state) : state_(state) {}
	uint32_t LoadSharedResource(const char *pchResourceName, char *pchBuffer, uint32_t unBufferLen) override;
	uint32_t GetResourceFullPath(const char *pchResourceName, const char *pchResourceTypeDirectory, char *pchPathBuffer, uint32_t unBufferLen) override;

private:
	HostState &state_;
};

// A stored setting.
struct SettingValue
{
	enum class Type
	{
		Bool,
		Int32,
		Float,
		String
	} type = Type::Bool;
	bool b = false;
	int32_t i = 0;
	float f = 0.0f;
	std::string s;
};

// Everything a Host knows, behind one mutex. Methods ending in Locked expect `mutex` held.
class HostState
{
public:
	explicit HostState(HostOptions options);
	~HostState();

	const HostOptions options;
	const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

	// The driver's library and provider (touched by the lifecycle thread only).
	void *library = nullptr;
	HmdDriverFactoryFn factory = nullptr;
	vr::IServerTrackedDeviceProvider *provider = nullptr;
	bool initialized = false;
	std::string last_error;

	DriverContextImpl context{*this};
	ServerDriverHostImpl server_driver_host{*this};
	PropertiesImpl properties{*this};
	DriverInputImpl driver_input{*this};
	DriverLogImpl driver_log{*this};
	SettingsImpl settings{*this};
	DriverManagerImpl driver_manager{*this};
	ResourcesImpl resources{*this};

	mutable std::mutex mutex;
	mutable std::condition_variable changed;
	uint64_t generation = 0;  // counts every change, for waiters

	// Calls.
	std::deque<CallRecord> calls;
	uint64_t next_sequence = 1;
	std::map<std::string, uint64_t> call_counts;  // "Interface::Method"
	std::unordered_map<std::thread::id, uint32_t> thread_numbers;
	std::deque<std::string> interface_requests;

	// Devices, by index.
	std::map<uint32_t, DeviceRecord> devices;
	bool activation_closed = false;  // set by Cleanup

	// Properties, by container and id.
	std::map<vr::PropertyContainerHandle_t, std::map<vr::ETrackedDeviceProperty, PropertyValue>> property_store;
	std::deque<PropertyWriteRecord> property_writes;

	// Input.
	std::vector<InputComponentRecord> input_components;  // creation order
	std::map<vr::VRInputComponentHandle_t, size_t> input_by_handle;
	vr::VRInputComponentHandle_t next_input_handle = 1001;
	std::deque<InputUpdateRecord> input_updates;
	uint64_t input_update_count = 0;

	// Events.
	std::deque<vr::VREvent_t> event_queue;
	uint64_t delivered_events = 0;
	std::deque<VendorEventRecord> vendor_events;
	std::deque<RestartRequestRecord> restart_requests;
	bool exiting = false;
	std::set<uint32_t> reported_bad_event_sizes;

	// Settings.
	std::map<std::string, std::map<std::string, SettingValue>> settings_store;

	// Driver log.
	std::deque<std::string> log_lines;
	uint64_t log_line_count = 0;

	// Appends a call record and returns its sequence number.
	uint64_t RecordLocked(CallDirection direction, const std::string &interface_name, const std::string &method, std::string args, std::string result);
	// Fills in the result of a record made before an outbound call returned.
	void SetResultLocked(uint64_t sequence, std::string result);
	// Marks a change for waiters (call after releasing the lock, or with it held).
	void NotifyLocked() { ++generation; }
	void Notify() { changed.notify_all(); }

	bool IsContainerValidLocked(vr::PropertyContainerHandle_t container) const;
	template <typename T>
	void TrimLocked(std::deque<T> &items)
	{
		if (options.max_history)
			while (items.size() > options.max_history)
				items.pop_front();
	}

	// Recording helper for the offered interfaces: records one inbound call under the lock.
	uint64_t RecordInbound(const std::string &interface_name, const std::string &method, std::string args, std::string result);
	// Same for an outbound call; the result is filled in later with CompleteOutbound.
	uint64_t BeginOutbound(const std::string &interface_name, const std::string &method, std::string args);
	void CompleteOutbound(uint64_t sequence, std::string result);

	// The host's log sink (a stream and/or a file), with its own lock.
	void WriteLogLine(const std::string &line);
	void HostLog(const std::string &message) { WriteLogLine("vrhost: " + message); }

	// The start of a session after a Cleanup: the devices of the last one and their stored
	// properties are forgotten, so that the driver adds them again and each is activated
	// afresh. What was recorded (calls, writes, log lines) stays.
	void StartNewSessionLocked();

	// Device activation, run on the host thread.
	void ActivateOnHostThread(uint32_t index);
	void DeactivateOnHostThread(uint32_t index);

	HostThread &Thread() { return *thread_; }

private:
	// Moves a full log file to its previous name and begins a new one (log_mutex_ held);
	// returns the new file's first words, where the earlier lines went.
	std::string RotateLogLocked();

	std::mutex log_mutex_;
	std::ofstream log_file_;
	uint64_t log_file_bytes_ = 0;  // in the file now, as far as this host wrote or found it
	std::unique_ptr<HostThread> thread_;
};

// The stored setting as text, if set. Expects state.mutex held.
std::optional<std::string> StoredSettingText(const HostState &state, const std::string &section, const std::string &key);

// Builds a PropertyValue from raw bytes (text included).
PropertyValue MakePropertyValue(vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag, const void *data, uint32_t size);

// Printf-style formatting into a std::string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vrhost
