// Slot order of the interfaces SteamVR calls through vtables, and the version table.
// A reordered or inserted virtual function would still compile everywhere, but a real
// SteamVR would call the wrong function: these tests hold the order fixed.
#include <openvr_driver.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of its
// vtable entry.
template <typename F>
size_t Slot(F f)
{
	// Rep mirrors the two-word member-function pointer: ptr holds either a function address or,
	// for a virtual function, 1 plus the vtable byte offset; adj is the this-adjustment and plays
	// no part in the slot.
	struct Rep
	{
		uintptr_t ptr;
		ptrdiff_t adj;
	} rep;
	// If F were not two words, reading it as Rep would be meaningless, so compilation stops here
	// instead.
	static_assert(sizeof(F) == sizeof(Rep), "unexpected member-function-pointer size");
	// The representation is copied out bytewise because a member-function pointer cannot be cast
	// to integers.
	std::memcpy(&rep, &f, sizeof(rep));
	// Function addresses are at least 2-aligned under this ABI, so a clear low bit marks a plain
	// address rather than a vtable offset.
	if ((rep.ptr & 1) == 0)
		return static_cast<size_t>(-1);  // not virtual
	// Slot 3 on x86_64 is stored as 1 + 3 * 8 = 25, and (25 - 1) / 8 gives back 3.
	return (rep.ptr - 1) / sizeof(void *);
}

// Each expected index is the function's position among the interface's virtuals, counted from 0 in
// declaration order.
TEST(OpenVrAbi, ServerTrackedDeviceProviderSlots)
{
	using I = vr::IServerTrackedDeviceProvider;
	EXPECT_EQ(0u, Slot(&I::Init));
	EXPECT_EQ(1u, Slot(&I::Cleanup));
	EXPECT_EQ(2u, Slot(&I::GetInterfaceVersions));
	EXPECT_EQ(3u, Slot(&I::RunFrame));
	EXPECT_EQ(4u, Slot(&I::ShouldBlockStandbyMode));
	EXPECT_EQ(5u, Slot(&I::EnterStandby));
	EXPECT_EQ(6u, Slot(&I::LeaveStandby));
}

TEST(OpenVrAbi, TrackedDeviceServerDriverSlots)
{
	using I = vr::ITrackedDeviceServerDriver;
	EXPECT_EQ(0u, Slot(&I::Activate));
	EXPECT_EQ(1u, Slot(&I::Deactivate));
	EXPECT_EQ(2u, Slot(&I::EnterStandby));
	EXPECT_EQ(3u, Slot(&I::GetComponent));
	EXPECT_EQ(4u, Slot(&I::DebugRequest));
	EXPECT_EQ(5u, Slot(&I::GetPose));
}

TEST(OpenVrAbi, DisplayComponentSlots)
{
	using I = vr::IVRDisplayComponent;
	EXPECT_EQ(0u, Slot(&I::GetWindowBounds));
	EXPECT_EQ(1u, Slot(&I::IsDisplayOnDesktop));
	EXPECT_EQ(2u, Slot(&I::IsDisplayRealDisplay));
	EXPECT_EQ(3u, Slot(&I::GetRecommendedRenderTargetSize));
	EXPECT_EQ(4u, Slot(&I::GetEyeOutputViewport));
	EXPECT_EQ(5u, Slot(&I::GetProjectionRaw));
	EXPECT_EQ(6u, Slot(&I::ComputeDistortion));
}

TEST(OpenVrAbi, ServerDriverHostSlots)
{
	using I = vr::IVRServerDriverHost;
	EXPECT_EQ(0u, Slot(&I::TrackedDeviceAdded));
	EXPECT_EQ(1u, Slot(&I::TrackedDevicePoseUpdated));
	EXPECT_EQ(2u, Slot(&I::VsyncEvent));
	EXPECT_EQ(3u, Slot(&I::VendorSpecificEvent));
	EXPECT_EQ(4u, Slot(&I::IsExiting));
	EXPECT_EQ(5u, Slot(&I::PollNextEvent));
	EXPECT_EQ(6u, Slot(&I::GetRawTrackedDevicePoses));
	EXPECT_EQ(7u, Slot(&I::RequestRestart));
	EXPECT_EQ(8u, Slot(&I::GetFrameTimings));
	EXPECT_EQ(9u, Slot(&I::SetDisplayEyeToHead));
	EXPECT_EQ(10u, Slot(&I::SetDisplayProjectionRaw));
	EXPECT_EQ(11u, Slot(&I::SetRecommendedRenderTargetSize));
}

TEST(OpenVrAbi, PropertiesSettingsLogSlots)
{
	using P = vr::IVRProperties;
	EXPECT_EQ(0u, Slot(&P::ReadPropertyBatch));
	EXPECT_EQ(1u, Slot(&P::WritePropertyBatch));
	EXPECT_EQ(2u, Slot(&P::GetPropErrorNameFromEnum));
	EXPECT_EQ(3u, Slot(&P::TrackedDeviceToPropertyContainer));

	using S = vr::IVRSettings;
	EXPECT_EQ(0u, Slot(&S::GetSettingsErrorNameFromEnum));
	EXPECT_EQ(1u, Slot(&S::SetBool));
	EXPECT_EQ(2u, Slot(&S::SetInt32));
	EXPECT_EQ(3u, Slot(&S::SetFloat));
	EXPECT_EQ(4u, Slot(&S::SetString));
	EXPECT_EQ(5u, Slot(&S::GetBool));
	EXPECT_EQ(6u, Slot(&S::GetInt32));
	EXPECT_EQ(7u, Slot(&S::GetFloat));
	EXPECT_EQ(8u, Slot(&S::GetString));
	EXPECT_EQ(9u, Slot(&S::RemoveSection));
	EXPECT_EQ(10u, Slot(&S::RemoveKeyInSection));

	// Single-method interfaces still pin their method to slot 0, since a virtual inserted ahead of
	// it would move it.
	EXPECT_EQ(0u, Slot(&vr::IVRDriverLog::Log));
	EXPECT_EQ(0u, Slot(&vr::IVRDriverContext::GetGenericInterface));
	EXPECT_EQ(1u, Slot(&vr::IVRDriverContext::GetDriverHandle));
}

TEST(OpenVrAbi, DriverInputManagerResourcesSlots)
{
	using I = vr::IVRDriverInput;
	EXPECT_EQ(0u, Slot(&I::CreateBooleanComponent));
	EXPECT_EQ(1u, Slot(&I::UpdateBooleanComponent));
	EXPECT_EQ(2u, Slot(&I::CreateScalarComponent));
	EXPECT_EQ(3u, Slot(&I::UpdateScalarComponent));
	EXPECT_EQ(4u, Slot(&I::CreateHapticComponent));
	EXPECT_EQ(5u, Slot(&I::CreateSkeletonComponent));
	EXPECT_EQ(6u, Slot(&I::UpdateSkeletonComponent));

	using M = vr::IVRDriverManager;
	EXPECT_EQ(0u, Slot(&M::GetDriverCount));
	EXPECT_EQ(1u, Slot(&M::GetDriverName));
	EXPECT_EQ(2u, Slot(&M::GetDriverHandle));
	EXPECT_EQ(3u, Slot(&M::IsEnabled));

	EXPECT_EQ(0u, Slot(&vr::IVRResources::LoadSharedResource));
	EXPECT_EQ(1u, Slot(&vr::IVRResources::GetResourceFullPath));
}

// Under the Itanium ABI a virtual destructor takes vtable entries where it is declared, which
// would shift every slot declared after it.
TEST(OpenVrAbi, NoVirtualDestructors)
{
	EXPECT_FALSE(std::has_virtual_destructor<vr::IServerTrackedDeviceProvider>::value);
	EXPECT_FALSE(std::has_virtual_destructor<vr::ITrackedDeviceServerDriver>::value);
	EXPECT_FALSE(std::has_virtual_destructor<vr::IVRDisplayComponent>::value);
	EXPECT_FALSE(std::has_virtual_destructor<vr::IVRServerDriverHost>::value);
	EXPECT_FALSE(std::has_virtual_destructor<vr::IVRProperties>::value);
	EXPECT_FALSE(std::has_virtual_destructor<vr::IVRDriverInput>::value);
}

TEST(OpenVrAbi, InterfaceVersionTable)
{
	std::vector<std::string> versions;
	// k_InterfaceVersions ends with a null pointer, which stops the walk.
	for (const char *const *p = vr::k_InterfaceVersions; *p; ++p)
		versions.emplace_back(*p);
	const std::vector<std::string> expected = {
		"IVRSettings_003",
		"ITrackedDeviceServerDriver_005",
		"IVRDisplayComponent_002",
		"IVRDriverDirectModeComponent_007",
		"IVRCameraComponent_003",
		"IServerTrackedDeviceProvider_004",
		"IVRWatchdogProvider_001",
		"IVRVirtualDisplay_002",
		"IVRDriverManager_001",
		"IVRResources_001",
		"IVRCompositorPluginProvider_001",
	};
	// Vector equality checks count and order, so an added, dropped, reordered or re-versioned
	// entry all fail here.
	EXPECT_EQ(expected, versions);
	// These four interfaces are checked through their own version constants, not through
	// k_InterfaceVersions.
	EXPECT_STREQ("IVRServerDriverHost_006", vr::IVRServerDriverHost_Version);
	EXPECT_STREQ("IVRProperties_001", vr::IVRProperties_Version);
	EXPECT_STREQ("IVRDriverLog_001", vr::IVRDriverLog_Version);
	EXPECT_STREQ("IVRDriverInput_003", vr::IVRDriverInput_Version);
}

}  // namespace

namespace {

// The caller must keep offset + sizeof(T) within bytes; memcpy allows unaligned offsets and writes
// in host byte order, little-endian on x86_64.
template <typename T>
void Put(std::vector<uint8_t> &bytes, size_t offset, T value)
{
	std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

}  // namespace

// The structures as SteamVR for Linux x86_64 lays them out, byte by byte: a haptic event in
// its 60-byte VREvent_t, and a property write whose results it writes back into the batch.
TEST(OpenVrAbi, LinuxLayoutsReadAsSteamVrWritesThem)
{
	// Only offsets 0, 4 and 12 to 39 are written; bytes 8 to 11 and 40 to 59 stay zero.
	std::vector<uint8_t> event(60, 0);
	Put<uint32_t>(event, 0, vr::VREvent_Input_HapticVibration);
	Put<uint32_t>(event, 4, 3);
	// A handle with eight distinct bytes makes a shifted or byte-swapped read show up as a
	// different number.
	Put<uint64_t>(event, 12, 0x1122334455667788u);  // data: containerHandle
	Put<uint64_t>(event, 20, 1001);                  // componentHandle
	Put<float>(event, 28, 0.25f);                    // fDurationSeconds
	Put<float>(event, 32, 160.0f);                   // fFrequency
	Put<float>(event, 36, 0.5f);                     // fAmplitude
	// ASSERT rather than EXPECT ends the test on a size mismatch, so the memcpy of sizeof(e) below
	// never reads past the 60-byte buffer.
	ASSERT_EQ(event.size(), sizeof(vr::VREvent_t));
	vr::VREvent_t e;
	std::memcpy(&e, event.data(), sizeof(e));
	EXPECT_EQ(vr::VREvent_Input_HapticVibration, e.eventType);
	EXPECT_EQ(3u, e.trackedDeviceIndex);
	// The data lies at 12, off the union's own alignment: copied out before it is looked at.
	const vr::VREvent_HapticVibration_t haptic = e.data.hapticVibration;
	EXPECT_EQ(0x1122334455667788u, haptic.containerHandle);
	EXPECT_EQ(1001u, haptic.componentHandle);
	EXPECT_EQ(0.25f, haptic.fDurationSeconds);
	EXPECT_EQ(160.0f, haptic.fFrequency);
	EXPECT_EQ(0.5f, haptic.fAmplitude);

	// The three int32 fields fill 0 to 11, bytes 12 to 15 stay zero so the 8-byte pointer lands at
	// 16, and the fields after it sit at 24, 28 and 32.
	std::vector<uint8_t> write(40, 0);
	// buffer only supplies an address to compare; its contents are never read.
	int buffer = 0;
	Put<int32_t>(write, 0, vr::Prop_SerialNumber_String);
	Put<int32_t>(write, 4, vr::PropertyWrite_SetError);
	Put<int32_t>(write, 8, vr::TrackedProp_NotYetAvailable);  // eSetError
	// All 8 bytes of the pointer are stored, so w.pvBuffer must come back equal to &buffer.
	Put<void *>(write, 16, &buffer);                          // pvBuffer
	Put<uint32_t>(write, 24, 4);                              // unBufferSize
	Put<uint32_t>(write, 28, vr::k_unInt32PropertyTag);       // unTag
	// eError lies at 32, after the buffer fields, while eSetError lies at 8; each is checked at
	// its own offset.
	Put<int32_t>(write, 32, vr::TrackedProp_WrongDataType);   // eError, written back by SteamVR
	// As with the event, the size check comes before the copy so memcpy reads only within the 40
	// bytes.
	ASSERT_EQ(write.size(), sizeof(vr::PropertyWrite_t));
	vr::PropertyWrite_t w;
	std::memcpy(&w, write.data(), sizeof(w));
	EXPECT_EQ(vr::Prop_SerialNumber_String, w.prop);
	EXPECT_EQ(vr::PropertyWrite_SetError, w.writeType);
	EXPECT_EQ(vr::TrackedProp_NotYetAvailable, w.eSetError);
	EXPECT_EQ(&buffer, w.pvBuffer);
	EXPECT_EQ(4u, w.unBufferSize);
	EXPECT_EQ(vr::k_unInt32PropertyTag, w.unTag);
	EXPECT_EQ(vr::TrackedProp_WrongDataType, w.eError);
}
