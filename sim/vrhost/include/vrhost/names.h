// Readable names of OpenVR values, for call records, summaries and test messages.
#pragma once

#include <openvr_driver.h>

#include <cstdint>
#include <string>

namespace vrhost {

// Each returns the header's enumerator name ("TrackedDeviceClass_HMD", "Prop_UserIpdMeters_Float",
// ...) or, for a value the header does not name, the type's prefix with the number
// ("TrackedDeviceClass(9)", "Prop(12345)").
std::string DeviceClassName(vr::ETrackedDeviceClass device_class);
std::string PropertyName(vr::ETrackedDeviceProperty prop);
std::string PropertyErrorName(vr::ETrackedPropertyError error);
std::string PropertyWriteTypeName(vr::EPropertyWriteType write_type);
std::string InitErrorName(vr::EVRInitError error);
std::string InputErrorName(vr::EVRInputError error);
std::string SettingsErrorName(vr::EVRSettingsError error);
std::string EventTypeName(uint32_t event_type);

// "float", "int32", "uint64", "bool", "string", "double", "matrix34", ... or "tag(N)".
std::string PropertyTagName(vr::PropertyTypeTag_t tag);

// The value of a property as text: floats and doubles with six decimals ("0.063400"),
// integers in decimal, bools as true/false, strings quoted with C escapes. A size that does
// not fit the tag gives "<N bytes: not a float>" and the like; other tags give hex bytes.
std::string DecodePropertyValue(vr::PropertyTypeTag_t tag, const void *data, uint32_t size);

// A C string quoted with C escapes ("a\n" becomes "\"a\\n\""), or <null>.
std::string Quote(const char *text);
std::string Quote(const std::string &text);

}  // namespace vrhost
