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
	struct Rep
	{
		uintptr_t ptr;
		ptrdiff_t adj;
	} rep;
	static_assert(sizeof(F) == sizeof(Rep), "unexpected member-function-pointer size");
	std::memcpy(&rep, &f, sizeof(rep));
	if ((rep.ptr & 1) == 0)
		return static_cast<size_t>(-1);  // not virtual
	return (rep.ptr - 1) / sizeof(void *);
}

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
	EXPECT_EQ(expected, versions);
	EXPECT_STREQ("IVRServerDriverHost_006", vr::IVRServerDriverHost_Version);
	EXPECT_STREQ("IVRProperties_001", vr::IVRProperties_Version);
	EXPECT_STREQ("IVRDriverLog_001", vr::IVRDriverLog_Version);
	EXPECT_STREQ("IVRDriverInput_003", vr::IVRDriverInput_Version);
}

}  // namespace
