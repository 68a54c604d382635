// The host's side of a device's display component: SteamVR asks the HMD for it after
// activation and queries the panel geometry and the distortion mesh from it.
#include "host_state.h"

namespace vrhost {
namespace {

// Interface name under which every display query below is recorded, so CallCount and WaitForCall
// lookups for these queries use this same string.
const char *const kDisplay = "IVRDisplayComponent";

// Shared by QueryDisplay and EyeOutputViewport so both record a viewport result in the same text
// form.
std::string ViewportText(const EyeViewport &v)
{
	return Format("x=%u y=%u width=%u height=%u", v.x, v.y, v.width, v.height);
}

}  // namespace

// The display component of a device, asked for as SteamVR asks; null when there is none.
static vr::IVRDisplayComponent *DisplayComponentOf(Host &host, uint32_t index)
{
	// Goes through Host::GetComponent, so the lookup is itself recorded as a GetComponent call,
	// and an unknown device or one whose driver has no display component gives null.
	return static_cast<vr::IVRDisplayComponent *>(host.GetComponent(index, vr::IVRDisplayComponent_Version));
}

std::optional<DisplayRecord> Host::QueryDisplay(uint32_t index)
{
	// An unknown device or one without a display returns nullopt before any display call is made
	// or recorded. Otherwise every field of the record comes from a driver call wrapped in
	// BeginOutbound and CompleteOutbound, in a fixed order that tests can rely on.
	vr::IVRDisplayComponent *display = DisplayComponentOf(*this, index);
	if (!display)
		return std::nullopt;
	HostState &s = *state_;
	DisplayRecord record;

	uint64_t seq = s.BeginOutbound(kDisplay, "GetWindowBounds", Format("device=%u", index));
	display->GetWindowBounds(&record.x, &record.y, &record.width, &record.height);
	s.CompleteOutbound(seq, Format("x=%d y=%d width=%u height=%u", record.x, record.y, record.width, record.height));

	seq = s.BeginOutbound(kDisplay, "IsDisplayOnDesktop", Format("device=%u", index));
	record.on_desktop = display->IsDisplayOnDesktop();
	s.CompleteOutbound(seq, record.on_desktop ? "true" : "false");

	seq = s.BeginOutbound(kDisplay, "IsDisplayRealDisplay", Format("device=%u", index));
	record.real_display = display->IsDisplayRealDisplay();
	s.CompleteOutbound(seq, record.real_display ? "true" : "false");

	seq = s.BeginOutbound(kDisplay, "GetRecommendedRenderTargetSize", Format("device=%u", index));
	display->GetRecommendedRenderTargetSize(&record.render_width, &record.render_height);
	s.CompleteOutbound(seq, Format("width=%u height=%u", record.render_width, record.render_height));

	// The loop counters 0 and 1 are cast straight to EVREye, so index 0 holds the left eye and 1
	// the right. All viewports are queried before any projection, so the recorded order is
	// viewport, viewport, projection, projection.
	for (int eye = 0; eye < 2; ++eye)
	{
		EyeViewport &v = record.viewports[eye];
		seq = s.BeginOutbound(kDisplay, "GetEyeOutputViewport", Format("device=%u eye=%d", index, eye));
		display->GetEyeOutputViewport(static_cast<vr::EVREye>(eye), &v.x, &v.y, &v.width, &v.height);
		s.CompleteOutbound(seq, ViewportText(v));
	}
	for (int eye = 0; eye < 2; ++eye)
	{
		EyeProjection &p = record.projections[eye];
		seq = s.BeginOutbound(kDisplay, "GetProjectionRaw", Format("device=%u eye=%d", index, eye));
		display->GetProjectionRaw(static_cast<vr::EVREye>(eye), &p.left, &p.right, &p.top, &p.bottom);
		s.CompleteOutbound(seq, Format("left=%f right=%f top=%f bottom=%f", p.left, p.right, p.top, p.bottom));
	}
	return record;
}

std::optional<EyeViewport> Host::EyeOutputViewport(uint32_t index, vr::EVREye eye)
{
	vr::IVRDisplayComponent *display = DisplayComponentOf(*this, index);
	if (!display)
		return std::nullopt;
	HostState &s = *state_;
	EyeViewport v;
	const uint64_t seq = s.BeginOutbound(kDisplay, "GetEyeOutputViewport", Format("device=%u eye=%d", index, static_cast<int>(eye)));
	display->GetEyeOutputViewport(eye, &v.x, &v.y, &v.width, &v.height);
	s.CompleteOutbound(seq, ViewportText(v));
	return v;
}

std::optional<vr::DistortionCoordinates_t> Host::ComputeDistortion(uint32_t index, vr::EVREye eye, float u, float v)
{
	vr::IVRDisplayComponent *display = DisplayComponentOf(*this, index);
	if (!display)
		return std::nullopt;
	HostState &s = *state_;
	const uint64_t seq = s.BeginOutbound(kDisplay, "ComputeDistortion", Format("device=%u eye=%d u=%f v=%f", index, static_cast<int>(eye), u, v));
	// The caller gets the driver's struct as returned; the record shows only the three colour
	// pairs, each value with six decimals.
	const vr::DistortionCoordinates_t d = display->ComputeDistortion(eye, u, v);
	s.CompleteOutbound(seq, Format("red=(%f,%f) green=(%f,%f) blue=(%f,%f)", d.rfRed[0], d.rfRed[1], d.rfGreen[0], d.rfGreen[1], d.rfBlue[0], d.rfBlue[1]));
	return d;
}

}  // namespace vrhost
