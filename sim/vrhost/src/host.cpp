/*
 * Drives an OpenVR driver library outside SteamVR: it loads the library with dlopen, obtains a
 * provider through HmdDriverFactory, runs Init, RunFrame and Cleanup on it, and lets tests inspect
 * everything the driver did. Host is a thin front over the HostState in state_, which owns the
 * library handle, the factory, the provider, the host interfaces handed to the driver, and the
 * recorded devices, properties, input, events, log lines and calls. Calls into the driver are
 * wrapped in BeginOutbound and CompleteOutbound so they appear in the call record. Shared records
 * are read under state_->mutex, while device activation and deactivation are posted to a host
 * thread and awaited with WaitIdle. The expected order is Load, CreateProvider, Init, RunFrame as
 * often as needed, Cleanup, then Unload, which the destructor also runs.
 */
#include "host_state.h"

#include <vrhost/names.h>

#include <dlfcn.h>

#include <algorithm>

namespace vrhost {
namespace {

// Interface names for call records of the library factory, the provider and device drivers.
const char *const kLibrary = "DriverLibrary";
const char *const kProvider = "IServerTrackedDeviceProvider";
const char *const kDevice = "ITrackedDeviceServerDriver";

// A null pointer is recorded as the word null rather than through %p.
std::string PointerText(const void *p)
{
	return p ? Format("%p", p) : std::string("null");
}

}  // namespace

Host::Host(HostOptions options) : state_(new HostState(std::move(options))) {}

Host::~Host()
{
	// Unload runs Cleanup if the provider is still initialized, so destroying a Host ends the
	// driver session before the library is closed.
	Unload();
}

// ---- Driver lifecycle ----------------------------------------------------------------------

bool Host::Load(const std::string &library_path)
{
	HostState &s = *state_;
	// A Host holds one library at a time. A second Load fails without touching the first, so
	// Unload must come before loading another.
	if (s.library)
	{
		s.last_error = "a driver library is already loaded";
		HostLog(s.last_error);
		return false;
	}
	// RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than
	// at a later call. RTLD_NODELETE keeps the code mapped after dlclose, so function pointers
	// into it stay callable after Unload.
	int flags = RTLD_NOW | RTLD_LOCAL;
	if (s.options.keep_library_mapped)
		flags |= RTLD_NODELETE;
	// Clears any earlier message so the one read after a failed dlopen belongs to this call; the
	// same is done again before dlsym.
	dlerror();
	void *library = dlopen(library_path.c_str(), flags);
	if (!library)
	{
		const char *why = dlerror();
		s.last_error = "cannot load " + library_path + ": " + (why ? why : "unknown error");
		HostLog(s.last_error);
		return false;
	}
	dlerror();
	void *symbol = dlsym(library, "HmdDriverFactory");
	if (!symbol)
	{
		s.last_error = library_path + " exports no HmdDriverFactory";
		HostLog(s.last_error);
		// The handle is closed and neither library nor factory is stored, so IsLoaded stays false
		// after a failed Load.
		dlclose(library);
		return false;
	}
	s.library = library;
	s.factory = reinterpret_cast<HmdDriverFactoryFn>(symbol);
	s.last_error.clear();
	HostLog("loaded " + library_path);
	return true;
}

bool Host::IsLoaded() const
{
	return state_->library != nullptr;
}

void *Host::FindSymbol(const char *name) const
{
	if (!state_->library || !name)
		return nullptr;
	// Looks the name up through this library's own handle. Without a library, or with a null name,
	// it returns null without calling dlsym.
	return dlsym(state_->library, name);
}

// Untyped factory call. The record notes whether a return code pointer was passed and, if so, its
// value after the call. With no library loaded, no call is made or recorded and null is returned.
void *Host::CallFactory(const char *interface_name, int *return_code)
{
	HostState &s = *state_;
	if (!s.factory)
	{
		s.last_error = "no driver library loaded";
		HostLog("HmdDriverFactory not called: " + s.last_error);
		return nullptr;
	}
	const uint64_t sequence = s.BeginOutbound(kLibrary, "HmdDriverFactory",
	                                          "name=" + Quote(interface_name) + " return_code=" + (return_code ? "set" : "null"));
	void *result = s.factory(interface_name, return_code);
	s.CompleteOutbound(sequence, PointerText(result) + (return_code ? Format(" return_code=%d", *return_code) : std::string()));
	return result;
}

vr::IServerTrackedDeviceProvider *Host::CreateProvider(const char *interface_name, int *return_code)
{
	HostState &s = *state_;
	int local_code = 0;
	// A local code stands in when the caller passes none, so the factory always has somewhere to
	// write and the error text can name the code.
	int *code = return_code ? return_code : &local_code;
	void *result = CallFactory(interface_name, code);
	if (!result)
	{
		// With no library, CallFactory has already set last_error, so this message is only for a
		// loaded factory that returned null. On failure the stored provider is left as it was.
		if (s.factory)
		{
			s.last_error = Format("HmdDriverFactory(%s) returned null, return code %d", Quote(interface_name).c_str(), *code);
			HostLog(s.last_error);
		}
		return nullptr;
	}
	// The result is cast to the provider interface whatever name was asked for, so the caller must
	// request an IServerTrackedDeviceProvider version.
	s.provider = static_cast<vr::IServerTrackedDeviceProvider *>(result);
	return s.provider;
}

vr::IServerTrackedDeviceProvider *Host::Provider() const
{
	return state_->provider;
}

vr::EVRInitError Host::Init()
{
	HostState &s = *state_;
	// Without CreateProvider, Init returns Init_NotInitialized and makes no driver call.
	if (!s.provider)
	{
		s.last_error = "Init without a provider";
		HostLog(s.last_error);
		return vr::VRInitError_Init_NotInitialized;
	}
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		// After a Cleanup, as in SteamVR, a new Init is a new session with its own device list.
		if (s.activation_closed)
			s.StartNewSessionLocked();
		// Activation is reopened before the provider's Init runs, so the new session starts open;
		// Cleanup closes it again.
		s.activation_closed = false;
	}
	// The driver receives the address of the context held in HostState, which lives as long as the
	// Host.
	const uint64_t sequence = s.BeginOutbound(kProvider, "Init", "context=" + PointerText(&s.context));
	const vr::EVRInitError result = s.provider->Init(&s.context);
	s.CompleteOutbound(sequence, InitErrorName(result));
	// Only VRInitError_None counts. After any other result, RunFrame and Cleanup do nothing.
	s.initialized = result == vr::VRInitError_None;
	if (!s.initialized)
	{
		s.last_error = "Init returned " + InitErrorName(result);
		HostLog(s.last_error);
	}
	return result;
}

bool Host::IsInitialized() const
{
	return state_->initialized;
}

std::vector<std::string> Host::InterfaceVersions()
{
	HostState &s = *state_;
	std::vector<std::string> versions;
	if (!s.provider)
		return versions;
	const uint64_t sequence = s.BeginOutbound(kProvider, "GetInterfaceVersions", "");
	const char *const *table = s.provider->GetInterfaceVersions();
	// A table without its terminator would run away: stop at a sane count.
	for (size_t i = 0; table && table[i] && i < 256; ++i)
		versions.emplace_back(table[i]);
	std::string text;
	for (const std::string &v : versions)
		text += (text.empty() ? "" : " ") + v;
	// A null table is recorded as "null", while a table that is empty at once is recorded as an
	// empty string. For example, the names "A", "B" followed by null record "A B".
	s.CompleteOutbound(sequence, table ? text : "null");
	return versions;
}

void Host::RunFrame()
{
	HostState &s = *state_;
	// Does nothing before a successful Init, so tests may call it unconditionally.
	if (!s.provider || !s.initialized)
		return;
	const uint64_t sequence = s.BeginOutbound(kProvider, "RunFrame", "");
	s.provider->RunFrame();
	s.CompleteOutbound(sequence, "");
}

void Host::Cleanup()
{
	HostState &s = *state_;
	if (!s.provider || !s.initialized)
		return;
	std::vector<uint32_t> active;
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		// Activation is closed first and the host thread drained, so no activation that is already
		// posted is still running when devices are collected for deactivation.
		s.activation_closed = true;
		s.NotifyLocked();
	}
	s.Thread().WaitIdle();
	// With deactivate_on_cleanup, every device still Active is deactivated on the host thread
	// before the provider's Cleanup. The indices are gathered under the lock and posted after it
	// is released.
	if (s.options.deactivate_on_cleanup)
	{
		{
			std::lock_guard<std::mutex> lock(s.mutex);
			for (const auto &entry : s.devices)
				if (entry.second.state == DeviceState::Active)
					active.push_back(entry.first);
		}
		for (uint32_t index : active)
			s.Thread().Post([&s, index] { s.DeactivateOnHostThread(index); });
		s.Thread().WaitIdle();
	}
	const uint64_t sequence = s.BeginOutbound(kProvider, "Cleanup", "");
	s.provider->Cleanup();
	s.CompleteOutbound(sequence, "");
	// A later Init on the same provider starts a new session, because activation_closed stays set.
	s.initialized = false;
}

void Host::Unload()
{
	HostState &s = *state_;
	if (s.initialized)
		Cleanup();
	// Waits for posted host-thread work before dlclose, so no queued task is still running when
	// the library is closed.
	s.Thread().WaitIdle();
	if (s.library)
	{
		// A failed dlclose is only logged. The handle is dropped anyway, so IsLoaded turns false.
		if (dlclose(s.library) != 0)
		{
			const char *why = dlerror();
			HostLog(std::string("dlclose failed: ") + (why ? why : "unknown error"));
		}
		HostLog("unloaded the driver library");
	}
	s.library = nullptr;
	s.factory = nullptr;
	// With the provider cleared, a later Init reports Init_NotInitialized instead of calling into
	// a closed library.
	s.provider = nullptr;
}

std::string Host::LastError() const
{
	return state_->last_error;
}

// ---- Interfaces ----------------------------------------------------------------------------

vr::IVRDriverContext *Host::DriverContext() { return &state_->context; }
// Each accessor returns the address of an object inside HostState, valid for as long as the Host
// exists.
vr::IVRServerDriverHost *Host::ServerDriverHost() { return &state_->server_driver_host; }
vr::IVRProperties *Host::Properties() { return &state_->properties; }
vr::IVRDriverInput *Host::DriverInput() { return &state_->driver_input; }
vr::IVRDriverLog *Host::DriverLog() { return &state_->driver_log; }
vr::IVRSettings *Host::Settings() { return &state_->settings; }
vr::IVRDriverManager *Host::DriverManager() { return &state_->driver_manager; }
vr::IVRResources *Host::Resources() { return &state_->resources; }

// ---- Devices -------------------------------------------------------------------------------

std::vector<DeviceRecord> Host::Devices() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	// Each result is a copy taken under the lock, so later driver activity does not change it.
	std::vector<DeviceRecord> out;
	for (const auto &entry : state_->devices)
		out.push_back(entry.second);
	return out;
}

std::optional<DeviceRecord> Host::Device(uint32_t index) const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	auto it = state_->devices.find(index);
	if (it == state_->devices.end())
		return std::nullopt;
	return it->second;
}

std::optional<DeviceRecord> Host::DeviceBySerial(const std::string &serial) const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	// Linear search. If two devices share a serial, the first one met in iteration order is
	// returned.
	for (const auto &entry : state_->devices)
		if (entry.second.serial == serial)
			return entry.second;
	return std::nullopt;
}

size_t Host::ActiveDeviceCount() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return static_cast<size_t>(std::count_if(state_->devices.begin(), state_->devices.end(),
	                                         [](const std::pair<const uint32_t, DeviceRecord> &e) { return e.second.state == DeviceState::Active; }));
}

bool Host::ActivateDevice(uint32_t index)
{
	HostState &s = *state_;
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		auto it = s.devices.find(index);
		// Only a device in the Added state is activated. An unknown index, or a device already
		// Active, returns false with nothing posted.
		if (it == s.devices.end() || it->second.state != DeviceState::Added)
			return false;
	}
	s.Thread().Post([&s, index] { s.ActivateOnHostThread(index); });
	// Blocks until the host thread has run the activation. A true result means the activation ran,
	// not that the driver's activation succeeded.
	s.Thread().WaitIdle();
	return true;
}

void *Host::GetComponent(uint32_t index, const char *component_name_and_version)
{
	HostState &s = *state_;
	vr::ITrackedDeviceServerDriver *driver = nullptr;
	{
		// The mutex is held only to fetch the driver pointer. The driver call itself runs without
		// it, and a device with no driver gives null without a record.
		std::lock_guard<std::mutex> lock(s.mutex);
		auto it = s.devices.find(index);
		if (it != s.devices.end())
			driver = it->second.driver;
	}
	if (!driver)
		return nullptr;
	const uint64_t sequence = s.BeginOutbound(kDevice, "GetComponent", Format("device=%u name=%s", index, Quote(component_name_and_version).c_str()));
	void *component = driver->GetComponent(component_name_and_version);
	s.CompleteOutbound(sequence, PointerText(component));
	return component;
}

void Host::WaitForHostThreadIdle()
{
	state_->Thread().WaitIdle();
}

// ---- Properties ----------------------------------------------------------------------------

std::vector<PropertyWriteRecord> Host::PropertyWrites() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return std::vector<PropertyWriteRecord>(state_->property_writes.begin(), state_->property_writes.end());
}

std::vector<PropertyWriteRecord> Host::PropertyWrites(vr::PropertyContainerHandle_t container) const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	std::vector<PropertyWriteRecord> out;
	for (const PropertyWriteRecord &w : state_->property_writes)
		if (w.container == container)
			out.push_back(w);
	return out;
}

std::map<vr::ETrackedDeviceProperty, PropertyValue> Host::StoredProperties(vr::PropertyContainerHandle_t container) const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	auto it = state_->property_store.find(container);
	if (it == state_->property_store.end())
		return {};
	return it->second;
}

std::optional<PropertyValue> Host::StoredProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop) const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	auto it = state_->property_store.find(container);
	if (it == state_->property_store.end())
		return std::nullopt;
	auto p = it->second.find(prop);
	if (p == it->second.end())
		return std::nullopt;
	return p->second;
}

// ---- Input ---------------------------------------------------------------------------------

std::vector<InputComponentRecord> Host::InputComponents() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return state_->input_components;
}

std::optional<InputComponentRecord> Host::InputComponent(vr::PropertyContainerHandle_t container, const std::string &name) const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	const auto &all = state_->input_components;
	// Searches newest first, so if one container creates the same name twice, the later record
	// wins.
	for (auto it = all.rbegin(); it != all.rend(); ++it)
		if (it->container == container && it->name == name)
			return *it;
	return std::nullopt;
}

std::optional<InputComponentRecord> Host::InputComponentByHandle(vr::VRInputComponentHandle_t handle) const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	auto it = state_->input_by_handle.find(handle);
	if (it == state_->input_by_handle.end())
		return std::nullopt;
	// input_by_handle maps a handle to its position in input_components.
	return state_->input_components[it->second];
}

std::vector<InputUpdateRecord> Host::InputUpdates() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return std::vector<InputUpdateRecord>(state_->input_updates.begin(), state_->input_updates.end());
}

uint64_t Host::InputUpdateCount() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return state_->input_update_count;
}

// ---- Events --------------------------------------------------------------------------------

void Host::PushEvent(const vr::VREvent_t &event)
{
	{
		std::lock_guard<std::mutex> lock(state_->mutex);
		state_->event_queue.push_back(event);
		// NotifyLocked is called while the mutex is held and Notify after it is released, the same
		// order SetExiting uses.
		state_->NotifyLocked();
	}
	state_->Notify();
}

void Host::PushHapticEvent(uint32_t device_index, vr::PropertyContainerHandle_t container, vr::VRInputComponentHandle_t component, float duration_seconds, float frequency, float amplitude)
{
	// Zero-initialized, so every event field not set below is zero.
	vr::VREvent_t event = {};
	event.eventType = vr::VREvent_Input_HapticVibration;
	event.trackedDeviceIndex = device_index;
	event.data.hapticVibration.containerHandle = container;
	event.data.hapticVibration.componentHandle = component;
	event.data.hapticVibration.fDurationSeconds = duration_seconds;
	event.data.hapticVibration.fFrequency = frequency;
	event.data.hapticVibration.fAmplitude = amplitude;
	PushEvent(event);
}

size_t Host::PendingEventCount() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return state_->event_queue.size();
}

uint64_t Host::DeliveredEventCount() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return state_->delivered_events;
}

std::vector<VendorEventRecord> Host::VendorEvents() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return std::vector<VendorEventRecord>(state_->vendor_events.begin(), state_->vendor_events.end());
}

std::vector<RestartRequestRecord> Host::RestartRequests() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return std::vector<RestartRequestRecord>(state_->restart_requests.begin(), state_->restart_requests.end());
}

void Host::SetExiting(bool exiting)
{
	{
		std::lock_guard<std::mutex> lock(state_->mutex);
		state_->exiting = exiting;
		state_->NotifyLocked();
	}
	state_->Notify();
}

// ---- Settings ------------------------------------------------------------------------------

std::optional<std::string> Host::SettingText(const std::string &section, const std::string &key) const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return StoredSettingText(*state_, section, key);
}

// ---- Driver log ----------------------------------------------------------------------------

std::vector<std::string> Host::LogLines() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return std::vector<std::string>(state_->log_lines.begin(), state_->log_lines.end());
}

uint64_t Host::LogLineCount() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return state_->log_line_count;
}

bool Host::WaitForLog(const std::string &substring, std::chrono::milliseconds timeout) const
{
	// An empty substring matches any line, since find of an empty string returns 0, so the wait
	// succeeds as soon as any line is kept.
	return WaitForLog([&substring](const std::string &line) { return line.find(substring) != std::string::npos; }, timeout);
}

bool Host::WaitForLog(const std::function<bool(const std::string &)> &matches, std::chrono::milliseconds timeout) const
{
	HostState &s = *state_;
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	std::unique_lock<std::mutex> lock(s.mutex);
	// Starts at 0, so lines logged before this call are checked too.
	uint64_t next = 0;  // number of the next line to look at, counted over every line ever logged
	for (;;)
	{
		const uint64_t first_kept = s.log_line_count - s.log_lines.size();
		if (next < first_kept)
			next = first_kept;
		for (; next < s.log_line_count; ++next)
			if (matches(s.log_lines[static_cast<size_t>(next - first_kept)]))
				return true;
		// Wakes when a new line arrives or the deadline passes. wait_until returns its predicate's
		// value, so a line logged right at the deadline is still examined.
		if (!s.changed.wait_until(lock, deadline, [&] { return s.log_line_count != next; }))
			return false;
	}
}

// ---- Calls ---------------------------------------------------------------------------------

std::vector<CallRecord> Host::Calls() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return std::vector<CallRecord>(state_->calls.begin(), state_->calls.end());
}

std::vector<CallRecord> Host::Calls(const std::string &interface_name, const std::string &method) const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	std::vector<CallRecord> out;
	for (const CallRecord &c : state_->calls)
		if (c.interface_name == interface_name && c.method == method)
			out.push_back(c);
	return out;
}

uint64_t Host::CallCount(const std::string &interface_name, const std::string &method) const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	// Counts are keyed as interface::method, the same key WaitForCall builds.
	auto it = state_->call_counts.find(interface_name + "::" + method);
	return it == state_->call_counts.end() ? 0 : it->second;
}

std::vector<std::string> Host::InterfaceRequests() const
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	return std::vector<std::string>(state_->interface_requests.begin(), state_->interface_requests.end());
}

bool Host::WaitForCall(const std::string &interface_name, const std::string &method, uint64_t count, std::chrono::milliseconds timeout) const
{
	HostState &s = *state_;
	const std::string key = interface_name + "::" + method;
	std::unique_lock<std::mutex> lock(s.mutex);
	// A method with no entry in call_counts never satisfies this wait, even for a count of 0.
	// Otherwise the wait succeeds once the count reaches at least count.
	return s.changed.wait_for(lock, timeout, [&] {
		auto it = s.call_counts.find(key);
		return it != s.call_counts.end() && it->second >= count;
	});
}

bool Host::WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout) const
{
	HostState &s = *state_;
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;)
	{
		uint64_t seen;
		{
			std::lock_guard<std::mutex> lock(s.mutex);
			// generation is read before the condition is evaluated. Any change made after this
			// read makes generation differ, so the wait below returns at once and the condition is
			// checked again.
			seen = s.generation;
		}
		// Evaluated without the lock; a change after `seen` was read wakes the wait below.
		if (condition())
			return true;
		std::unique_lock<std::mutex> lock(s.mutex);
		if (!s.changed.wait_until(lock, deadline, [&] { return s.generation != seen; }))
		{
			// On timeout the condition gets one last check without the lock, so a change at the
			// deadline is still seen.
			lock.unlock();
			return condition();
		}
	}
}

void Host::HostLog(const std::string &message)
{
	// Delegates to HostState::HostLog, which Load, Init and the other failure paths use for their
	// messages.
	state_->HostLog(message);
}

}  // namespace vrhost
