// OpenVR driver interface, as SteamVR's server (vrserver) expects it of a driver library.
//
// Only what this project's driver and its test host need is declared here, but every
// declaration follows the public driver ABI: interface version strings, the order of the
// virtual functions in each interface, enum values and struct layouts. The driver library
// built against this header is meant to load in a real SteamVR of the interface generation
// listed in k_InterfaceVersions below.
//
// The interfaces have no virtual destructors: SteamVR never deletes a driver object through
// them, and a destructor slot would shift every function after it.
//
// Where a value or a slot position is not certain, a comment says so next to it.

#ifndef VEMO_OPENVR_DRIVER_H
#define VEMO_OPENVR_DRIVER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#if defined(_WIN32)
#define HMD_DLL_EXPORT extern "C" __declspec(dllexport)
#define HMD_DLL_IMPORT extern "C" __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#define HMD_DLL_EXPORT extern "C" __attribute__((visibility("default")))
#define HMD_DLL_IMPORT extern "C"
#else
#error "Unsupported platform"
#endif

// Every structure has natural alignment on every platform (pack 8 is natural for members of
// at most 8 bytes, whatever packing the including project asks for). The one exception is
// VREvent_t, below: outside Windows the SDK first defined it packed at 4 and keeps it so, and
// SteamVR for Linux copies events in that layout.
#pragma pack(push, 8)

namespace vr
{

// ---------------------------------------------------------------------------------------------
// Basic types

typedef uint32_t TrackedDeviceIndex_t;
static const uint32_t k_unTrackedDeviceIndex_Hmd = 0;
static const uint32_t k_unMaxTrackedDeviceCount = 64;
static const uint32_t k_unTrackedDeviceIndexOther = 0xFFFFFFFE;
static const uint32_t k_unTrackedDeviceIndexInvalid = 0xFFFFFFFF;

typedef uint64_t PropertyContainerHandle_t;
typedef uint32_t PropertyTypeTag_t;
static const PropertyContainerHandle_t k_ulInvalidPropertyContainer = 0;

static const PropertyTypeTag_t k_unInvalidPropertyTag = 0;
static const PropertyTypeTag_t k_unFloatPropertyTag = 1;
static const PropertyTypeTag_t k_unInt32PropertyTag = 2;
static const PropertyTypeTag_t k_unUint64PropertyTag = 3;
static const PropertyTypeTag_t k_unBoolPropertyTag = 4;
static const PropertyTypeTag_t k_unStringPropertyTag = 5;
static const PropertyTypeTag_t k_unErrorPropertyTag = 6;   // newer SDKs; value believed right
static const PropertyTypeTag_t k_unDoublePropertyTag = 7;  // newer SDKs; value believed right
static const PropertyTypeTag_t k_unHmdMatrix34PropertyTag = 20;
static const PropertyTypeTag_t k_unHmdMatrix44PropertyTag = 21;
static const PropertyTypeTag_t k_unHmdVector3PropertyTag = 22;
static const PropertyTypeTag_t k_unHmdVector4PropertyTag = 23;

// Longest string SteamVR stores in a property, terminator included.
static const uint32_t k_unMaxPropertyStringSize = 32 * 1024;

typedef uint64_t VRInputComponentHandle_t;
static const VRInputComponentHandle_t k_ulInvalidInputComponentHandle = 0;

typedef PropertyContainerHandle_t DriverHandle_t;
static const PropertyContainerHandle_t k_ulInvalidDriverHandle = 0;

typedef uint32_t DriverId_t;
static const uint32_t k_nDriverNone = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------
// Math types

struct HmdMatrix34_t
{
	float m[3][4];
};

struct HmdMatrix44_t
{
	float m[4][4];
};

struct HmdVector2_t
{
	float v[2];
};

struct HmdVector3_t
{
	float v[3];
};

struct HmdVector4_t
{
	float v[4];
};

struct HmdVector3d_t
{
	double v[3];
};

struct HmdQuaternion_t
{
	double w, x, y, z;
};

struct HmdQuaternionf_t
{
	float w, x, y, z;
};

struct HmdRect2_t
{
	HmdVector2_t vTopLeft;
	HmdVector2_t vBottomRight;
};

// Texture coordinates of one distorted point, one pair per colour channel.
struct DistortionCoordinates_t
{
	float rfRed[2];
	float rfGreen[2];
	float rfBlue[2];
};

// ---------------------------------------------------------------------------------------------
// Enums

enum EVREye
{
	Eye_Left = 0,
	Eye_Right = 1
};

enum ETrackingResult
{
	TrackingResult_Uninitialized = 1,

	TrackingResult_Calibrating_InProgress = 100,
	TrackingResult_Calibrating_OutOfRange = 101,

	TrackingResult_Running_OK = 200,
	TrackingResult_Running_OutOfRange = 201,

	TrackingResult_Fallback_RotationOnly = 300,  // newer SDKs; not sure this generation has it
};

enum ETrackedDeviceClass
{
	TrackedDeviceClass_Invalid = 0,
	TrackedDeviceClass_HMD = 1,
	TrackedDeviceClass_Controller = 2,
	TrackedDeviceClass_GenericTracker = 3,
	TrackedDeviceClass_TrackingReference = 4,
	TrackedDeviceClass_DisplayRedirect = 5,

	TrackedDeviceClass_Max
};

enum ETrackedControllerRole
{
	TrackedControllerRole_Invalid = 0,
	TrackedControllerRole_LeftHand = 1,
	TrackedControllerRole_RightHand = 2,
	TrackedControllerRole_OptOut = 3,
	TrackedControllerRole_Treadmill = 4,  // not sure this generation has it already

	TrackedControllerRole_Max = 5
};

enum EVRControllerAxisType
{
	k_eControllerAxis_None = 0,
	k_eControllerAxis_TrackPad = 1,
	k_eControllerAxis_Joystick = 2,
	k_eControllerAxis_Trigger = 3,
};

enum ETrackedDeviceProperty
{
	Prop_Invalid = 0,

	// Every device
	Prop_TrackingSystemName_String = 1000,
	Prop_ModelNumber_String = 1001,
	Prop_SerialNumber_String = 1002,
	Prop_RenderModelName_String = 1003,
	Prop_WillDriftInYaw_Bool = 1004,
	Prop_ManufacturerName_String = 1005,
	Prop_TrackingFirmwareVersion_String = 1006,
	Prop_HardwareRevision_String = 1007,
	Prop_AllWirelessDongleDescriptions_String = 1008,
	Prop_ConnectedWirelessDongle_String = 1009,
	Prop_DeviceIsWireless_Bool = 1010,
	Prop_DeviceIsCharging_Bool = 1011,
	Prop_DeviceBatteryPercentage_Float = 1012,
	Prop_StatusDisplayTransform_Matrix34 = 1013,
	Prop_Firmware_UpdateAvailable_Bool = 1014,
	Prop_Firmware_ManualUpdate_Bool = 1015,
	Prop_Firmware_ManualUpdateURL_String = 1016,
	Prop_HardwareRevision_Uint64 = 1017,
	Prop_FirmwareVersion_Uint64 = 1018,
	Prop_FPGAVersion_Uint64 = 1019,
	Prop_VRCVersion_Uint64 = 1020,
	Prop_RadioVersion_Uint64 = 1021,
	Prop_DongleVersion_Uint64 = 1022,
	Prop_BlockServerShutdown_Bool = 1023,
	Prop_CanUnifyCoordinateSystemWithHmd_Bool = 1024,
	Prop_ContainsProximitySensor_Bool = 1025,
	Prop_DeviceProvidesBatteryStatus_Bool = 1026,
	Prop_DeviceCanPowerOff_Bool = 1027,
	Prop_Firmware_ProgrammingTarget_String = 1028,
	Prop_DeviceClass_Int32 = 1029,
	Prop_HasCamera_Bool = 1030,
	Prop_DriverVersion_String = 1031,
	Prop_Firmware_ForceUpdateRequired_Bool = 1032,
	Prop_ViveSystemButtonFixRequired_Bool = 1033,
	Prop_ParentDriver_Uint64 = 1034,
	Prop_ResourceRoot_String = 1035,
	Prop_RegisteredDeviceType_String = 1036,
	Prop_InputProfilePath_String = 1037,

	// Head-mounted displays
	Prop_ReportsTimeSinceVSync_Bool = 2000,
	Prop_SecondsFromVsyncToPhotons_Float = 2001,
	Prop_DisplayFrequency_Float = 2002,
	Prop_UserIpdMeters_Float = 2003,
	Prop_CurrentUniverseId_Uint64 = 2004,
	Prop_PreviousUniverseId_Uint64 = 2005,
	Prop_DisplayFirmwareVersion_Uint64 = 2006,
	Prop_IsOnDesktop_Bool = 2007,
	Prop_DisplayMCType_Int32 = 2008,
	Prop_DisplayMCOffset_Float = 2009,
	Prop_DisplayMCScale_Float = 2010,
	Prop_EdidVendorID_Int32 = 2011,
	Prop_DisplayMCImageLeft_String = 2012,
	Prop_DisplayMCImageRight_String = 2013,
	Prop_DisplayGCBlackClamp_Float = 2014,
	Prop_EdidProductID_Int32 = 2015,
	Prop_CameraToHeadTransform_Matrix34 = 2016,
	Prop_DisplayGCType_Int32 = 2017,
	Prop_DisplayGCOffset_Float = 2018,
	Prop_DisplayGCScale_Float = 2019,
	Prop_DisplayGCPrescale_Float = 2020,
	Prop_DisplayGCImage_String = 2021,
	Prop_LensCenterLeftU_Float = 2022,
	Prop_LensCenterLeftV_Float = 2023,
	Prop_LensCenterRightU_Float = 2024,
	Prop_LensCenterRightV_Float = 2025,
	Prop_UserHeadToEyeDepthMeters_Float = 2026,

	// Controllers
	Prop_AttachedDeviceId_String = 3000,
	Prop_SupportedButtons_Uint64 = 3001,
	Prop_Axis0Type_Int32 = 3002,  // EVRControllerAxisType
	Prop_Axis1Type_Int32 = 3003,
	Prop_Axis2Type_Int32 = 3004,
	Prop_Axis3Type_Int32 = 3005,
	Prop_Axis4Type_Int32 = 3006,
	Prop_ControllerRoleHint_Int32 = 3007,  // ETrackedControllerRole

	// Status icons shown by SteamVR's monitor
	Prop_IconPathName_String = 5000,
	Prop_NamedIconPathDeviceOff_String = 5001,
	Prop_NamedIconPathDeviceSearching_String = 5002,
	Prop_NamedIconPathDeviceSearchingAlert_String = 5003,
	Prop_NamedIconPathDeviceReady_String = 5004,
	Prop_NamedIconPathDeviceReadyAlert_String = 5005,
	Prop_NamedIconPathDeviceNotReady_String = 5006,
	Prop_NamedIconPathDeviceStandby_String = 5007,
	Prop_NamedIconPathDeviceAlertLow_String = 5008,
	Prop_NamedIconPathDeviceStandbyAlert_String = 5009,

	// Input
	Prop_ControllerType_String = 7000,

	Prop_VendorSpecific_Reserved_Start = 10000,
	Prop_VendorSpecific_Reserved_End = 10999,

	Prop_TrackedDeviceProperty_Max = 1000000,
};

enum ETrackedPropertyError
{
	TrackedProp_Success = 0,
	TrackedProp_WrongDataType = 1,
	TrackedProp_WrongDeviceClass = 2,
	TrackedProp_BufferTooSmall = 3,
	TrackedProp_UnknownProperty = 4,
	TrackedProp_InvalidDevice = 5,
	TrackedProp_CouldNotContactServer = 6,
	TrackedProp_ValueNotProvidedByDevice = 7,
	TrackedProp_StringExceedsMaximumLength = 8,
	TrackedProp_NotYetAvailable = 9,
	TrackedProp_PermissionDenied = 10,
	TrackedProp_InvalidOperation = 11,
	TrackedProp_CannotWriteToWildcards = 12,
	TrackedProp_IPCReadFailure = 13,
};

enum EPropertyWriteType
{
	PropertyWrite_Set = 0,
	PropertyWrite_Erase = 1,
	PropertyWrite_SetError = 2
};

enum EVRInitError
{
	VRInitError_None = 0,
	VRInitError_Unknown = 1,

	VRInitError_Init_InstallationNotFound = 100,
	VRInitError_Init_InstallationCorrupt = 101,
	VRInitError_Init_VRClientDLLNotFound = 102,
	VRInitError_Init_FileNotFound = 103,
	VRInitError_Init_FactoryNotFound = 104,
	VRInitError_Init_InterfaceNotFound = 105,
	VRInitError_Init_InvalidInterface = 106,
	VRInitError_Init_UserConfigDirectoryInvalid = 107,
	VRInitError_Init_HmdNotFound = 108,
	VRInitError_Init_NotInitialized = 109,
	VRInitError_Init_PathRegistryNotFound = 110,
	VRInitError_Init_NoConfigPath = 111,
	VRInitError_Init_NoLogPath = 112,
	VRInitError_Init_PathRegistryNotWritable = 113,
	VRInitError_Init_AppInfoInitFailed = 114,
	VRInitError_Init_Retry = 115,
	VRInitError_Init_InitCanceledByUser = 116,
	VRInitError_Init_AnotherAppLaunching = 117,
	VRInitError_Init_SettingsInitFailed = 118,
	VRInitError_Init_ShuttingDown = 119,
	VRInitError_Init_TooManyObjects = 120,
	VRInitError_Init_NoServerForBackgroundApp = 121,
	VRInitError_Init_NotSupportedWithCompositor = 122,
	VRInitError_Init_NotAvailableToUtilityApps = 123,
	VRInitError_Init_Internal = 124,
	VRInitError_Init_HmdDriverIdIsNone = 125,

	VRInitError_Driver_Failed = 200,
	VRInitError_Driver_Unknown = 201,
	VRInitError_Driver_HmdUnknown = 202,
	VRInitError_Driver_NotLoaded = 203,
	VRInitError_Driver_RuntimeOutOfDate = 204,
	VRInitError_Driver_HmdInUse = 205,
	VRInitError_Driver_NotCalibrated = 206,
	VRInitError_Driver_CalibrationInvalid = 207,
	VRInitError_Driver_HmdDisplayNotFound = 208,
	VRInitError_Driver_TrackedDeviceInterfaceUnknown = 209,
	VRInitError_Driver_HmdDriverIdOutOfBounds = 211,
	VRInitError_Driver_HmdDisplayMirrored = 212,

	VRInitError_IPC_ServerInitFailed = 300,
	VRInitError_IPC_ConnectFailed = 301,
	VRInitError_IPC_SharedStateInitFailed = 302,
	VRInitError_IPC_CompositorInitFailed = 303,
	VRInitError_IPC_MutexInitFailed = 304,
	VRInitError_IPC_Failed = 305,
};

enum EVRSettingsError
{
	VRSettingsError_None = 0,
	VRSettingsError_IPCFailed = 1,
	VRSettingsError_WriteFailed = 2,
	VRSettingsError_ReadFailed = 3,
	VRSettingsError_JsonParseFailed = 4,
	VRSettingsError_UnsetSettingHasNoDefault = 5,
};

enum EVRInputError
{
	VRInputError_None = 0,
	VRInputError_NameNotFound = 1,
	VRInputError_WrongType = 2,
	VRInputError_InvalidHandle = 3,
	VRInputError_InvalidParam = 4,
	VRInputError_NoSteam = 5,
	VRInputError_MaxCapacityReached = 6,
	VRInputError_IPCError = 7,
	VRInputError_NoActiveActionSet = 8,
	VRInputError_InvalidDevice = 9,
	// 10 and up: values believed right, not checked against this generation.
	VRInputError_InvalidSkeleton = 10,
	VRInputError_InvalidBoneCount = 11,
	VRInputError_InvalidCompressedData = 12,
	VRInputError_NoData = 13,
	VRInputError_BufferTooSmall = 14,
	VRInputError_MismatchedActionManifest = 15,
	VRInputError_MissingSkeletonData = 16,
	VRInputError_InvalidBoneIndex = 17,
};

enum EVRScalarType
{
	VRScalarType_Absolute = 0,
	VRScalarType_Relative = 1,
};

enum EVRScalarUnits
{
	VRScalarUnits_NormalizedOneSided = 0,  // 0 to 1
	VRScalarUnits_NormalizedTwoSided = 1,  // -1 to 1
};

enum EVRSkeletalMotionRange
{
	VRSkeletalMotionRange_WithController = 0,
	VRSkeletalMotionRange_WithoutController = 1,
};

enum EVRSkeletalTrackingLevel
{
	VRSkeletalTracking_Estimated = 0,
	VRSkeletalTracking_Partial = 1,
	VRSkeletalTracking_Full = 2,

	VRSkeletalTrackingLevel_Count,
	VRSkeletalTrackingLevel_Max = VRSkeletalTrackingLevel_Count - 1
};

enum EVREventType
{
	VREvent_None = 0,

	VREvent_TrackedDeviceActivated = 100,
	VREvent_TrackedDeviceDeactivated = 101,
	VREvent_TrackedDeviceUpdated = 102,
	VREvent_TrackedDeviceUserInteractionStarted = 103,
	VREvent_TrackedDeviceUserInteractionEnded = 104,
	VREvent_IpdChanged = 105,
	VREvent_EnterStandbyMode = 106,
	VREvent_LeaveStandbyMode = 107,
	VREvent_TrackedDeviceRoleChanged = 108,
	VREvent_WatchdogWakeUpRequested = 109,
	VREvent_LensDistortionChanged = 110,
	VREvent_PropertyChanged = 111,
	VREvent_WirelessDisconnect = 112,
	VREvent_WirelessReconnect = 113,

	VREvent_ButtonPress = 200,
	VREvent_ButtonUnpress = 201,
	VREvent_ButtonTouch = 202,
	VREvent_ButtonUntouch = 203,

	VREvent_Quit = 700,
	VREvent_ProcessQuit = 701,
	VREvent_QuitAcknowledged = 703,
	VREvent_DriverRequestedQuit = 704,

	VREvent_Input_HapticVibration = 1700,
	VREvent_Input_BindingLoadFailed = 1701,
	VREvent_Input_BindingLoadSuccessful = 1702,

	VREvent_VendorSpecific_Reserved_Start = 10000,
	VREvent_VendorSpecific_Reserved_End = 19999,
};

// ---------------------------------------------------------------------------------------------
// Poses

// A pose as the driver reports it. SteamVR checks the size passed with every update
// (TrackedDevicePoseUpdated), so the layout must not change.
struct DriverPose_t
{
	// Seconds from now when the pose was measured (negative for a past measurement).
	double poseTimeOffset;

	// Transform from the driver's world space to SteamVR's world space.
	HmdQuaternion_t qWorldFromDriverRotation;
	double vecWorldFromDriverTranslation[3];

	// Transform from the tracked point to the user's head (HMDs only).
	HmdQuaternion_t qDriverFromHeadRotation;
	double vecDriverFromHeadTranslation[3];

	// Pose of the tracked point in driver space.
	double vecPosition[3];
	double vecVelocity[3];
	double vecAcceleration[3];
	HmdQuaternion_t qRotation;
	double vecAngularVelocity[3];
	double vecAngularAcceleration[3];

	ETrackingResult result;

	bool poseIsValid;
	bool willDriftInYaw;
	bool shouldApplyHeadModel;
	bool deviceIsConnected;
};
static_assert(sizeof(DriverPose_t) == 280, "DriverPose_t must keep SteamVR's layout");

// A pose as SteamVR reports it back (GetRawTrackedDevicePoses).
struct TrackedDevicePose_t
{
	HmdMatrix34_t mDeviceToAbsoluteTracking;
	HmdVector3_t vVelocity;
	HmdVector3_t vAngularVelocity;
	ETrackingResult eTrackingResult;
	bool bPoseIsValid;
	bool bDeviceIsConnected;
};

// Frame timing of the compositor. The driver only ever passes a pointer to it, so it is
// declared and not defined here.
struct Compositor_FrameTiming;

// One bone of a hand skeleton, in the parent bone's space.
struct VRBoneTransform_t
{
	HmdVector4_t position;
	HmdQuaternionf_t orientation;
};

// ---------------------------------------------------------------------------------------------
// Events

// Six words: the size that makes VREvent_t 64 bytes. Older SDKs had fewer; not sure in
// which generation the union reached 48 bytes, but SteamVR copies by the size we pass.
struct VREvent_Reserved_t
{
	uint64_t reserved0;
	uint64_t reserved1;
	uint64_t reserved2;
	uint64_t reserved3;
	uint64_t reserved4;
	uint64_t reserved5;
};

struct VREvent_Controller_t
{
	uint32_t button;
};

struct VREvent_Mouse_t
{
	float x, y;
	uint32_t button;
};

struct VREvent_Process_t
{
	uint32_t pid;
	uint32_t oldPid;
	bool bForced;  // later SDKs append more flags here
};

struct VREvent_Notification_t
{
	uint64_t ulUserValue;
	uint32_t notificationId;
};

struct VREvent_Status_t
{
	uint32_t statusState;
};

struct VREvent_Ipd_t
{
	float ipdMeters;
};

struct VREvent_Chaperone_t
{
	uint64_t m_nPreviousUniverse;
	uint64_t m_nCurrentUniverse;
};

struct VREvent_Property_t
{
	PropertyContainerHandle_t container;
	ETrackedDeviceProperty prop;
};

struct VREvent_HapticVibration_t
{
	uint64_t containerHandle;  // the property container of the device
	uint64_t componentHandle;  // the haptic component of that device
	float fDurationSeconds;
	float fFrequency;
	float fAmplitude;
};

// The union's size is what SteamVR copies for every event: the reserved member keeps it at
// 48 bytes whatever members a generation adds.
typedef union
{
	VREvent_Reserved_t reserved;
	VREvent_Controller_t controller;
	VREvent_Mouse_t mouse;
	VREvent_Process_t process;
	VREvent_Notification_t notification;
	VREvent_Status_t status;
	VREvent_Ipd_t ipd;
	VREvent_Chaperone_t chaperone;
	VREvent_Property_t property;
	VREvent_HapticVibration_t hapticVibration;
} VREvent_Data_t;

// Windows: 64 bytes, data at offset 16 (natural alignment of the union's 64-bit members).
// Linux and macOS: 60 bytes, data at offset 12 (packed at 4, for compatibility with the
// layout the SDK first shipped there). Only this structure is packed so: its members, the
// union and everything in it, keep their natural layout.
#if defined(__linux__) || defined(__APPLE__)
#pragma pack(push, 4)
#endif
struct VREvent_t
{
	uint32_t eventType;  // EVREventType
	TrackedDeviceIndex_t trackedDeviceIndex;
	float eventAgeSeconds;
	// Must stay last: SteamVR fills only as much of it as the caller's size allows.
	VREvent_Data_t data;
};
#if defined(__linux__) || defined(__APPLE__)
#pragma pack(pop)
#endif
#if defined(_WIN32)
static_assert(sizeof(VREvent_t) == 64 && offsetof(VREvent_t, data) == 16, "VREvent_t must keep SteamVR's Windows layout");
#else
static_assert(sizeof(VREvent_t) == 60 && offsetof(VREvent_t, data) == 12, "VREvent_t must keep SteamVR's packed layout");
#endif

// ---------------------------------------------------------------------------------------------
// Property batches

struct PropertyWrite_t
{
	ETrackedDeviceProperty prop;
	EPropertyWriteType writeType;
	ETrackedPropertyError eSetError;
	void *pvBuffer;
	uint32_t unBufferSize;
	PropertyTypeTag_t unTag;
	ETrackedPropertyError eError;
};

struct PropertyRead_t
{
	ETrackedDeviceProperty prop;
	void *pvBuffer;
	uint32_t unBufferSize;
	PropertyTypeTag_t unTag;
	uint32_t unRequiredBufferSize;
	ETrackedPropertyError eError;
};

}  // namespace vr

#pragma pack(pop)

namespace vr
{

// ---------------------------------------------------------------------------------------------
// Interfaces the driver implements

class IVRSettings;
class IVRDriverContext;

// One tracked device (HMD, controller, ...). SteamVR calls Activate with the device's index
// after the driver has announced it through IVRServerDriverHost::TrackedDeviceAdded.
class ITrackedDeviceServerDriver
{
public:
	virtual EVRInitError Activate(uint32_t unObjectId) = 0;
	virtual void Deactivate() = 0;
	virtual void EnterStandby() = 0;
	// Returns the component (for example IVRDisplayComponent) of that exact version, or null.
	virtual void *GetComponent(const char *pchComponentNameAndVersion) = 0;
	virtual void DebugRequest(const char *pchRequest, char *pchResponseBuffer, uint32_t unResponseBufferSize) = 0;
	virtual DriverPose_t GetPose() = 0;
};
static const char *const ITrackedDeviceServerDriver_Version = "ITrackedDeviceServerDriver_005";

// The display of an HMD that is not driven by the compositor's own window code.
class IVRDisplayComponent
{
public:
	virtual void GetWindowBounds(int32_t *pnX, int32_t *pnY, uint32_t *pnWidth, uint32_t *pnHeight) = 0;
	virtual bool IsDisplayOnDesktop() = 0;
	virtual bool IsDisplayRealDisplay() = 0;
	virtual void GetRecommendedRenderTargetSize(uint32_t *pnWidth, uint32_t *pnHeight) = 0;
	virtual void GetEyeOutputViewport(EVREye eEye, uint32_t *pnX, uint32_t *pnY, uint32_t *pnWidth, uint32_t *pnHeight) = 0;
	// Tangents of the half angles of the eye's frustum.
	virtual void GetProjectionRaw(EVREye eEye, float *pfLeft, float *pfRight, float *pfTop, float *pfBottom) = 0;
	virtual DistortionCoordinates_t ComputeDistortion(EVREye eEye, float fU, float fV) = 0;
};
static const char *const IVRDisplayComponent_Version = "IVRDisplayComponent_002";

// The object the driver's factory hands to SteamVR's server.
class IServerTrackedDeviceProvider
{
public:
	virtual EVRInitError Init(IVRDriverContext *pDriverContext) = 0;
	virtual void Cleanup() = 0;
	// The null-terminated list of interface versions the driver was built against
	// (normally k_InterfaceVersions).
	virtual const char *const *GetInterfaceVersions() = 0;
	virtual void RunFrame() = 0;
	virtual bool ShouldBlockStandbyMode() = 0;
	virtual void EnterStandby() = 0;
	virtual void LeaveStandby() = 0;
};
static const char *const IServerTrackedDeviceProvider_Version = "IServerTrackedDeviceProvider_004";

// Versions of the interfaces this header declares only by name: the driver implements
// none of them but reports them in k_InterfaceVersions.
static const char *const IVRDriverDirectModeComponent_Version = "IVRDriverDirectModeComponent_007";
static const char *const IVRCameraComponent_Version = "IVRCameraComponent_003";
static const char *const IVRWatchdogProvider_Version = "IVRWatchdogProvider_001";
static const char *const IVRVirtualDisplay_Version = "IVRVirtualDisplay_002";
static const char *const IVRCompositorPluginProvider_Version = "IVRCompositorPluginProvider_001";

// ---------------------------------------------------------------------------------------------
// Interfaces SteamVR's server offers the driver (through IVRDriverContext::GetGenericInterface)

class IVRDriverContext
{
public:
	virtual void *GetGenericInterface(const char *pchInterfaceVersion, EVRInitError *peError = nullptr) = 0;
	virtual DriverHandle_t GetDriverHandle() = 0;
};

class IVRSettings
{
public:
	virtual const char *GetSettingsErrorNameFromEnum(EVRSettingsError eError) = 0;

	virtual void SetBool(const char *pchSection, const char *pchSettingsKey, bool bValue, EVRSettingsError *peError = nullptr) = 0;
	virtual void SetInt32(const char *pchSection, const char *pchSettingsKey, int32_t nValue, EVRSettingsError *peError = nullptr) = 0;
	virtual void SetFloat(const char *pchSection, const char *pchSettingsKey, float flValue, EVRSettingsError *peError = nullptr) = 0;
	virtual void SetString(const char *pchSection, const char *pchSettingsKey, const char *pchValue, EVRSettingsError *peError = nullptr) = 0;

	// Unset keys without a default give 0, false or "" and VRSettingsError_UnsetSettingHasNoDefault.
	virtual bool GetBool(const char *pchSection, const char *pchSettingsKey, EVRSettingsError *peError = nullptr) = 0;
	virtual int32_t GetInt32(const char *pchSection, const char *pchSettingsKey, EVRSettingsError *peError = nullptr) = 0;
	virtual float GetFloat(const char *pchSection, const char *pchSettingsKey, EVRSettingsError *peError = nullptr) = 0;
	virtual void GetString(const char *pchSection, const char *pchSettingsKey, char *pchValue, uint32_t unValueLen, EVRSettingsError *peError = nullptr) = 0;

	virtual void RemoveSection(const char *pchSection, EVRSettingsError *peError = nullptr) = 0;
	virtual void RemoveKeyInSection(const char *pchSection, const char *pchSettingsKey, EVRSettingsError *peError = nullptr) = 0;
};
// Version 003 dropped the Sync function that 002 had after GetSettingsErrorNameFromEnum
// (that is the slot list as remembered; nothing in the driver calls IVRSettings).
static const char *const IVRSettings_Version = "IVRSettings_003";

class IVRProperties
{
public:
	virtual ETrackedPropertyError ReadPropertyBatch(PropertyContainerHandle_t ulContainerHandle, PropertyRead_t *pBatch, uint32_t unBatchEntryCount) = 0;
	virtual ETrackedPropertyError WritePropertyBatch(PropertyContainerHandle_t ulContainerHandle, PropertyWrite_t *pBatch, uint32_t unBatchEntryCount) = 0;
	virtual const char *GetPropErrorNameFromEnum(ETrackedPropertyError error) = 0;
	virtual PropertyContainerHandle_t TrackedDeviceToPropertyContainer(TrackedDeviceIndex_t nDevice) = 0;
};
static const char *const IVRProperties_Version = "IVRProperties_001";

class IVRDriverLog
{
public:
	// Writes the text as one entry of SteamVR's log; no line end is added.
	virtual void Log(const char *pchLogMessage) = 0;
};
static const char *const IVRDriverLog_Version = "IVRDriverLog_001";

class IVRServerDriverHost
{
public:
	// Announces a device. SteamVR answers true when it takes the device and later calls its
	// Activate with the index it chose.
	virtual bool TrackedDeviceAdded(const char *pchDeviceSerialNumber, ETrackedDeviceClass eDeviceClass, ITrackedDeviceServerDriver *pDriver) = 0;
	// unPoseStructSize is sizeof(DriverPose_t), so that SteamVR can reject a mismatched layout.
	virtual void TrackedDevicePoseUpdated(uint32_t unWhichDevice, const DriverPose_t &newPose, uint32_t unPoseStructSize) = 0;
	virtual void VsyncEvent(double vsyncTimeOffsetSeconds) = 0;
	virtual void VendorSpecificEvent(uint32_t unWhichDevice, EVREventType eventType, const VREvent_Data_t &eventData, double eventTimeOffset) = 0;
	virtual bool IsExiting() = 0;
	// Takes the next event for the driver; uncbVREvent is sizeof(VREvent_t).
	virtual bool PollNextEvent(VREvent_t *pEvent, uint32_t uncbVREvent) = 0;
	virtual void GetRawTrackedDevicePoses(float fPredictedSecondsFromNow, TrackedDevicePose_t *pTrackedDevicePoseArray, uint32_t unTrackedDevicePoseArrayCount) = 0;
	// Any argument may be null.
	virtual void RequestRestart(const char *pchLocalizedReason, const char *pchExecutableToStart, const char *pchArguments, const char *pchWorkingDirectory) = 0;
	virtual uint32_t GetFrameTimings(Compositor_FrameTiming *pTiming, uint32_t nFrames) = 0;
	// Version 006 replaced 005's TrackedDeviceDisplayTransformUpdated with these three.
	virtual void SetDisplayEyeToHead(uint32_t unWhichDevice, const HmdMatrix34_t &eyeToHeadLeft, const HmdMatrix34_t &eyeToHeadRight) = 0;
	virtual void SetDisplayProjectionRaw(uint32_t unWhichDevice, const HmdRect2_t &eyeLeft, const HmdRect2_t &eyeRight) = 0;
	virtual void SetRecommendedRenderTargetSize(uint32_t unWhichDevice, uint32_t nWidth, uint32_t nHeight) = 0;
};
static const char *const IVRServerDriverHost_Version = "IVRServerDriverHost_006";

class IVRDriverInput
{
public:
	virtual EVRInputError CreateBooleanComponent(PropertyContainerHandle_t ulContainer, const char *pchName, VRInputComponentHandle_t *pHandle) = 0;
	virtual EVRInputError UpdateBooleanComponent(VRInputComponentHandle_t ulComponent, bool bNewValue, double fTimeOffset) = 0;
	virtual EVRInputError CreateScalarComponent(PropertyContainerHandle_t ulContainer, const char *pchName, VRInputComponentHandle_t *pHandle, EVRScalarType eType, EVRScalarUnits eUnits) = 0;
	virtual EVRInputError UpdateScalarComponent(VRInputComponentHandle_t ulComponent, float fNewValue, double fTimeOffset) = 0;
	virtual EVRInputError CreateHapticComponent(PropertyContainerHandle_t ulContainer, const char *pchName, VRInputComponentHandle_t *pHandle) = 0;
	virtual EVRInputError CreateSkeletonComponent(PropertyContainerHandle_t ulContainer, const char *pchName, const char *pchSkeletonPath, const char *pchBasePosePath, EVRSkeletalTrackingLevel eSkeletalTrackingLevel, const VRBoneTransform_t *pGripLimitTransforms, uint32_t unGripLimitTransformCount, VRInputComponentHandle_t *pHandle) = 0;
	virtual EVRInputError UpdateSkeletonComponent(VRInputComponentHandle_t ulComponent, EVRSkeletalMotionRange eMotionRange, const VRBoneTransform_t *pTransforms, uint32_t unTransformCount) = 0;
};
static const char *const IVRDriverInput_Version = "IVRDriverInput_003";

class IVRDriverManager
{
public:
	virtual uint32_t GetDriverCount() const = 0;
	// Returns the size the name needs, terminator included.
	virtual uint32_t GetDriverName(DriverId_t nDriver, char *pchValue, uint32_t unBufferSize) = 0;
	virtual DriverHandle_t GetDriverHandle(const char *pchDriverName) = 0;
	// Appended to version 001 by a later SDK without a version change; unsure whether this
	// generation's server already has the slot (nothing here calls it).
	virtual bool IsEnabled(DriverId_t nDriver) const = 0;
};
static const char *const IVRDriverManager_Version = "IVRDriverManager_001";

class IVRResources
{
public:
	// Both return the size the result needs; 0 when the resource is not found.
	virtual uint32_t LoadSharedResource(const char *pchResourceName, char *pchBuffer, uint32_t unBufferLen) = 0;
	virtual uint32_t GetResourceFullPath(const char *pchResourceName, const char *pchResourceTypeDirectory, char *pchPathBuffer, uint32_t unBufferLen) = 0;
};
static const char *const IVRResources_Version = "IVRResources_001";

// The interface versions this driver was built against, as GetInterfaceVersions reports them.
static const char *const k_InterfaceVersions[] =
{
	IVRSettings_Version,
	ITrackedDeviceServerDriver_Version,
	IVRDisplayComponent_Version,
	IVRDriverDirectModeComponent_Version,
	IVRCameraComponent_Version,
	IServerTrackedDeviceProvider_Version,
	IVRWatchdogProvider_Version,
	IVRVirtualDisplay_Version,
	IVRDriverManager_Version,
	IVRResources_Version,
	IVRCompositorPluginProvider_Version,
	nullptr
};

// ---------------------------------------------------------------------------------------------
// Property helpers: one-entry batches of IVRProperties, typed.

class CVRPropertyHelpers
{
public:
	explicit constexpr CVRPropertyHelpers(IVRProperties *pProperties) : m_pProperties(pProperties) {}

	bool GetBoolProperty(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, ETrackedPropertyError *pError = nullptr)
	{
		return GetPropertyHelper<bool>(ulContainerHandle, prop, pError, false, k_unBoolPropertyTag);
	}
	float GetFloatProperty(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, ETrackedPropertyError *pError = nullptr)
	{
		return GetPropertyHelper<float>(ulContainerHandle, prop, pError, 0.0f, k_unFloatPropertyTag);
	}
	int32_t GetInt32Property(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, ETrackedPropertyError *pError = nullptr)
	{
		return GetPropertyHelper<int32_t>(ulContainerHandle, prop, pError, 0, k_unInt32PropertyTag);
	}
	uint64_t GetUint64Property(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, ETrackedPropertyError *pError = nullptr)
	{
		return GetPropertyHelper<uint64_t>(ulContainerHandle, prop, pError, 0, k_unUint64PropertyTag);
	}

	// Reads any property into the buffer; returns the size the value needs.
	uint32_t GetProperty(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, void *pvBuffer, uint32_t unBufferSize, PropertyTypeTag_t *punTag, ETrackedPropertyError *pError = nullptr)
	{
		PropertyRead_t batch = {};
		batch.prop = prop;
		batch.pvBuffer = pvBuffer;
		batch.unBufferSize = unBufferSize;
		m_pProperties->ReadPropertyBatch(ulContainerHandle, &batch, 1);
		if (pError)
			*pError = batch.eError;
		if (punTag)
			*punTag = batch.unTag;
		return batch.unRequiredBufferSize;
	}

	// Returns the size the string needs, terminator included.
	uint32_t GetStringProperty(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, char *pchValue, uint32_t unBufferSize, ETrackedPropertyError *pError = nullptr)
	{
		PropertyTypeTag_t unTag = k_unInvalidPropertyTag;
		ETrackedPropertyError error = TrackedProp_Success;
		uint32_t unRequiredSize = GetProperty(ulContainerHandle, prop, pchValue, unBufferSize, &unTag, &error);
		if (unTag != k_unStringPropertyTag && error == TrackedProp_Success)
			error = TrackedProp_WrongDataType;
		if (pError)
			*pError = error;
		if (error != TrackedProp_Success && pchValue && unBufferSize)
			*pchValue = '\0';
		return unRequiredSize;
	}

	std::string GetStringProperty(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, ETrackedPropertyError *pError = nullptr)
	{
		char buffer[k_unMaxPropertyStringSize];
		ETrackedPropertyError error = TrackedProp_Success;
		GetStringProperty(ulContainerHandle, prop, buffer, sizeof(buffer), &error);
		if (pError)
			*pError = error;
		return error == TrackedProp_Success ? std::string(buffer) : std::string();
	}

	ETrackedPropertyError SetProperty(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, void *pvNewValue, uint32_t unNewValueSize, PropertyTypeTag_t unTag)
	{
		PropertyWrite_t batch = {};
		batch.writeType = PropertyWrite_Set;
		batch.prop = prop;
		batch.pvBuffer = pvNewValue;
		batch.unBufferSize = unNewValueSize;
		batch.unTag = unTag;
		m_pProperties->WritePropertyBatch(ulContainerHandle, &batch, 1);
		return batch.eError;
	}

	ETrackedPropertyError SetStringProperty(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, const char *pchNewValue)
	{
		if (!pchNewValue)
			return TrackedProp_InvalidOperation;
		return SetProperty(ulContainerHandle, prop, const_cast<char *>(pchNewValue), static_cast<uint32_t>(strlen(pchNewValue) + 1), k_unStringPropertyTag);
	}
	ETrackedPropertyError SetBoolProperty(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, bool bNewValue)
	{
		return SetProperty(ulContainerHandle, prop, &bNewValue, sizeof(bNewValue), k_unBoolPropertyTag);
	}
	ETrackedPropertyError SetFloatProperty(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, float fNewValue)
	{
		return SetProperty(ulContainerHandle, prop, &fNewValue, sizeof(fNewValue), k_unFloatPropertyTag);
	}
	ETrackedPropertyError SetInt32Property(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, int32_t nNewValue)
	{
		return SetProperty(ulContainerHandle, prop, &nNewValue, sizeof(nNewValue), k_unInt32PropertyTag);
	}
	ETrackedPropertyError SetUint64Property(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, uint64_t ulNewValue)
	{
		return SetProperty(ulContainerHandle, prop, &ulNewValue, sizeof(ulNewValue), k_unUint64PropertyTag);
	}

	// Makes reads of the property fail with eError.
	ETrackedPropertyError SetPropertyError(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, ETrackedPropertyError eError)
	{
		PropertyWrite_t batch = {};
		batch.writeType = PropertyWrite_SetError;
		batch.prop = prop;
		batch.eSetError = eError;
		m_pProperties->WritePropertyBatch(ulContainerHandle, &batch, 1);
		return batch.eError;
	}

	ETrackedPropertyError EraseProperty(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop)
	{
		PropertyWrite_t batch = {};
		batch.writeType = PropertyWrite_Erase;
		batch.prop = prop;
		m_pProperties->WritePropertyBatch(ulContainerHandle, &batch, 1);
		return batch.eError;
	}

	bool IsPropertySet(PropertyContainerHandle_t ulContainer, ETrackedDeviceProperty prop, ETrackedPropertyError *peError = nullptr)
	{
		PropertyRead_t batch = {};
		batch.prop = prop;
		m_pProperties->ReadPropertyBatch(ulContainer, &batch, 1);
		if (peError)
			*peError = batch.eError;
		return batch.eError == TrackedProp_Success || batch.eError == TrackedProp_BufferTooSmall;
	}

	const char *GetPropErrorNameFromEnum(ETrackedPropertyError error)
	{
		return m_pProperties->GetPropErrorNameFromEnum(error);
	}

	PropertyContainerHandle_t TrackedDeviceToPropertyContainer(TrackedDeviceIndex_t nDevice)
	{
		return m_pProperties->TrackedDeviceToPropertyContainer(nDevice);
	}

private:
	template <typename T>
	T GetPropertyHelper(PropertyContainerHandle_t ulContainerHandle, ETrackedDeviceProperty prop, ETrackedPropertyError *pError, T bDefault, PropertyTypeTag_t unTypeTag)
	{
		T bValue = bDefault;
		ETrackedPropertyError eError = TrackedProp_Success;
		PropertyTypeTag_t unReadTag = k_unInvalidPropertyTag;
		GetProperty(ulContainerHandle, prop, &bValue, sizeof(bValue), &unReadTag, &eError);
		if (unReadTag != unTypeTag && eError == TrackedProp_Success)
			eError = TrackedProp_WrongDataType;
		if (pError)
			*pError = eError;
		return eError == TrackedProp_Success ? bValue : bDefault;
	}

	IVRProperties *m_pProperties;
};

// ---------------------------------------------------------------------------------------------
// The module's server driver context: the context SteamVR passed to Init and the interfaces
// fetched from it, each fetched on first use and then kept. The slots are plain pointers:
// fill them (InitServer) before other threads use them.

class COpenVRDriverContext
{
public:
	constexpr COpenVRDriverContext() = default;

	void Clear()
	{
		m_pVRSettings = nullptr;
		m_pVRProperties = nullptr;
		m_propertyHelpers = CVRPropertyHelpers(nullptr);
		m_pVRServerDriverHost = nullptr;
		m_pVRDriverInput = nullptr;
		m_pVRDriverLog = nullptr;
		m_pVRDriverManager = nullptr;
		m_pVRResources = nullptr;
	}

	void SetContext(IVRDriverContext *pContext) { m_pContext = pContext; }
	IVRDriverContext *Context() const { return m_pContext; }

	// Fetches what a server driver needs; 105 when SteamVR lacks one of them.
	EVRInitError InitServer()
	{
		Clear();
		if (!VRServerDriverHost() || !VRSettings() || !VRPropertiesRaw() || !VRDriverLog() || !VRDriverManager() || !VRResources())
			return VRInitError_Init_InterfaceNotFound;
		return VRInitError_None;
	}

	IVRSettings *VRSettings() { return Fetch(m_pVRSettings, IVRSettings_Version); }
	IVRProperties *VRPropertiesRaw()
	{
		if (m_pVRProperties == nullptr && Fetch(m_pVRProperties, IVRProperties_Version) != nullptr)
			m_propertyHelpers = CVRPropertyHelpers(m_pVRProperties);
		return m_pVRProperties;
	}
	// The helpers are bound once, when the properties interface is first fetched.
	CVRPropertyHelpers *VRProperties()
	{
		VRPropertiesRaw();
		return &m_propertyHelpers;
	}
	IVRServerDriverHost *VRServerDriverHost() { return Fetch(m_pVRServerDriverHost, IVRServerDriverHost_Version); }
	IVRDriverInput *VRDriverInput() { return Fetch(m_pVRDriverInput, IVRDriverInput_Version); }
	IVRDriverLog *VRDriverLog() { return Fetch(m_pVRDriverLog, IVRDriverLog_Version); }
	IVRDriverManager *VRDriverManager() { return Fetch(m_pVRDriverManager, IVRDriverManager_Version); }
	IVRResources *VRResources() { return Fetch(m_pVRResources, IVRResources_Version); }

	DriverHandle_t VR_GetDriverHandle()
	{
		return m_pContext ? m_pContext->GetDriverHandle() : k_ulInvalidDriverHandle;
	}

private:
	template <typename T>
	T *Fetch(T *&pSlot, const char *pchVersion)
	{
		if (pSlot == nullptr && m_pContext != nullptr)
		{
			EVRInitError eError = VRInitError_None;
			pSlot = static_cast<T *>(m_pContext->GetGenericInterface(pchVersion, &eError));
		}
		return pSlot;
	}

	IVRDriverContext *m_pContext = nullptr;
	IVRSettings *m_pVRSettings = nullptr;
	IVRProperties *m_pVRProperties = nullptr;
	CVRPropertyHelpers m_propertyHelpers{nullptr};
	IVRServerDriverHost *m_pVRServerDriverHost = nullptr;
	IVRDriverInput *m_pVRDriverInput = nullptr;
	IVRDriverLog *m_pVRDriverLog = nullptr;
	IVRDriverManager *m_pVRDriverManager = nullptr;
	IVRResources *m_pVRResources = nullptr;
};

inline COpenVRDriverContext &OpenVRInternal_ModuleServerDriverContext()
{
	static COpenVRDriverContext s_context;
	return s_context;
}

inline IVRDriverContext *VRDriverContext() { return OpenVRInternal_ModuleServerDriverContext().Context(); }
inline IVRSettings *VRSettings() { return OpenVRInternal_ModuleServerDriverContext().VRSettings(); }
inline IVRProperties *VRPropertiesRaw() { return OpenVRInternal_ModuleServerDriverContext().VRPropertiesRaw(); }
inline CVRPropertyHelpers *VRProperties() { return OpenVRInternal_ModuleServerDriverContext().VRProperties(); }
inline IVRServerDriverHost *VRServerDriverHost() { return OpenVRInternal_ModuleServerDriverContext().VRServerDriverHost(); }
inline IVRDriverInput *VRDriverInput() { return OpenVRInternal_ModuleServerDriverContext().VRDriverInput(); }
inline IVRDriverLog *VRDriverLog() { return OpenVRInternal_ModuleServerDriverContext().VRDriverLog(); }
inline IVRDriverManager *VRDriverManager() { return OpenVRInternal_ModuleServerDriverContext().VRDriverManager(); }
inline IVRResources *VRResources() { return OpenVRInternal_ModuleServerDriverContext().VRResources(); }
inline DriverHandle_t VRDriverHandle() { return OpenVRInternal_ModuleServerDriverContext().VR_GetDriverHandle(); }

// Stores the context and fetches the server interfaces; 105 when one is missing.
inline EVRInitError InitServerDriverContext(IVRDriverContext *pContext)
{
	COpenVRDriverContext &context = OpenVRInternal_ModuleServerDriverContext();
	context.SetContext(pContext);
	return context.InitServer();
}

inline void CleanupDriverContext()
{
	COpenVRDriverContext &context = OpenVRInternal_ModuleServerDriverContext();
	context.Clear();
	context.SetContext(nullptr);
}

#define VR_INIT_SERVER_DRIVER_CONTEXT(pContext)                                  \
	{                                                                            \
		vr::EVRInitError eInitError = vr::InitServerDriverContext(pContext);     \
		if (eInitError != vr::VRInitError_None)                                  \
			return eInitError;                                                   \
	}

#define VR_CLEANUP_SERVER_DRIVER_CONTEXT() vr::CleanupDriverContext();

}  // namespace vr

#endif  // VEMO_OPENVR_DRIVER_H
