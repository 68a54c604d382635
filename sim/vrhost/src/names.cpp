/*
 * Turns OpenVR enum values, property type tags and raw property buffers into readable strings for
 * logs and test output. Each enum namer switches over the enumerators it lists and returns that
 * enumerator's own spelling. Any other value falls through to a prefixed number such as
 * "Prop(9999)", so no input is rejected. Quote escapes text into a double-quoted literal.
 * DecodePropertyValue picks a formatter by tag, checks the byte count before reading, and falls
 * back to a hex dump for tags it does not decode; no function keeps state.
 */
#include <vrhost/names.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace vrhost {
namespace {

// Fallback text for values a namer does not list. The enum or tag is widened to long long, so for
// example Numbered("VRInitError", 4242) gives "VRInitError(4242)".
std::string Numbered(const char *prefix, long long value)
{
	return std::string(prefix) + "(" + std::to_string(value) + ")";
}

}  // namespace

// Expands to a case label plus a return of the stringized enumerator, so VRHOST_NAME(Prop_Invalid)
// returns "Prop_Invalid". Two listed enumerators sharing one value would be duplicate case labels
// and fail to compile.
#define VRHOST_NAME(x) \
	case vr::x: \
		return #x;

std::string DeviceClassName(vr::ETrackedDeviceClass device_class)
{
	switch (device_class)
	{
		VRHOST_NAME(TrackedDeviceClass_Invalid)
		VRHOST_NAME(TrackedDeviceClass_HMD)
		VRHOST_NAME(TrackedDeviceClass_Controller)
		VRHOST_NAME(TrackedDeviceClass_GenericTracker)
		VRHOST_NAME(TrackedDeviceClass_TrackingReference)
		VRHOST_NAME(TrackedDeviceClass_DisplayRedirect)
		default:
			break;
	}
	// Reached only when no case returned, so unlisted classes are still printed with their numeric
	// value.
	return Numbered("TrackedDeviceClass", device_class);
}

std::string PropertyName(vr::ETrackedDeviceProperty prop)
{
	switch (prop)
	{
		VRHOST_NAME(Prop_Invalid)
		VRHOST_NAME(Prop_TrackingSystemName_String)
		VRHOST_NAME(Prop_ModelNumber_String)
		VRHOST_NAME(Prop_SerialNumber_String)
		VRHOST_NAME(Prop_RenderModelName_String)
		VRHOST_NAME(Prop_WillDriftInYaw_Bool)
		VRHOST_NAME(Prop_ManufacturerName_String)
		VRHOST_NAME(Prop_TrackingFirmwareVersion_String)
		VRHOST_NAME(Prop_HardwareRevision_String)
		VRHOST_NAME(Prop_AllWirelessDongleDescriptions_String)
		VRHOST_NAME(Prop_ConnectedWirelessDongle_String)
		VRHOST_NAME(Prop_DeviceIsWireless_Bool)
		VRHOST_NAME(Prop_DeviceIsCharging_Bool)
		VRHOST_NAME(Prop_DeviceBatteryPercentage_Float)
		VRHOST_NAME(Prop_StatusDisplayTransform_Matrix34)
		VRHOST_NAME(Prop_Firmware_UpdateAvailable_Bool)
		VRHOST_NAME(Prop_Firmware_ManualUpdate_Bool)
		VRHOST_NAME(Prop_Firmware_ManualUpdateURL_String)
		VRHOST_NAME(Prop_HardwareRevision_Uint64)
		VRHOST_NAME(Prop_FirmwareVersion_Uint64)
		VRHOST_NAME(Prop_FPGAVersion_Uint64)
		VRHOST_NAME(Prop_VRCVersion_Uint64)
		VRHOST_NAME(Prop_RadioVersion_Uint64)
		VRHOST_NAME(Prop_DongleVersion_Uint64)
		VRHOST_NAME(Prop_BlockServerShutdown_Bool)
		VRHOST_NAME(Prop_CanUnifyCoordinateSystemWithHmd_Bool)
		VRHOST_NAME(Prop_ContainsProximitySensor_Bool)
		VRHOST_NAME(Prop_DeviceProvidesBatteryStatus_Bool)
		VRHOST_NAME(Prop_DeviceCanPowerOff_Bool)
		VRHOST_NAME(Prop_Firmware_ProgrammingTarget_String)
		VRHOST_NAME(Prop_DeviceClass_Int32)
		VRHOST_NAME(Prop_HasCamera_Bool)
		VRHOST_NAME(Prop_DriverVersion_String)
		VRHOST_NAME(Prop_Firmware_ForceUpdateRequired_Bool)
		VRHOST_NAME(Prop_ViveSystemButtonFixRequired_Bool)
		VRHOST_NAME(Prop_ParentDriver_Uint64)
		VRHOST_NAME(Prop_ResourceRoot_String)
		VRHOST_NAME(Prop_RegisteredDeviceType_String)
		VRHOST_NAME(Prop_InputProfilePath_String)
		VRHOST_NAME(Prop_ReportsTimeSinceVSync_Bool)
		VRHOST_NAME(Prop_SecondsFromVsyncToPhotons_Float)
		VRHOST_NAME(Prop_DisplayFrequency_Float)
		VRHOST_NAME(Prop_UserIpdMeters_Float)
		VRHOST_NAME(Prop_CurrentUniverseId_Uint64)
		VRHOST_NAME(Prop_PreviousUniverseId_Uint64)
		VRHOST_NAME(Prop_DisplayFirmwareVersion_Uint64)
		VRHOST_NAME(Prop_IsOnDesktop_Bool)
		VRHOST_NAME(Prop_DisplayMCType_Int32)
		VRHOST_NAME(Prop_DisplayMCOffset_Float)
		VRHOST_NAME(Prop_DisplayMCScale_Float)
		VRHOST_NAME(Prop_EdidVendorID_Int32)
		VRHOST_NAME(Prop_DisplayMCImageLeft_String)
		VRHOST_NAME(Prop_DisplayMCImageRight_String)
		VRHOST_NAME(Prop_DisplayGCBlackClamp_Float)
		VRHOST_NAME(Prop_EdidProductID_Int32)
		VRHOST_NAME(Prop_CameraToHeadTransform_Matrix34)
		VRHOST_NAME(Prop_DisplayGCType_Int32)
		VRHOST_NAME(Prop_DisplayGCOffset_Float)
		VRHOST_NAME(Prop_DisplayGCScale_Float)
		VRHOST_NAME(Prop_DisplayGCPrescale_Float)
		VRHOST_NAME(Prop_DisplayGCImage_String)
		VRHOST_NAME(Prop_LensCenterLeftU_Float)
		VRHOST_NAME(Prop_LensCenterLeftV_Float)
		VRHOST_NAME(Prop_LensCenterRightU_Float)
		VRHOST_NAME(Prop_LensCenterRightV_Float)
		VRHOST_NAME(Prop_UserHeadToEyeDepthMeters_Float)
		VRHOST_NAME(Prop_AttachedDeviceId_String)
		VRHOST_NAME(Prop_SupportedButtons_Uint64)
		VRHOST_NAME(Prop_Axis0Type_Int32)
		VRHOST_NAME(Prop_Axis1Type_Int32)
		VRHOST_NAME(Prop_Axis2Type_Int32)
		VRHOST_NAME(Prop_Axis3Type_Int32)
		VRHOST_NAME(Prop_Axis4Type_Int32)
		VRHOST_NAME(Prop_ControllerRoleHint_Int32)
		VRHOST_NAME(Prop_IconPathName_String)
		VRHOST_NAME(Prop_NamedIconPathDeviceOff_String)
		VRHOST_NAME(Prop_NamedIconPathDeviceSearching_String)
		VRHOST_NAME(Prop_NamedIconPathDeviceSearchingAlert_String)
		VRHOST_NAME(Prop_NamedIconPathDeviceReady_String)
		VRHOST_NAME(Prop_NamedIconPathDeviceReadyAlert_String)
		VRHOST_NAME(Prop_NamedIconPathDeviceNotReady_String)
		VRHOST_NAME(Prop_NamedIconPathDeviceStandby_String)
		VRHOST_NAME(Prop_NamedIconPathDeviceAlertLow_String)
		VRHOST_NAME(Prop_NamedIconPathDeviceStandbyAlert_String)
		VRHOST_NAME(Prop_ControllerType_String)
		default:
			break;
	}
	// Properties not in the list above, including valid ones, print as "Prop(n)" with the raw enum
	// number.
	return Numbered("Prop", prop);
}

std::string PropertyErrorName(vr::ETrackedPropertyError error)
{
	switch (error)
	{
		VRHOST_NAME(TrackedProp_Success)
		VRHOST_NAME(TrackedProp_WrongDataType)
		VRHOST_NAME(TrackedProp_WrongDeviceClass)
		VRHOST_NAME(TrackedProp_BufferTooSmall)
		VRHOST_NAME(TrackedProp_UnknownProperty)
		VRHOST_NAME(TrackedProp_InvalidDevice)
		VRHOST_NAME(TrackedProp_CouldNotContactServer)
		VRHOST_NAME(TrackedProp_ValueNotProvidedByDevice)
		VRHOST_NAME(TrackedProp_StringExceedsMaximumLength)
		VRHOST_NAME(TrackedProp_NotYetAvailable)
		VRHOST_NAME(TrackedProp_PermissionDenied)
		VRHOST_NAME(TrackedProp_InvalidOperation)
		VRHOST_NAME(TrackedProp_CannotWriteToWildcards)
		VRHOST_NAME(TrackedProp_IPCReadFailure)
		default:
			break;
	}
	return Numbered("TrackedProp", error);
}

std::string PropertyWriteTypeName(vr::EPropertyWriteType write_type)
{
	switch (write_type)
	{
		VRHOST_NAME(PropertyWrite_Set)
		VRHOST_NAME(PropertyWrite_Erase)
		VRHOST_NAME(PropertyWrite_SetError)
		default:
			break;
	}
	return Numbered("PropertyWrite", write_type);
}

// Covers the init error codes listed below; any other code, including valid ones not listed, is
// printed by number.
std::string InitErrorName(vr::EVRInitError error)
{
	switch (error)
	{
		VRHOST_NAME(VRInitError_None)
		VRHOST_NAME(VRInitError_Unknown)
		VRHOST_NAME(VRInitError_Init_InstallationNotFound)
		VRHOST_NAME(VRInitError_Init_InstallationCorrupt)
		VRHOST_NAME(VRInitError_Init_VRClientDLLNotFound)
		VRHOST_NAME(VRInitError_Init_FileNotFound)
		VRHOST_NAME(VRInitError_Init_FactoryNotFound)
		VRHOST_NAME(VRInitError_Init_InterfaceNotFound)
		VRHOST_NAME(VRInitError_Init_InvalidInterface)
		VRHOST_NAME(VRInitError_Init_UserConfigDirectoryInvalid)
		VRHOST_NAME(VRInitError_Init_HmdNotFound)
		VRHOST_NAME(VRInitError_Init_NotInitialized)
		VRHOST_NAME(VRInitError_Init_PathRegistryNotFound)
		VRHOST_NAME(VRInitError_Init_NoConfigPath)
		VRHOST_NAME(VRInitError_Init_NoLogPath)
		VRHOST_NAME(VRInitError_Init_PathRegistryNotWritable)
		VRHOST_NAME(VRInitError_Init_AppInfoInitFailed)
		VRHOST_NAME(VRInitError_Init_Retry)
		VRHOST_NAME(VRInitError_Init_InitCanceledByUser)
		VRHOST_NAME(VRInitError_Init_AnotherAppLaunching)
		VRHOST_NAME(VRInitError_Init_SettingsInitFailed)
		VRHOST_NAME(VRInitError_Init_ShuttingDown)
		VRHOST_NAME(VRInitError_Init_TooManyObjects)
		VRHOST_NAME(VRInitError_Init_NoServerForBackgroundApp)
		VRHOST_NAME(VRInitError_Init_NotSupportedWithCompositor)
		VRHOST_NAME(VRInitError_Init_NotAvailableToUtilityApps)
		VRHOST_NAME(VRInitError_Init_Internal)
		VRHOST_NAME(VRInitError_Init_HmdDriverIdIsNone)
		VRHOST_NAME(VRInitError_Driver_Failed)
		VRHOST_NAME(VRInitError_Driver_Unknown)
		VRHOST_NAME(VRInitError_Driver_HmdUnknown)
		VRHOST_NAME(VRInitError_Driver_NotLoaded)
		VRHOST_NAME(VRInitError_Driver_RuntimeOutOfDate)
		VRHOST_NAME(VRInitError_Driver_HmdInUse)
		VRHOST_NAME(VRInitError_Driver_NotCalibrated)
		VRHOST_NAME(VRInitError_Driver_CalibrationInvalid)
		VRHOST_NAME(VRInitError_Driver_HmdDisplayNotFound)
		VRHOST_NAME(VRInitError_Driver_TrackedDeviceInterfaceUnknown)
		VRHOST_NAME(VRInitError_Driver_HmdDriverIdOutOfBounds)
		VRHOST_NAME(VRInitError_Driver_HmdDisplayMirrored)
		VRHOST_NAME(VRInitError_IPC_ServerInitFailed)
		VRHOST_NAME(VRInitError_IPC_ConnectFailed)
		VRHOST_NAME(VRInitError_IPC_SharedStateInitFailed)
		VRHOST_NAME(VRInitError_IPC_CompositorInitFailed)
		VRHOST_NAME(VRInitError_IPC_MutexInitFailed)
		VRHOST_NAME(VRInitError_IPC_Failed)
		default:
			break;
	}
	return Numbered("VRInitError", error);
}

std::string InputErrorName(vr::EVRInputError error)
{
	switch (error)
	{
		VRHOST_NAME(VRInputError_None)
		VRHOST_NAME(VRInputError_NameNotFound)
		VRHOST_NAME(VRInputError_WrongType)
		VRHOST_NAME(VRInputError_InvalidHandle)
		VRHOST_NAME(VRInputError_InvalidParam)
		VRHOST_NAME(VRInputError_NoSteam)
		VRHOST_NAME(VRInputError_MaxCapacityReached)
		VRHOST_NAME(VRInputError_IPCError)
		VRHOST_NAME(VRInputError_NoActiveActionSet)
		VRHOST_NAME(VRInputError_InvalidDevice)
		VRHOST_NAME(VRInputError_InvalidSkeleton)
		VRHOST_NAME(VRInputError_InvalidBoneCount)
		VRHOST_NAME(VRInputError_InvalidCompressedData)
		VRHOST_NAME(VRInputError_NoData)
		VRHOST_NAME(VRInputError_BufferTooSmall)
		VRHOST_NAME(VRInputError_MismatchedActionManifest)
		VRHOST_NAME(VRInputError_MissingSkeletonData)
		VRHOST_NAME(VRInputError_InvalidBoneIndex)
		default:
			break;
	}
	return Numbered("VRInputError", error);
}

std::string SettingsErrorName(vr::EVRSettingsError error)
{
	switch (error)
	{
		VRHOST_NAME(VRSettingsError_None)
		VRHOST_NAME(VRSettingsError_IPCFailed)
		VRHOST_NAME(VRSettingsError_WriteFailed)
		VRHOST_NAME(VRSettingsError_ReadFailed)
		VRHOST_NAME(VRSettingsError_JsonParseFailed)
		VRHOST_NAME(VRSettingsError_UnsetSettingHasNoDefault)
		default:
			break;
	}
	return Numbered("VRSettingsError", error);
}

// Takes a plain uint32_t because event types arrive as raw integers. The VREvent_ enumerators
// convert to it for the case labels.
std::string EventTypeName(uint32_t event_type)
{
	switch (event_type)
	{
		VRHOST_NAME(VREvent_None)
		VRHOST_NAME(VREvent_TrackedDeviceActivated)
		VRHOST_NAME(VREvent_TrackedDeviceDeactivated)
		VRHOST_NAME(VREvent_TrackedDeviceUpdated)
		VRHOST_NAME(VREvent_TrackedDeviceUserInteractionStarted)
		VRHOST_NAME(VREvent_TrackedDeviceUserInteractionEnded)
		VRHOST_NAME(VREvent_IpdChanged)
		VRHOST_NAME(VREvent_EnterStandbyMode)
		VRHOST_NAME(VREvent_LeaveStandbyMode)
		VRHOST_NAME(VREvent_TrackedDeviceRoleChanged)
		VRHOST_NAME(VREvent_WatchdogWakeUpRequested)
		VRHOST_NAME(VREvent_LensDistortionChanged)
		VRHOST_NAME(VREvent_PropertyChanged)
		VRHOST_NAME(VREvent_WirelessDisconnect)
		VRHOST_NAME(VREvent_WirelessReconnect)
		VRHOST_NAME(VREvent_ButtonPress)
		VRHOST_NAME(VREvent_ButtonUnpress)
		VRHOST_NAME(VREvent_ButtonTouch)
		VRHOST_NAME(VREvent_ButtonUntouch)
		VRHOST_NAME(VREvent_Quit)
		VRHOST_NAME(VREvent_ProcessQuit)
		VRHOST_NAME(VREvent_QuitAcknowledged)
		VRHOST_NAME(VREvent_DriverRequestedQuit)
		VRHOST_NAME(VREvent_Input_HapticVibration)
		VRHOST_NAME(VREvent_Input_BindingLoadFailed)
		VRHOST_NAME(VREvent_Input_BindingLoadSuccessful)
		default:
			break;
	}
	// Unlisted event types come out as "VREvent(n)".
	return Numbered("VREvent", event_type);
}

#undef VRHOST_NAME

std::string PropertyTagName(vr::PropertyTypeTag_t tag)
{
	switch (tag)
	{
		case vr::k_unInvalidPropertyTag: return "invalid";
		case vr::k_unFloatPropertyTag: return "float";
		case vr::k_unInt32PropertyTag: return "int32";
		case vr::k_unUint64PropertyTag: return "uint64";
		case vr::k_unBoolPropertyTag: return "bool";
		case vr::k_unStringPropertyTag: return "string";
		case vr::k_unErrorPropertyTag: return "error";
		case vr::k_unDoublePropertyTag: return "double";
		case vr::k_unHmdMatrix34PropertyTag: return "matrix34";
		case vr::k_unHmdMatrix44PropertyTag: return "matrix44";
		case vr::k_unHmdVector3PropertyTag: return "vector3";
		case vr::k_unHmdVector4PropertyTag: return "vector4";
		default: break;
	}
	// Unknown tags print as "tag(n)". DecodePropertyValue relies on this to label hex dumps of any
	// tag.
	return Numbered("tag", tag);
}

std::string Quote(const char *text)
{
	// A null pointer gives the unquoted marker, so it cannot be confused with any quoted result,
	// including a quoted empty string.
	if (!text)
		return "<null>";
	return Quote(std::string(text));
}

std::string Quote(const std::string &text)
{
	std::string out = "\"";
	// Iterating as unsigned char keeps bytes 0x80 and above from comparing as negative. They fail
	// the control-character test and are copied through unchanged, so UTF-8 text survives.
	for (unsigned char c : text)
	{
		switch (c)
		{
			case '"': out += "\\\""; break;
			case '\\': out += "\\\\"; break;
			case '\n': out += "\\n"; break;
			case '\r': out += "\\r"; break;
			case '\t': out += "\\t"; break;
			default:
				// Remaining control bytes and DEL become two-digit hex escapes, e.g. byte 0x01
				// becomes \x01. Eight bytes hold the four escape characters plus the terminator.
				if (c < 0x20 || c == 0x7F)
				{
					char buf[8];
					std::snprintf(buf, sizeof(buf), "\\x%02X", c);
					out += buf;
				}
				else
				{
					out += static_cast<char>(c);
				}
		}
	}
	out += "\"";
	return out;
}

namespace {

// Dumps at most the first 64 bytes as space-separated uppercase pairs. A 100-byte buffer gives 64
// pairs followed by " ..." to show the cut. Size 0 with non-null data gives an empty string.
std::string Hex(const void *data, uint32_t size)
{
	if (!data)
		return "<null>";
	const uint8_t *bytes = static_cast<const uint8_t *>(data);
	std::string out;
	const uint32_t shown = size < 64 ? size : 64;
	for (uint32_t i = 0; i < shown; ++i)
	{
		// Two hex digits plus the terminator fit in four bytes.
		char buf[4];
		std::snprintf(buf, sizeof(buf), "%02X", bytes[i]);
		if (i)
			out += ' ';
		out += buf;
	}
	if (shown < size)
		out += " ...";
	return out;
}

// Produces for example "<3 bytes: not a float>" when a fixed-size tag arrives with a different
// length.
std::string WrongSize(uint32_t size, const char *what)
{
	return "<" + std::to_string(size) + " bytes: not " + what + ">";
}

// The caller must guarantee count floats of readable data; DecodePropertyValue checks the struct
// size first.
std::string Floats(const void *data, uint32_t count)
{
	std::string out = "[";
	for (uint32_t i = 0; i < count; ++i)
	{
		float f;
		// Copying through memcpy avoids reading a float from a possibly unaligned byte address.
		std::memcpy(&f, static_cast<const uint8_t *>(data) + i * sizeof(float), sizeof(f));
		char buf[48];
		// Every element after the first is preceded by ", ", giving e.g. "[1.000000, 0.000000,
		// 0.000000]".
		std::snprintf(buf, sizeof(buf), "%s%f", i ? ", " : "", f);
		out += buf;
	}
	return out + "]";
}

}  // namespace

// Renders one tagged property buffer. Fixed-size tags must match their type's size exactly or
// produce a WrongSize note, and no value is read in that case.
std::string DecodePropertyValue(vr::PropertyTypeTag_t tag, const void *data, uint32_t size)
{
	// A null pointer is only rejected when bytes are claimed. Null with size 0 goes on to the
	// tag's own checks, which report a wrong size or an empty dump.
	if (!data && size)
		return "<null buffer>";
	char buf[64];
	switch (tag)
	{
		case vr::k_unFloatPropertyTag:
		{
			if (size != sizeof(float))
				return WrongSize(size, "a float");
			float v;
			std::memcpy(&v, data, sizeof(v));
			std::snprintf(buf, sizeof(buf), "%f", v);
			return buf;
		}
		case vr::k_unDoublePropertyTag:
		{
			if (size != sizeof(double))
				return WrongSize(size, "a double");
			double v;
			std::memcpy(&v, data, sizeof(v));
			std::snprintf(buf, sizeof(buf), "%f", v);
			return buf;
		}
		case vr::k_unInt32PropertyTag:
		{
			if (size != sizeof(int32_t))
				return WrongSize(size, "an int32");
			int32_t v;
			std::memcpy(&v, data, sizeof(v));
			return std::to_string(v);
		}
		case vr::k_unUint64PropertyTag:
		{
			if (size != sizeof(uint64_t))
				return WrongSize(size, "a uint64");
			uint64_t v;
			std::memcpy(&v, data, sizeof(v));
			return std::to_string(v);
		}
		// The byte is read as uint8_t, not bool, because a bool holding anything other than 0 or 1
		// is undefined behaviour in C++. A stored 2 therefore prints as "<bool byte 2>" instead of
		// being guessed as true.
		case vr::k_unBoolPropertyTag:
		{
			if (size != sizeof(bool))
				return WrongSize(size, "a bool");
			uint8_t v;
			std::memcpy(&v, data, 1);
			if (v > 1)
				return "<bool byte " + std::to_string(v) + ">";
			return v ? "true" : "false";
		}
		case vr::k_unStringPropertyTag:
		{
			const char *chars = static_cast<const char *>(data);
			// Looks for a terminator only inside the reported size. A size of 0 counts as
			// unterminated and yields a quoted empty string tagged " <unterminated>".
			const void *nul = size ? std::memchr(chars, '\0', size) : nullptr;
			if (!nul)
				return Quote(std::string(chars ? chars : "", size)) + " <unterminated>";
			// With a terminator present, the string stops at the first NUL, so bytes after it are
			// not shown.
			return Quote(std::string(chars));
		}
		case vr::k_unHmdMatrix34PropertyTag:
			if (size != sizeof(vr::HmdMatrix34_t))
				return WrongSize(size, "a matrix34");
			// A 3x4 matrix is printed as its 12 floats in memory order, flattened into one list.
			return Floats(data, 12);
		case vr::k_unHmdVector3PropertyTag:
			if (size != sizeof(vr::HmdVector3_t))
				return WrongSize(size, "a vector3");
			return Floats(data, 3);
		default:
			break;
	}
	// Tags without a decoder, such as matrix44, vector4, error or unknown values, fall back to a
	// labelled hex dump, e.g. "<matrix44 64 bytes: 00 00 ...>".
	return "<" + PropertyTagName(tag) + " " + std::to_string(size) + " bytes: " + Hex(data, size) + ">";
}

}  // namespace vrhost
