// Sizes and offsets of the structures that cross the driver boundary by value or by size,
// for a 64-bit build of each platform. Every structure has its natural layout on Windows and
// Linux alike, except VREvent_t, which SteamVR outside Windows keeps packed at 4 bytes (60
// bytes, its data at 12). The build checks the Linux layout; the Windows compile check
// (scripts/windows-check) compiles this file for Windows.
#include <openvr_driver.h>

#include <cstddef>

namespace {

using namespace vr;

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif
// The value expected on Windows, or the one expected elsewhere.
constexpr size_t On(size_t windows, size_t packed) { return kWindows ? windows : packed; }

static_assert(sizeof(void*) == 8, "the layouts below are those of a 64-bit build");

static_assert(sizeof(HmdMatrix34_t) == 48, "HmdMatrix34_t");
static_assert(sizeof(HmdQuaternion_t) == 32, "HmdQuaternion_t");
static_assert(sizeof(HmdVector3d_t) == 24, "HmdVector3d_t");
static_assert(sizeof(HmdRect2_t) == 16, "HmdRect2_t");
static_assert(sizeof(DistortionCoordinates_t) == 24, "DistortionCoordinates_t");
static_assert(offsetof(DistortionCoordinates_t, rfGreen) == 8, "DistortionCoordinates_t::rfGreen");
static_assert(offsetof(DistortionCoordinates_t, rfBlue) == 16, "DistortionCoordinates_t::rfBlue");
static_assert(sizeof(VRBoneTransform_t) == 32, "VRBoneTransform_t");

static_assert(sizeof(DriverPose_t) == 280, "DriverPose_t");
static_assert(offsetof(DriverPose_t, poseTimeOffset) == 0, "poseTimeOffset");
static_assert(offsetof(DriverPose_t, qWorldFromDriverRotation) == 8, "qWorldFromDriverRotation");
static_assert(offsetof(DriverPose_t, vecWorldFromDriverTranslation) == 40, "vecWorldFromDriverTranslation");
static_assert(offsetof(DriverPose_t, qDriverFromHeadRotation) == 64, "qDriverFromHeadRotation");
static_assert(offsetof(DriverPose_t, vecDriverFromHeadTranslation) == 96, "vecDriverFromHeadTranslation");
static_assert(offsetof(DriverPose_t, vecPosition) == 120, "vecPosition");
static_assert(offsetof(DriverPose_t, vecVelocity) == 144, "vecVelocity");
static_assert(offsetof(DriverPose_t, vecAcceleration) == 168, "vecAcceleration");
static_assert(offsetof(DriverPose_t, qRotation) == 192, "qRotation");
static_assert(offsetof(DriverPose_t, vecAngularVelocity) == 224, "vecAngularVelocity");
static_assert(offsetof(DriverPose_t, vecAngularAcceleration) == 248, "vecAngularAcceleration");
static_assert(offsetof(DriverPose_t, result) == 272, "result");
static_assert(offsetof(DriverPose_t, poseIsValid) == 276, "poseIsValid");
static_assert(offsetof(DriverPose_t, willDriftInYaw) == 277, "willDriftInYaw");
static_assert(offsetof(DriverPose_t, shouldApplyHeadModel) == 278, "shouldApplyHeadModel");
static_assert(offsetof(DriverPose_t, deviceIsConnected) == 279, "deviceIsConnected");

static_assert(sizeof(TrackedDevicePose_t) == 80, "TrackedDevicePose_t");
static_assert(offsetof(TrackedDevicePose_t, eTrackingResult) == 72, "TrackedDevicePose_t::eTrackingResult");

static_assert(sizeof(VREvent_Data_t) == 48, "VREvent_Data_t");
static_assert(alignof(VREvent_Data_t) == 8, "VREvent_Data_t keeps natural alignment");
static_assert(sizeof(VREvent_t) == On(64, 60), "VREvent_t");
static_assert(offsetof(VREvent_t, trackedDeviceIndex) == 4, "VREvent_t::trackedDeviceIndex");
static_assert(offsetof(VREvent_t, eventAgeSeconds) == 8, "VREvent_t::eventAgeSeconds");
static_assert(offsetof(VREvent_t, data) == On(16, 12), "VREvent_t::data");
static_assert(sizeof(VREvent_HapticVibration_t) == 32, "VREvent_HapticVibration_t");
static_assert(offsetof(VREvent_HapticVibration_t, componentHandle) == 8, "componentHandle");
static_assert(offsetof(VREvent_HapticVibration_t, fDurationSeconds) == 16, "fDurationSeconds");
static_assert(offsetof(VREvent_HapticVibration_t, fFrequency) == 20, "fFrequency");
static_assert(offsetof(VREvent_HapticVibration_t, fAmplitude) == 24, "fAmplitude");
// The haptic event as it lies in an event: its fields at data + their offsets.
static_assert(offsetof(VREvent_t, data) + offsetof(VREvent_HapticVibration_t, fAmplitude) == On(40, 36),
              "VREvent_t::data.hapticVibration.fAmplitude");

static_assert(sizeof(PropertyWrite_t) == 40, "PropertyWrite_t");
static_assert(offsetof(PropertyWrite_t, writeType) == 4, "PropertyWrite_t::writeType");
static_assert(offsetof(PropertyWrite_t, eSetError) == 8, "PropertyWrite_t::eSetError");
static_assert(offsetof(PropertyWrite_t, pvBuffer) == 16, "PropertyWrite_t::pvBuffer");
static_assert(offsetof(PropertyWrite_t, unBufferSize) == 24, "PropertyWrite_t::unBufferSize");
static_assert(offsetof(PropertyWrite_t, unTag) == 28, "PropertyWrite_t::unTag");
static_assert(offsetof(PropertyWrite_t, eError) == 32, "PropertyWrite_t::eError");

static_assert(sizeof(PropertyRead_t) == 32, "PropertyRead_t");
static_assert(offsetof(PropertyRead_t, pvBuffer) == 8, "PropertyRead_t::pvBuffer");
static_assert(offsetof(PropertyRead_t, unBufferSize) == 16, "PropertyRead_t::unBufferSize");
static_assert(offsetof(PropertyRead_t, unTag) == 20, "PropertyRead_t::unTag");
static_assert(offsetof(PropertyRead_t, unRequiredBufferSize) == 24, "PropertyRead_t::unRequiredBufferSize");
static_assert(offsetof(PropertyRead_t, eError) == 28, "PropertyRead_t::eError");

// The other event members keep their natural layout inside the union.
static_assert(sizeof(VREvent_Notification_t) == 16, "VREvent_Notification_t");
static_assert(sizeof(VREvent_Property_t) == 16 && offsetof(VREvent_Property_t, prop) == 8, "VREvent_Property_t");
static_assert(sizeof(VREvent_Chaperone_t) == 16, "VREvent_Chaperone_t");

// Enums cross as 32-bit values.
static_assert(sizeof(ETrackedDeviceProperty) == 4, "ETrackedDeviceProperty");
static_assert(sizeof(EVREventType) == 4, "EVREventType");
static_assert(sizeof(EVRInitError) == 4, "EVRInitError");

}  // namespace
