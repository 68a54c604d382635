// The interfaces the host offers a driver. Each call is recorded; what each one answers is
// described in vrhost/host.h.
#include "host_state.h"

#include <vrhost/names.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

namespace vrhost {
namespace {

// Labels for the interface each call record is filed under. These are names for the log, not the
// version strings that IsOffered matches.
const char *const kContext = "IVRDriverContext";
const char *const kServerDriverHost = "IVRServerDriverHost";
const char *const kProperties = "IVRProperties";
const char *const kDriverInput = "IVRDriverInput";
const char *const kDriverLog = "IVRDriverLog";
const char *const kSettings = "IVRSettings";
const char *const kDriverManager = "IVRDriverManager";
const char *const kResources = "IVRResources";

std::string Bool(bool b) { return b ? "true" : "false"; }

// A null pointer shows as "<null>" and never as whatever "%p" prints for null, so the record reads
// the same on every platform.
std::string Pointer(const void *p)
{
	return p ? Format("%p", p) : std::string("<null>");
}

// Prints the 3x4 matrix row by row, with a space before every row but the first, giving "[[a b c
// d] [e f g h] [i j k l]]".
std::string Matrix(const vr::HmdMatrix34_t &m)
{
	std::string out = "[";
	for (int r = 0; r < 3; ++r)
		out += Format("%s[%f %f %f %f]", r ? " " : "", m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]);
	return out + "]";
}

// Prints the top-left corner and then the bottom-right corner, as x then y for each.
std::string Rect(const vr::HmdRect2_t &r)
{
	return Format("[%f %f %f %f]", r.vTopLeft.v[0], r.vTopLeft.v[1], r.vBottomRight.v[0], r.vBottomRight.v[1]);
}

// The quaternion is printed w first, so the order differs from the x, y, z of the vectors around
// it.
std::string Pose(const vr::DriverPose_t &p)
{
	return Format("result=%d valid=%s connected=%s pos=(%f,%f,%f) rot=(w %f,x %f,y %f,z %f) vel=(%f,%f,%f) angvel=(%f,%f,%f) offset=%f",
	              static_cast<int>(p.result), Bool(p.poseIsValid).c_str(), Bool(p.deviceIsConnected).c_str(),
	              p.vecPosition[0], p.vecPosition[1], p.vecPosition[2],
	              p.qRotation.w, p.qRotation.x, p.qRotation.y, p.qRotation.z,
	              p.vecVelocity[0], p.vecVelocity[1], p.vecVelocity[2],
	              p.vecAngularVelocity[0], p.vecAngularVelocity[1], p.vecAngularVelocity[2],
	              p.poseTimeOffset);
}

// Reads only the union member that matches the event type. Every other type falls through to the
// two reserved words, shown as 16-digit hex, so nothing is read through a member the event did not
// fill.
std::string EventData(uint32_t type, const vr::VREvent_Data_t &data)
{
	switch (type)
	{
		case vr::VREvent_IpdChanged:
			return Format("ipdMeters=%f", data.ipd.ipdMeters);
		case vr::VREvent_Input_HapticVibration:
			return Format("container=%" PRIu64 " component=%" PRIu64 " duration=%f frequency=%f amplitude=%f",
			              data.hapticVibration.containerHandle, data.hapticVibration.componentHandle,
			              data.hapticVibration.fDurationSeconds, data.hapticVibration.fFrequency, data.hapticVibration.fAmplitude);
		case vr::VREvent_PropertyChanged:
			return Format("container=%" PRIu64 " prop=%s", data.property.container, PropertyName(data.property.prop).c_str());
		default:
			break;
	}
	return Format("reserved=%016" PRIX64 " %016" PRIX64, data.reserved.reserved0, data.reserved.reserved1);
}

// The set of versions GetGenericInterface may answer. The context's own interface is not in the
// list, so asking for it yields null.
bool IsOffered(const char *version)
{
	static const char *const offered[] = {
		vr::IVRServerDriverHost_Version, vr::IVRSettings_Version, vr::IVRProperties_Version,
		vr::IVRDriverLog_Version, vr::IVRDriverManager_Version, vr::IVRResources_Version,
		vr::IVRDriverInput_Version,
	};
	for (const char *o : offered)
		if (std::strcmp(o, version) == 0)
			return true;
	return false;
}

// Error names handed back to the driver as C strings: made once per value and kept, so the
// returned pointer stays valid.
class StableNames
{
public:
	// Converts the enum to int as the map key and calls name_of only the first time a value is
	// seen. std::map nodes never move, so each c_str() pointer stays valid while the map lives,
	// and the mutex lets drivers call this from any thread.
	template <typename Enum, typename NameOf>
	const char *Get(Enum value, NameOf name_of)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		auto it = names_.find(static_cast<int>(value));
		if (it == names_.end())
			it = names_.emplace(static_cast<int>(value), name_of(value)).first;
		return it->second.c_str();
	}

private:
	std::mutex mutex_;
	// Keyed by the enum's int value; the stored strings are never replaced or erased.
	std::map<int, std::string> names_;
};

}  // namespace

// ---- IVRDriverContext ----------------------------------------------------------------------

void *DriverContextImpl::GetGenericInterface(const char *pchInterfaceVersion, vr::EVRInitError *peError)
{
	// The answer stays null unless the version is non-null, is in the offered list and is not
	// listed in options.omitted_interfaces. The null test must come first because IsOffered passes
	// the string to strcmp.
	void *answer = nullptr;
	if (pchInterfaceVersion && IsOffered(pchInterfaceVersion) && !state_.options.omitted_interfaces.count(pchInterfaceVersion))
	{
		const std::string v = pchInterfaceVersion;
		// Casting to the interface type before the conversion to void* yields that base
		// subobject's address. With several bases, this can differ from the implementation
		// object's own address.
		if (v == vr::IVRServerDriverHost_Version)
			answer = static_cast<vr::IVRServerDriverHost *>(&state_.server_driver_host);
		else if (v == vr::IVRSettings_Version)
			answer = static_cast<vr::IVRSettings *>(&state_.settings);
		else if (v == vr::IVRProperties_Version)
			answer = static_cast<vr::IVRProperties *>(&state_.properties);
		else if (v == vr::IVRDriverLog_Version)
			answer = static_cast<vr::IVRDriverLog *>(&state_.driver_log);
		else if (v == vr::IVRDriverManager_Version)
			answer = static_cast<vr::IVRDriverManager *>(&state_.driver_manager);
		else if (v == vr::IVRResources_Version)
			answer = static_cast<vr::IVRResources *>(&state_.resources);
		else if (v == vr::IVRDriverInput_Version)
			answer = static_cast<vr::IVRDriverInput *>(&state_.driver_input);
	}
	// The error code comes only from whether an interface was found: an unknown, omitted or null
	// version all give InterfaceNotFound.
	const vr::EVRInitError error = answer ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
	if (peError)
		*peError = error;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// A null version is kept in the request list as the text "<null>" so the request is still
		// counted.
		state_.interface_requests.push_back(pchInterfaceVersion ? pchInterfaceVersion : "<null>");
		state_.TrimLocked(state_.interface_requests);
		state_.RecordLocked(CallDirection::FromDriver, kContext, "GetGenericInterface",
		                    Format("version=%s error_ptr=%s", Quote(pchInterfaceVersion).c_str(), peError ? "set" : "null"),
		                    answer ? "interface" : "null, " + InitErrorName(error));
	}
	// Waiters are woken only after the lock scope has closed.
	state_.Notify();
	return answer;
}

vr::DriverHandle_t DriverContextImpl::GetDriverHandle()
{
	// Always answers options.driver_handle, the same value DriverManagerImpl::GetDriverHandle
	// gives for a matching name.
	state_.RecordInbound(kContext, "GetDriverHandle", "", std::to_string(state_.options.driver_handle));
	return state_.options.driver_handle;
}

// ---- IVRServerDriverHost -------------------------------------------------------------------

bool ServerDriverHostImpl::TrackedDeviceAdded(const char *pchDeviceSerialNumber, vr::ETrackedDeviceClass eDeviceClass, vr::ITrackedDeviceServerDriver *pDriver)
{
	// Built before locking because the same text goes into the call record and into the host log
	// on refusal.
	const std::string args = Format("serial=%s class=%s driver=%s", Quote(pchDeviceSerialNumber).c_str(),
	                                DeviceClassName(eDeviceClass).c_str(), Pointer(pDriver).c_str());
	std::string refusal;
	bool accepted = false;
	bool activate = false;
	uint32_t index = vr::k_unTrackedDeviceIndexInvalid;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// Checks run in this order and the first failure wins. The class must lie strictly between
		// Invalid and Max.
		if (!pchDeviceSerialNumber || !*pchDeviceSerialNumber)
			refusal = "no serial number";
		else if (!pDriver)
			refusal = "no driver object";
		else if (eDeviceClass <= vr::TrackedDeviceClass_Invalid || eDeviceClass >= vr::TrackedDeviceClass_Max)
			refusal = "invalid device class";

		if (refusal.empty())
		{
			// Serials are unique across the device map, so a repeat add is found by a linear
			// search over every device.
			for (auto &entry : state_.devices)
			{
				if (entry.second.serial == pchDeviceSerialNumber)
				{
					index = entry.first;
					break;
				}
			}
			// A repeat add with the same driver object succeeds and returns the existing index
			// without activating again. A repeat with a different object is refused. Either way
			// add_calls counts the attempt.
			if (index != vr::k_unTrackedDeviceIndexInvalid)
			{
				DeviceRecord &existing = state_.devices[index];
				++existing.add_calls;
				if (existing.driver == pDriver)
					accepted = true;
				else
					refusal = "serial already added with another driver object";
			}
			else
			{
				// An HMD takes index 0 (k_unTrackedDeviceIndex_Hmd) when that is free. Every other
				// device, and a second HMD, takes the lowest free index from 1. For example, with
				// devices at 0 and 1, a controller gets 2, and a second HMD would also get 2.
				if (eDeviceClass == vr::TrackedDeviceClass_HMD && !state_.devices.count(vr::k_unTrackedDeviceIndex_Hmd))
					index = vr::k_unTrackedDeviceIndex_Hmd;
				else
					for (uint32_t i = 1; i < vr::k_unMaxTrackedDeviceCount; ++i)
						if (!state_.devices.count(i))
						{
							index = i;
							break;
						}
				// Reached only when every index from 1 to k_unMaxTrackedDeviceCount-1 is in use.
				if (index == vr::k_unTrackedDeviceIndexInvalid)
				{
					refusal = "no free device index";
				}
				else
				{
					DeviceRecord record;
					record.index = index;
					record.serial = pchDeviceSerialNumber;
					record.device_class = eDeviceClass;
					record.driver = pDriver;
					record.container = Host::ContainerForIndex(index);
					record.add_calls = 1;
					state_.devices[index] = record;
					accepted = true;
					// Only a newly added device can be activated, and only while auto_activate is
					// on and activation has not been closed.
					activate = state_.options.auto_activate && !state_.activation_closed;
				}
			}
		}
		state_.RecordLocked(CallDirection::FromDriver, kServerDriverHost, "TrackedDeviceAdded", args,
		                    accepted ? Format("true index=%u", index) : "false (" + refusal + ")");
	}
	state_.Notify();
	// Activation is posted to the host thread after the lock is released. ActivateOnHostThread
	// therefore runs later and never inside the driver's TrackedDeviceAdded call. The index is
	// captured by value.
	if (activate)
		state_.Thread().Post([this, index] { state_.ActivateOnHostThread(index); });
	if (!refusal.empty() && !accepted)
		state_.HostLog("TrackedDeviceAdded refused: " + refusal + " (" + args + ")");
	return accepted;
}

void ServerDriverHostImpl::TrackedDevicePoseUpdated(uint32_t unWhichDevice, const vr::DriverPose_t &newPose, uint32_t unPoseStructSize)
{
	std::string result;
	bool kept = false;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// Poses for indices that were never added are recorded but not stored.
		auto it = state_.devices.find(unWhichDevice);
		if (it == state_.devices.end())
			result = "ignored: unknown device";
		else if (unPoseStructSize != sizeof(vr::DriverPose_t))
			result = "ignored: pose size is not " + std::to_string(sizeof(vr::DriverPose_t));
		else
		{
			// Only the latest pose is kept. GetRawTrackedDevicePoses reads it from here.
			it->second.last_pose = newPose;
			it->second.has_pose = true;
			++it->second.pose_updates;
			kept = true;
		}
		// The full pose text is recorded even when the pose was ignored.
		state_.RecordLocked(CallDirection::FromDriver, kServerDriverHost, "TrackedDevicePoseUpdated",
		                    Format("device=%u size=%u ", unWhichDevice, unPoseStructSize) + Pose(newPose), result);
	}
	state_.Notify();
	// The callback runs outside the lock and only for stored poses, so it may call back into the
	// host without deadlocking on state_.mutex.
	if (kept && state_.options.on_pose_update)
		state_.options.on_pose_update(unWhichDevice, newPose);
}

void ServerDriverHostImpl::VsyncEvent(double vsyncTimeOffsetSeconds)
{
	// Vsync offsets are recorded only; nothing in the host state changes.
	state_.RecordInbound(kServerDriverHost, "VsyncEvent", Format("offset=%f", vsyncTimeOffsetSeconds), "");
}

void ServerDriverHostImpl::VendorSpecificEvent(uint32_t unWhichDevice, vr::EVREventType eventType, const vr::VREvent_Data_t &eventData, double eventTimeOffset)
{
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// RecordLocked hands back the sequence number of this call's record. The stored event
		// keeps it so the event can be matched to its call record.
		const uint64_t sequence = state_.RecordLocked(CallDirection::FromDriver, kServerDriverHost, "VendorSpecificEvent",
		                                              Format("device=%u type=%s offset=%f ", unWhichDevice, EventTypeName(eventType).c_str(), eventTimeOffset) +
		                                                  EventData(eventType, eventData),
		                                              "");
		VendorEventRecord record;
		record.call_sequence = sequence;
		record.device = unWhichDevice;
		record.type = eventType;
		record.data = eventData;
		record.time_offset = eventTimeOffset;
		state_.vendor_events.push_back(record);
		state_.TrimLocked(state_.vendor_events);
	}
	state_.Notify();
}

bool ServerDriverHostImpl::IsExiting()
{
	bool exiting;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// Read under the lock, so the answer matches the value the record shows.
		exiting = state_.exiting;
		state_.RecordLocked(CallDirection::FromDriver, kServerDriverHost, "IsExiting", "", Bool(exiting));
	}
	state_.Notify();
	return exiting;
}

bool ServerDriverHostImpl::PollNextEvent(vr::VREvent_t *pEvent, uint32_t uncbVREvent)
{
	bool delivered = false;
	bool report_size = false;
	std::string result;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// The checks run in order: null event, wrong size, empty queue. In every failing case the
		// queue is left untouched.
		if (!pEvent)
			result = "false (null event)";
		else if (uncbVREvent != sizeof(vr::VREvent_t))
		{
			result = "false (size is not " + std::to_string(sizeof(vr::VREvent_t)) + ")";
			// insert().second is true only the first time a given bad size is seen, so the host
			// log gets one line per distinct size, not one per call.
			report_size = state_.reported_bad_event_sizes.insert(uncbVREvent).second;
		}
		else if (state_.event_queue.empty())
			result = "false";
		else
		{
			*pEvent = state_.event_queue.front();
			// The event is copied out before it is popped; delivered_events counts only events
			// handed over.
			state_.event_queue.pop_front();
			++state_.delivered_events;
			delivered = true;
			// A copy: outside Windows VREvent_t is packed at 4, so its data may lie off the
			// union's own 8-byte alignment, and no reference may be bound to it there.
			const vr::VREvent_Data_t data = pEvent->data;
			result = Format("true type=%s device=%u ", EventTypeName(pEvent->eventType).c_str(), pEvent->trackedDeviceIndex) +
			         EventData(pEvent->eventType, data);
		}
		state_.RecordLocked(CallDirection::FromDriver, kServerDriverHost, "PollNextEvent",
		                    Format("event=%s size=%u", pEvent ? "set" : "null", uncbVREvent), result);
	}
	state_.Notify();
	// Written outside the lock because HostLog is called after the scope that holds state_.mutex
	// has closed.
	if (report_size)
		state_.HostLog(Format("PollNextEvent called with size %u; events are %zu bytes, none delivered", uncbVREvent, sizeof(vr::VREvent_t)));
	return delivered;
}

void ServerDriverHostImpl::GetRawTrackedDevicePoses(float fPredictedSecondsFromNow, vr::TrackedDevicePose_t *pTrackedDevicePoseArray, uint32_t unTrackedDevicePoseArrayCount)
{
	// The lock is held for the whole fill so every pose comes from one consistent device map.
	std::lock_guard<std::mutex> lock(state_.mutex);
	if (pTrackedDevicePoseArray)
	{
		// The count is clamped to k_unMaxTrackedDeviceCount. Entries past that are left as the
		// caller had them; a null array just records the call.
		const uint32_t count = std::min(unTrackedDevicePoseArrayCount, vr::k_unMaxTrackedDeviceCount);
		for (uint32_t i = 0; i < count; ++i)
		{
			vr::TrackedDevicePose_t &out = pTrackedDevicePoseArray[i];
			// Each entry is reset first, so slots for unknown devices, or devices with no pose
			// yet, come back zeroed with TrackingResult_Uninitialized.
			out = vr::TrackedDevicePose_t();
			out.eTrackingResult = vr::TrackingResult_Uninitialized;
			// The array slot number is the device index; the prediction time is only recorded, and
			// the last stored pose is returned as is.
			auto it = state_.devices.find(i);
			if (it == state_.devices.end() || !it->second.has_pose)
				continue;
			const vr::DriverPose_t &p = it->second.last_pose;
			// Turns the rotation quaternion into a rotation matrix with the usual unit-quaternion
			// formula, which assumes the quaternion is normalised. For example, w=1, x=y=z=0 gives
			// the identity matrix.
			const double w = p.qRotation.w, x = p.qRotation.x, y = p.qRotation.y, z = p.qRotation.z;
			const double m[3][3] = {
				{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
				{2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
				{2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
			};
			for (int r = 0; r < 3; ++r)
			{
				for (int c = 0; c < 3; ++c)
					out.mDeviceToAbsoluteTracking.m[r][c] = static_cast<float>(m[r][c]);
				// The fourth column carries the position, giving a device-to-tracking transform.
				out.mDeviceToAbsoluteTracking.m[r][3] = static_cast<float>(p.vecPosition[r]);
				out.vVelocity.v[r] = static_cast<float>(p.vecVelocity[r]);
				out.vAngularVelocity.v[r] = static_cast<float>(p.vecAngularVelocity[r]);
			}
			out.eTrackingResult = p.result;
			out.bPoseIsValid = p.poseIsValid;
			out.bDeviceIsConnected = p.deviceIsConnected;
		}
	}
	state_.RecordLocked(CallDirection::FromDriver, kServerDriverHost, "GetRawTrackedDevicePoses",
	                    Format("predicted=%f array=%s count=%u", fPredictedSecondsFromNow, pTrackedDevicePoseArray ? "set" : "null", unTrackedDevicePoseArrayCount), "");
	// Notify with the lock held is fine: waiters re-check after it is released.
	state_.Notify();
}

void ServerDriverHostImpl::RequestRestart(const char *pchLocalizedReason, const char *pchExecutableToStart, const char *pchArguments, const char *pchWorkingDirectory)
{
	// An optional keeps a null argument distinct from an empty string in the stored request.
	auto opt = [](const char *s) { return s ? std::optional<std::string>(s) : std::nullopt; };
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		RestartRequestRecord record;
		record.reason = opt(pchLocalizedReason);
		record.executable = opt(pchExecutableToStart);
		record.arguments = opt(pchArguments);
		record.working_directory = opt(pchWorkingDirectory);
		state_.restart_requests.push_back(record);
		state_.TrimLocked(state_.restart_requests);
		state_.RecordLocked(CallDirection::FromDriver, kServerDriverHost, "RequestRestart",
		                    Format("reason=%s executable=%s arguments=%s directory=%s", Quote(pchLocalizedReason).c_str(),
		                           Quote(pchExecutableToStart).c_str(), Quote(pchArguments).c_str(), Quote(pchWorkingDirectory).c_str()),
		                    "");
	}
	state_.Notify();
}

uint32_t ServerDriverHostImpl::GetFrameTimings(vr::Compositor_FrameTiming *pTiming, uint32_t nFrames)
{
	// No timings are ever written; the call always reports 0 frames.
	state_.RecordInbound(kServerDriverHost, "GetFrameTimings", Format("timing=%s frames=%u", pTiming ? "set" : "null", nFrames), "0");
	return 0;
}

void ServerDriverHostImpl::SetDisplayEyeToHead(uint32_t unWhichDevice, const vr::HmdMatrix34_t &eyeToHeadLeft, const vr::HmdMatrix34_t &eyeToHeadRight)
{
	// Display geometry calls are recorded only and change no host state.
	state_.RecordInbound(kServerDriverHost, "SetDisplayEyeToHead",
	                     Format("device=%u left=", unWhichDevice) + Matrix(eyeToHeadLeft) + " right=" + Matrix(eyeToHeadRight), "");
}

void ServerDriverHostImpl::SetDisplayProjectionRaw(uint32_t unWhichDevice, const vr::HmdRect2_t &eyeLeft, const vr::HmdRect2_t &eyeRight)
{
	state_.RecordInbound(kServerDriverHost, "SetDisplayProjectionRaw",
	                     Format("device=%u left=", unWhichDevice) + Rect(eyeLeft) + " right=" + Rect(eyeRight), "");
}

void ServerDriverHostImpl::SetRecommendedRenderTargetSize(uint32_t unWhichDevice, uint32_t nWidth, uint32_t nHeight)
{
	state_.RecordInbound(kServerDriverHost, "SetRecommendedRenderTargetSize", Format("device=%u width=%u height=%u", unWhichDevice, nWidth, nHeight), "");
}

// ---- IVRProperties -------------------------------------------------------------------------

vr::ETrackedPropertyError PropertiesImpl::ReadPropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle, vr::PropertyRead_t *pBatch, uint32_t unBatchEntryCount)
{
	vr::ETrackedPropertyError result = vr::TrackedProp_Success;
	std::string entries;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// A null batch with a non-zero count fails without touching any entry. A null batch with
		// count 0 goes through the normal path and succeeds for a valid container.
		if (!pBatch && unBatchEntryCount)
			result = vr::TrackedProp_InvalidOperation;
		else
		{
			const bool valid = state_.IsContainerValidLocked(ulContainerHandle);
			// For an unknown container, the overall result is InvalidDevice, but each entry is
			// still reset and marked InvalidDevice.
			if (!valid)
				result = vr::TrackedProp_InvalidDevice;
			for (uint32_t i = 0; i < unBatchEntryCount; ++i)
			{
				vr::PropertyRead_t &entry = pBatch[i];
				// The tag and required size are cleared first, so any entry that fails reports no
				// tag and size 0.
				entry.unTag = vr::k_unInvalidPropertyTag;
				entry.unRequiredBufferSize = 0;
				if (!valid)
					entry.eError = vr::TrackedProp_InvalidDevice;
				else
				{
					// operator[] adds an empty store for a valid container the first time it is
					// read.
					const auto &store = state_.property_store[ulContainerHandle];
					auto it = store.find(entry.prop);
					if (it == store.end())
						entry.eError = vr::TrackedProp_ValueNotProvidedByDevice;
					else if (it->second.is_error)
						entry.eError = it->second.error;
					else
					{
						const PropertyValue &value = it->second;
						entry.unTag = value.tag;
						// The required size is set even when the buffer is too small, so the
						// driver can retry. For example, a 12-byte value read into an 8-byte
						// buffer gives BufferTooSmall, unRequiredBufferSize 12 and no bytes
						// copied.
						entry.unRequiredBufferSize = static_cast<uint32_t>(value.bytes.size());
						// A null buffer counts as too small even for a value with no bytes.
						if (!entry.pvBuffer || entry.unBufferSize < value.bytes.size())
							entry.eError = vr::TrackedProp_BufferTooSmall;
						else
						{
							if (!value.bytes.empty())
								std::memcpy(entry.pvBuffer, value.bytes.data(), value.bytes.size());
							entry.eError = vr::TrackedProp_Success;
						}
					}
				}
				entries += Format(" [%s -> %s]", PropertyName(entry.prop).c_str(), PropertyErrorName(entry.eError).c_str());
			}
		}
		// The overall result reports only a bad batch or container; failures of single entries
		// show only in their own eError.
		state_.RecordLocked(CallDirection::FromDriver, kProperties, "ReadPropertyBatch",
		                    Format("container=%" PRIu64 " count=%u", ulContainerHandle, unBatchEntryCount) + entries, PropertyErrorName(result));
	}
	state_.Notify();
	return result;
}

vr::ETrackedPropertyError PropertiesImpl::WritePropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle, vr::PropertyWrite_t *pBatch, uint32_t unBatchEntryCount)
{
	vr::ETrackedPropertyError result = vr::TrackedProp_Success;
	std::string entries;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// The lock is held until the closing RecordLocked, so no other record can take this
		// sequence number first.
		const uint64_t sequence = state_.next_sequence;  // the record made below
		if (!pBatch && unBatchEntryCount)
			result = vr::TrackedProp_InvalidOperation;
		else
		{
			const bool valid = state_.IsContainerValidLocked(ulContainerHandle);
			if (!valid)
				result = vr::TrackedProp_InvalidDevice;
			for (uint32_t i = 0; i < unBatchEntryCount; ++i)
			{
				vr::PropertyWrite_t &entry = pBatch[i];
				PropertyWriteRecord record;
				record.call_sequence = sequence;
				record.container = ulContainerHandle;
				record.write_type = entry.writeType;
				record.set_error = entry.eSetError;
				// The attempted value is captured before validation, so the write log shows
				// rejected writes with the value the driver sent.
				if (entry.writeType == vr::PropertyWrite_Set)
					record.value = MakePropertyValue(entry.prop, entry.unTag, entry.pvBuffer, entry.unBufferSize);
				else
				{
					record.value.prop = entry.prop;
					record.value.tag = entry.unTag;
				}

				vr::ETrackedPropertyError error = vr::TrackedProp_Success;
				// The checks run in order: container, property id, then the rules of the write
				// type.
				if (!valid)
					error = vr::TrackedProp_InvalidDevice;
				else if (entry.prop == vr::Prop_Invalid)
					error = vr::TrackedProp_UnknownProperty;
				else if (entry.writeType == vr::PropertyWrite_Set)
				{
					// Tags with a fixed width must come with exactly that many bytes. For example,
					// a float tag with unBufferSize 8 gives WrongDataType. Other tags, strings
					// included, have no fixed width.
					uint32_t fixed_size = 0;
					switch (entry.unTag)
					{
						case vr::k_unFloatPropertyTag: fixed_size = sizeof(float); break;
						case vr::k_unInt32PropertyTag: fixed_size = sizeof(int32_t); break;
						case vr::k_unUint64PropertyTag: fixed_size = sizeof(uint64_t); break;
						case vr::k_unBoolPropertyTag: fixed_size = sizeof(bool); break;
						case vr::k_unDoublePropertyTag: fixed_size = sizeof(double); break;
						default: break;
					}
					// A null buffer is rejected only when a size is given; a null buffer with size
					// 0 is stored.
					if (!entry.pvBuffer && entry.unBufferSize)
						error = vr::TrackedProp_InvalidOperation;
					else if (fixed_size && entry.unBufferSize != fixed_size)
						error = vr::TrackedProp_WrongDataType;
					else if (entry.unTag == vr::k_unStringPropertyTag && entry.unBufferSize > vr::k_unMaxPropertyStringSize)
						error = vr::TrackedProp_StringExceedsMaximumLength;
					else
						state_.property_store[ulContainerHandle][entry.prop] = record.value;
				}
				else if (entry.writeType == vr::PropertyWrite_Erase)
					state_.property_store[ulContainerHandle].erase(entry.prop);
				else if (entry.writeType == vr::PropertyWrite_SetError)
				{
					// The error marker replaces any stored value, and ReadPropertyBatch returns
					// its error for this property from then on.
					PropertyValue value;
					value.prop = entry.prop;
					value.is_error = true;
					value.error = entry.eSetError;
					value.text = PropertyErrorName(entry.eSetError);
					state_.property_store[ulContainerHandle][entry.prop] = value;
					record.value.text = value.text;
				}
				else
					error = vr::TrackedProp_InvalidOperation;

				entry.eError = error;
				record.result = error;
				// The summary reads record.value.text, so it must be built before the record is
				// moved into property_writes.
				entries += " [" + PropertyName(entry.prop) + " " + PropertyWriteTypeName(entry.writeType);
				if (entry.writeType == vr::PropertyWrite_Set)
					entries += " " + PropertyTagName(entry.unTag) + " " + record.value.text;
				else if (entry.writeType == vr::PropertyWrite_SetError)
					entries += " " + record.value.text;
				if (error != vr::TrackedProp_Success)
					entries += " -> " + PropertyErrorName(error);
				entries += "]";
				state_.property_writes.push_back(std::move(record));
				state_.TrimLocked(state_.property_writes);
			}
		}
		state_.RecordLocked(CallDirection::FromDriver, kProperties, "WritePropertyBatch",
		                    Format("container=%" PRIu64 " count=%u", ulContainerHandle, unBatchEntryCount) + entries, PropertyErrorName(result));
	}
	state_.Notify();
	return result;
}

const char *PropertiesImpl::GetPropErrorNameFromEnum(vr::ETrackedPropertyError error)
{
	// The cache is shared by every PropertiesImpl and lives until program exit, so the returned
	// pointer never dangles.
	static StableNames names;
	const char *text = names.Get(error, PropertyErrorName);
	state_.RecordInbound(kProperties, "GetPropErrorNameFromEnum", Format("error=%d", static_cast<int>(error)), Quote(text));
	return text;
}

vr::PropertyContainerHandle_t PropertiesImpl::TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t nDevice)
{
	vr::PropertyContainerHandle_t container = vr::k_ulInvalidPropertyContainer;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// Only added devices have a container; any other index gets k_ulInvalidPropertyContainer.
		if (state_.devices.count(nDevice))
			container = Host::ContainerForIndex(nDevice);
		state_.RecordLocked(CallDirection::FromDriver, kProperties, "TrackedDeviceToPropertyContainer", Format("device=%u", nDevice),
		                    std::to_string(container));
	}
	state_.Notify();
	return container;
}

// ---- IVRDriverInput ------------------------------------------------------------------------

vr::EVRInputError DriverInputImpl::Create(const char *method, InputComponentRecord component, const char *pchName, vr::VRInputComponentHandle_t *pHandle, const std::string &extra_args)
{
	vr::EVRInputError error = vr::VRInputError_None;
	std::string result;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// A null name or handle pointer fails before the container is checked, and *pHandle is
		// written only on success.
		if (!pchName || !pHandle)
			error = vr::VRInputError_InvalidParam;
		else if (!state_.IsContainerValidLocked(component.container))
			error = vr::VRInputError_InvalidDevice;
		else
		{
			component.name = pchName;
			// Handles come from a counter that only goes up, so a handle is never handed out
			// twice.
			component.handle = state_.next_input_handle++;
			*pHandle = component.handle;
			// The handle maps to the component's position in input_components, so that position
			// must stay fixed for as long as the handle is used.
			state_.input_by_handle[component.handle] = state_.input_components.size();
			state_.input_components.push_back(component);
		}
		result = InputErrorName(error);
		if (error == vr::VRInputError_None)
			result += Format(" handle=%" PRIu64, component.handle);
		// The component arrives by value, so the caller's record is not changed; a null handle
		// pointer is flagged in the record's arguments.
		state_.RecordLocked(CallDirection::FromDriver, kDriverInput, method,
		                    Format("container=%" PRIu64 " name=%s", component.container, Quote(pchName).c_str()) + extra_args +
		                        (pHandle ? "" : " handle_ptr=null"),
		                    result);
	}
	state_.Notify();
	return error;
}

vr::EVRInputError DriverInputImpl::Update(const char *method, vr::VRInputComponentHandle_t handle, InputKind kind, bool bool_value, float scalar_value, double time_offset, const std::string &value_text)
{
	vr::EVRInputError error = vr::VRInputError_None;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		InputUpdateRecord update;
		// Taken under the held lock, this matches the sequence of the RecordLocked call below.
		update.call_sequence = state_.next_sequence;
		update.handle = handle;
		update.kind = kind;
		update.bool_value = bool_value;
		update.scalar_value = scalar_value;
		update.time_offset = time_offset;
		auto it = state_.input_by_handle.find(handle);
		// For an unknown handle the name stays empty, and the record shows "<unknown>".
		if (it == state_.input_by_handle.end())
			error = vr::VRInputError_InvalidHandle;
		else
		{
			InputComponentRecord &component = state_.input_components[it->second];
			update.name = component.name;
			// A kind mismatch, such as a scalar update on a boolean handle, leaves the component
			// unchanged.
			if (component.kind != kind)
				error = vr::VRInputError_WrongType;
			else
			{
				// Counts only rising edges: updates of true, true, false, true give 2 presses.
				if (kind == InputKind::Boolean && bool_value && !component.bool_value)
					++component.presses;
				if (kind == InputKind::Scalar)
					component.max_magnitude = std::max(component.max_magnitude, std::fabs(scalar_value));
				// Both value fields are overwritten whatever the kind, so a boolean update sets
				// scalar_value to 0 and a scalar update sets bool_value to false.
				component.bool_value = bool_value;
				component.scalar_value = scalar_value;
				component.last_time_offset = time_offset;
				++component.update_count;
			}
		}
		update.result = error;
		state_.RecordLocked(CallDirection::FromDriver, kDriverInput, method,
		                    Format("handle=%" PRIu64 " name=%s value=%s offset=%f", handle, update.name.empty() ? "<unknown>" : Quote(update.name).c_str(),
		                           value_text.c_str(), time_offset),
		                    InputErrorName(error));
		// Failed updates are kept too. input_update_count counts every call, and only the list is
		// trimmed.
		state_.input_updates.push_back(std::move(update));
		state_.TrimLocked(state_.input_updates);
		++state_.input_update_count;
	}
	state_.Notify();
	return error;
}

vr::EVRInputError DriverInputImpl::CreateBooleanComponent(vr::PropertyContainerHandle_t ulContainer, const char *pchName, vr::VRInputComponentHandle_t *pHandle)
{
	InputComponentRecord component;
	component.container = ulContainer;
	component.kind = InputKind::Boolean;
	return Create("CreateBooleanComponent", component, pchName, pHandle, "");
}

vr::EVRInputError DriverInputImpl::UpdateBooleanComponent(vr::VRInputComponentHandle_t ulComponent, bool bNewValue, double fTimeOffset)
{
	return Update("UpdateBooleanComponent", ulComponent, InputKind::Boolean, bNewValue, 0.0f, fTimeOffset, Bool(bNewValue));
}

vr::EVRInputError DriverInputImpl::CreateScalarComponent(vr::PropertyContainerHandle_t ulContainer, const char *pchName, vr::VRInputComponentHandle_t *pHandle, vr::EVRScalarType eType, vr::EVRScalarUnits eUnits)
{
	InputComponentRecord component;
	component.container = ulContainer;
	component.kind = InputKind::Scalar;
	component.scalar_type = eType;
	component.scalar_units = eUnits;
	// The text is for the record only; an unknown enum value shows as "invalid" next to its raw
	// number.
	const char *type = eType == vr::VRScalarType_Absolute ? "absolute" : eType == vr::VRScalarType_Relative ? "relative" : "invalid";
	const char *units = eUnits == vr::VRScalarUnits_NormalizedOneSided ? "one-sided" : eUnits == vr::VRScalarUnits_NormalizedTwoSided ? "two-sided" : "invalid";
	return Create("CreateScalarComponent", component, pchName, pHandle,
	              Format(" type=%s(%d) units=%s(%d)", type, static_cast<int>(eType), units, static_cast<int>(eUnits)));
}

vr::EVRInputError DriverInputImpl::UpdateScalarComponent(vr::VRInputComponentHandle_t ulComponent, float fNewValue, double fTimeOffset)
{
	return Update("UpdateScalarComponent", ulComponent, InputKind::Scalar, false, fNewValue, fTimeOffset, Format("%f", fNewValue));
}

vr::EVRInputError DriverInputImpl::CreateHapticComponent(vr::PropertyContainerHandle_t ulContainer, const char *pchName, vr::VRInputComponentHandle_t *pHandle)
{
	InputComponentRecord component;
	component.container = ulContainer;
	component.kind = InputKind::Haptic;
	return Create("CreateHapticComponent", component, pchName, pHandle, "");
}

vr::EVRInputError DriverInputImpl::CreateSkeletonComponent(vr::PropertyContainerHandle_t ulContainer, const char *pchName, const char *pchSkeletonPath, const char *pchBasePosePath, vr::EVRSkeletalTrackingLevel eSkeletalTrackingLevel, const vr::VRBoneTransform_t *pGripLimitTransforms, uint32_t unGripLimitTransformCount, vr::VRInputComponentHandle_t *pHandle)
{
	InputComponentRecord component;
	component.container = ulContainer;
	component.kind = InputKind::Skeleton;
	component.skeleton_path = pchSkeletonPath ? pchSkeletonPath : "";
	component.base_pose_path = pchBasePosePath ? pchBasePosePath : "";
	component.tracking_level = eSkeletalTrackingLevel;
	// Grip limit transforms are neither copied nor read; only whether they were given and their
	// count go into the record.
	return Create("CreateSkeletonComponent", component, pchName, pHandle,
	              Format(" skeleton=%s base_pose=%s level=%d grip_limits=%s count=%u", Quote(pchSkeletonPath).c_str(), Quote(pchBasePosePath).c_str(),
	                     static_cast<int>(eSkeletalTrackingLevel), pGripLimitTransforms ? "set" : "null", unGripLimitTransformCount));
}

vr::EVRInputError DriverInputImpl::UpdateSkeletonComponent(vr::VRInputComponentHandle_t ulComponent, vr::EVRSkeletalMotionRange eMotionRange, const vr::VRBoneTransform_t *pTransforms, uint32_t unTransformCount)
{
	// Bone transforms are not stored. The update passes time offset 0.0, so last_time_offset of a
	// skeleton is always 0.
	return Update("UpdateSkeletonComponent", ulComponent, InputKind::Skeleton, false, 0.0f, 0.0,
	              Format("range=%d transforms=%s count=%u", static_cast<int>(eMotionRange), pTransforms ? "set" : "null", unTransformCount));
}

// ---- IVRDriverLog --------------------------------------------------------------------------

void DriverLogImpl::Log(const char *pchLogMessage)
{
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// A null text is recorded as a call but not kept as a log line or counted.
		if (pchLogMessage)
		{
			state_.log_lines.emplace_back(pchLogMessage);
			state_.TrimLocked(state_.log_lines);
			++state_.log_line_count;
		}
		state_.RecordLocked(CallDirection::FromDriver, kDriverLog, "Log", Quote(pchLogMessage), "");
	}
	state_.Notify();
	// Null text goes to the host log instead, and nothing reaches WriteLogLine.
	if (!pchLogMessage)
	{
		state_.HostLog("IVRDriverLog::Log called with a null text");
		return;
	}
	std::string line = pchLogMessage;
	// Only one trailing newline is removed: "a\n\n" is written as "a\n".
	if (!line.empty() && line.back() == '\n')
		line.pop_back();
	state_.WriteLogLine(line);
}

// ---- IVRSettings ---------------------------------------------------------------------------

namespace {

std::string SettingArgs(const char *section, const char *key)
{
	return "section=" + Quote(section) + " key=" + Quote(key);
}

// Strings come back unquoted here; Store quotes them itself for the record.
std::string SettingText(const SettingValue &v)
{
	switch (v.type)
	{
		case SettingValue::Type::Bool: return Bool(v.b);
		case SettingValue::Type::Int32: return std::to_string(v.i);
		case SettingValue::Type::Float: return Format("%f", v.f);
		case SettingValue::Type::String: return v.s;
	}
	// Reached only for a type value outside the four cases.
	return std::string();
}

}  // namespace

// Returns the stored value's text with no conversion. It takes no lock, so a caller must hold
// state.mutex while drivers may be writing.
std::optional<std::string> StoredSettingText(const HostState &state, const std::string &section, const std::string &key)
{
	auto s = state.settings_store.find(section);
	if (s == state.settings_store.end())
		return std::nullopt;
	auto k = s->second.find(key);
	if (k == s->second.end())
		return std::nullopt;
	return SettingText(k->second);
}

const char *SettingsImpl::GetSettingsErrorNameFromEnum(vr::EVRSettingsError eError)
{
	// A separate cache from the property error names, with the same lifetime guarantee.
	static StableNames names;
	const char *text = names.Get(eError, SettingsErrorName);
	state_.RecordInbound(kSettings, "GetSettingsErrorNameFromEnum", Format("error=%d", static_cast<int>(eError)), Quote(text));
	return text;
}

namespace {

void Store(HostState &state, const char *method, const char *section, const char *key, const SettingValue &value, vr::EVRSettingsError *peError)
{
	vr::EVRSettingsError error = vr::VRSettingsError_None;
	{
		std::lock_guard<std::mutex> lock(state.mutex);
		// A null section or key stores nothing. An existing key is overwritten whatever its
		// earlier type, so a later typed read converts from the new type.
		if (!section || !key)
			error = vr::VRSettingsError_WriteFailed;
		else
			state.settings_store[section][key] = value;
		state.RecordLocked(CallDirection::FromDriver, kSettings, method,
		                   SettingArgs(section, key) + " value=" + (value.type == SettingValue::Type::String ? Quote(value.s) : SettingText(value)),
		                   SettingsErrorName(error));
	}
	state.Notify();
	// The error is written after the lock is released and only if the driver passed a pointer.
	if (peError)
		*peError = error;
}

// Looks the setting up; converts between bool, int32 and float. Returns false when unset or
// not convertible.
bool Lookup(HostState &state, const char *section, const char *key, SettingValue::Type want, SettingValue &out, vr::EVRSettingsError &error)
{
	error = vr::VRSettingsError_None;
	// Called with state.mutex held by each getter. On these early failures the caller's fresh
	// SettingValue is left as it was.
	if (!section || !key)
	{
		error = vr::VRSettingsError_ReadFailed;
		return false;
	}
	auto s = state.settings_store.find(section);
	if (s == state.settings_store.end() || !s->second.count(key))
	{
		error = vr::VRSettingsError_UnsetSettingHasNoDefault;
		return false;
	}
	const SettingValue &v = s->second.at(key);
	out = SettingValue();
	out.type = want;
	// Strings never convert to or from numbers; a mismatch reports UnsetSettingHasNoDefault as if
	// the key were missing.
	if (want == SettingValue::Type::String || v.type == SettingValue::Type::String)
	{
		if (want != v.type)
		{
			error = vr::VRSettingsError_UnsetSettingHasNoDefault;
			return false;
		}
		out.s = v.s;
		return true;
	}
	// Every numeric type is widened to double first: bool becomes 1 or 0, and int32 and float are
	// taken as they are.
	double number = v.type == SettingValue::Type::Bool ? (v.b ? 1.0 : 0.0) : v.type == SettingValue::Type::Int32 ? v.i : v.f;
	out.b = number != 0.0;
	// NaN becomes 0; other values are clamped to the int32 range and then truncated toward zero.
	// For example, 3.9 gives 3, 3e10 gives 2147483647 and -0.5 gives 0, while GetBool turns 0.5
	// into true.
	out.i = static_cast<int32_t>(std::max(-2147483648.0, std::min(2147483647.0, std::isnan(number) ? 0.0 : number)));
	out.f = static_cast<float>(number);
	return true;
}

}  // namespace

void SettingsImpl::SetBool(const char *pchSection, const char *pchSettingsKey, bool bValue, vr::EVRSettingsError *peError)
{
	SettingValue v;
	v.type = SettingValue::Type::Bool;
	v.b = bValue;
	Store(state_, "SetBool", pchSection, pchSettingsKey, v, peError);
}

void SettingsImpl::SetInt32(const char *pchSection, const char *pchSettingsKey, int32_t nValue, vr::EVRSettingsError *peError)
{
	SettingValue v;
	v.type = SettingValue::Type::Int32;
	v.i = nValue;
	Store(state_, "SetInt32", pchSection, pchSettingsKey, v, peError);
}

void SettingsImpl::SetFloat(const char *pchSection, const char *pchSettingsKey, float flValue, vr::EVRSettingsError *peError)
{
	SettingValue v;
	v.type = SettingValue::Type::Float;
	v.f = flValue;
	Store(state_, "SetFloat", pchSection, pchSettingsKey, v, peError);
}

void SettingsImpl::SetString(const char *pchSection, const char *pchSettingsKey, const char *pchValue, vr::EVRSettingsError *peError)
{
	// A null value is refused here because Store cannot build a string from it; nothing is stored.
	if (!pchValue)
	{
		state_.RecordInbound(kSettings, "SetString", SettingArgs(pchSection, pchSettingsKey) + " value=<null>", SettingsErrorName(vr::VRSettingsError_WriteFailed));
		if (peError)
			*peError = vr::VRSettingsError_WriteFailed;
		return;
	}
	SettingValue v;
	v.type = SettingValue::Type::String;
	v.s = pchValue;
	Store(state_, "SetString", pchSection, pchSettingsKey, v, peError);
}

bool SettingsImpl::GetBool(const char *pchSection, const char *pchSettingsKey, vr::EVRSettingsError *peError)
{
	SettingValue v;
	vr::EVRSettingsError error;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// Lookup's return value is not used; the error code tells the driver whether the value is
		// real.
		Lookup(state_, pchSection, pchSettingsKey, SettingValue::Type::Bool, v, error);
		state_.RecordLocked(CallDirection::FromDriver, kSettings, "GetBool", SettingArgs(pchSection, pchSettingsKey), Bool(v.b) + " " + SettingsErrorName(error));
	}
	state_.Notify();
	if (peError)
		*peError = error;
	return v.b;
}

int32_t SettingsImpl::GetInt32(const char *pchSection, const char *pchSettingsKey, vr::EVRSettingsError *peError)
{
	SettingValue v;
	vr::EVRSettingsError error;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		Lookup(state_, pchSection, pchSettingsKey, SettingValue::Type::Int32, v, error);
		state_.RecordLocked(CallDirection::FromDriver, kSettings, "GetInt32", SettingArgs(pchSection, pchSettingsKey), std::to_string(v.i) + " " + SettingsErrorName(error));
	}
	state_.Notify();
	if (peError)
		*peError = error;
	return v.i;
}

float SettingsImpl::GetFloat(const char *pchSection, const char *pchSettingsKey, vr::EVRSettingsError *peError)
{
	SettingValue v;
	vr::EVRSettingsError error;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		Lookup(state_, pchSection, pchSettingsKey, SettingValue::Type::Float, v, error);
		state_.RecordLocked(CallDirection::FromDriver, kSettings, "GetFloat", SettingArgs(pchSection, pchSettingsKey), Format("%f ", v.f) + SettingsErrorName(error));
	}
	state_.Notify();
	if (peError)
		*peError = error;
	return v.f;
}

void SettingsImpl::GetString(const char *pchSection, const char *pchSettingsKey, char *pchValue, uint32_t unValueLen, vr::EVRSettingsError *peError)
{
	SettingValue v;
	vr::EVRSettingsError error;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		Lookup(state_, pchSection, pchSettingsKey, SettingValue::Type::String, v, error);
		// At most unValueLen-1 bytes are copied and the buffer is always terminated. Truncation is
		// silent: "abcdef" into a 4-byte buffer gives "abc" with no error. A failed lookup writes
		// "".
		if (pchValue && unValueLen)
		{
			const size_t n = std::min<size_t>(v.s.size(), unValueLen - 1);
			std::memcpy(pchValue, v.s.data(), n);
			pchValue[n] = '\0';
		}
		state_.RecordLocked(CallDirection::FromDriver, kSettings, "GetString",
		                    SettingArgs(pchSection, pchSettingsKey) + Format(" buffer=%s size=%u", pchValue ? "set" : "null", unValueLen),
		                    Quote(v.s) + " " + SettingsErrorName(error));
	}
	state_.Notify();
	if (peError)
		*peError = error;
}

void SettingsImpl::RemoveSection(const char *pchSection, vr::EVRSettingsError *peError)
{
	vr::EVRSettingsError error = vr::VRSettingsError_None;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		// Removing a section that does not exist is not an error.
		if (!pchSection)
			error = vr::VRSettingsError_WriteFailed;
		else
			state_.settings_store.erase(pchSection);
		state_.RecordLocked(CallDirection::FromDriver, kSettings, "RemoveSection", "section=" + Quote(pchSection), SettingsErrorName(error));
	}
	state_.Notify();
	if (peError)
		*peError = error;
}

void SettingsImpl::RemoveKeyInSection(const char *pchSection, const char *pchSettingsKey, vr::EVRSettingsError *peError)
{
	vr::EVRSettingsError error = vr::VRSettingsError_None;
	{
		std::lock_guard<std::mutex> lock(state_.mutex);
		if (!pchSection || !pchSettingsKey)
			error = vr::VRSettingsError_WriteFailed;
		else
		{
			// A missing section or key is not an error, and a section left with no keys stays in
			// the store.
			auto s = state_.settings_store.find(pchSection);
			if (s != state_.settings_store.end())
				s->second.erase(pchSettingsKey);
		}
		state_.RecordLocked(CallDirection::FromDriver, kSettings, "RemoveKeyInSection", SettingArgs(pchSection, pchSettingsKey), SettingsErrorName(error));
	}
	state_.Notify();
	if (peError)
		*peError = error;
}

// ---- IVRDriverManager ----------------------------------------------------------------------

uint32_t DriverManagerImpl::GetDriverCount() const
{
	// The host always reports one driver, with id 0.
	state_.RecordInbound(kDriverManager, "GetDriverCount", "", "1");
	return 1;
}

uint32_t DriverManagerImpl::GetDriverName(vr::DriverId_t nDriver, char *pchValue, uint32_t unBufferSize)
{
	uint32_t needed = 0;
	// Only id 0 has a name; other ids return 0 and leave the buffer untouched.
	if (nDriver == 0)
	{
		const std::string &name = state_.options.driver_name;
		// The size returned counts the terminator and does not depend on the buffer. For example,
		// the name "sim" returns 4, and a 2-byte buffer receives "s".
		needed = static_cast<uint32_t>(name.size() + 1);
		if (pchValue && unBufferSize)
		{
			const size_t n = std::min<size_t>(name.size(), unBufferSize - 1);
			std::memcpy(pchValue, name.data(), n);
			pchValue[n] = '\0';
		}
	}
	state_.RecordInbound(kDriverManager, "GetDriverName", Format("driver=%u buffer=%s size=%u", nDriver, pchValue ? "set" : "null", unBufferSize), std::to_string(needed));
	return needed;
}

vr::DriverHandle_t DriverManagerImpl::GetDriverHandle(const char *pchDriverName)
{
	// The name must match options.driver_name exactly; a null or different name gives
	// k_ulInvalidDriverHandle.
	const vr::DriverHandle_t handle = pchDriverName && state_.options.driver_name == pchDriverName ? state_.options.driver_handle : vr::k_ulInvalidDriverHandle;
	state_.RecordInbound(kDriverManager, "GetDriverHandle", "name=" + Quote(pchDriverName), std::to_string(handle));
	return handle;
}

bool DriverManagerImpl::IsEnabled(vr::DriverId_t nDriver) const
{
	state_.RecordInbound(kDriverManager, "IsEnabled", Format("driver=%u", nDriver), Bool(nDriver == 0));
	// Matches GetDriverCount: only id 0 is enabled.
	return nDriver == 0;
}

// ---- IVRResources --------------------------------------------------------------------------

uint32_t ResourcesImpl::LoadSharedResource(const char *pchResourceName, char *pchBuffer, uint32_t unBufferLen)
{
	// No resources are served. Any usable buffer gets an empty string, and the size returned is 0.
	if (pchBuffer && unBufferLen)
		pchBuffer[0] = '\0';
	state_.RecordInbound(kResources, "LoadSharedResource", Format("name=%s buffer=%s size=%u", Quote(pchResourceName).c_str(), pchBuffer ? "set" : "null", unBufferLen), "0");
	return 0;
}

uint32_t ResourcesImpl::GetResourceFullPath(const char *pchResourceName, const char *pchResourceTypeDirectory, char *pchPathBuffer, uint32_t unBufferLen)
{
	// Paths are never resolved; the buffer is emptied when usable, and the length returned is 0.
	if (pchPathBuffer && unBufferLen)
		pchPathBuffer[0] = '\0';
	state_.RecordInbound(kResources, "GetResourceFullPath",
	                     Format("name=%s directory=%s buffer=%s size=%u", Quote(pchResourceName).c_str(), Quote(pchResourceTypeDirectory).c_str(),
	                            pchPathBuffer ? "set" : "null", unBufferLen),
	                     "0");
	return 0;
}

}  // namespace vrhost
