// vrserver.exe: runs a SteamVR driver library the way SteamVR's server does, in a vrhost::Host.
//
//   vrserver.exe <driver library> [--seconds N] [--omit INTERFACE_VERSION]...
//
// Loads the library, asks its factory for "IServerTrackedDeviceProvider_004", calls Init,
// calls RunFrame at 90 Hz for N seconds (default: until SIGINT or SIGTERM), then Cleanup,
// unloads and prints a summary. The driver's log lines go to stdout, each prefixed by the
// local time. Exit code: 0 on success, 1 when loading, the factory or Init fails, 2 for a
// bad command line.
#include <vrhost/host.h>
#include <vrhost/names.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Written only by OnStopSignal and polled once per pass of the frame loop in main; volatile
// sig_atomic_t is the type a signal handler may set and the loop may then read.
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int)
{
	g_stop = 1;
}

// Zeroed flags mean no SA_RESTART: the handler only raises g_stop, and the loop notices it within
// one 2 ms sleep.
void InstallStopHandlers()
{
	struct sigaction action;
	std::memset(&action, 0, sizeof(action));
	action.sa_handler = OnStopSignal;
	sigemptyset(&action.sa_mask);
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
}

// Returns 2 so every command-line error in main can end with "return Usage(...)" and give the
// bad-command-line exit code.
int Usage(const std::string &problem)
{
	std::cerr << "vrserver: " << problem << "\n"
	          << "usage: vrserver.exe <driver library> [--seconds N] [--omit INTERFACE_VERSION]...\n";
	return 2;
}

const char *StateName(vrhost::DeviceState state)
{
	switch (state)
	{
		case vrhost::DeviceState::Added: return "added, not activated";
		case vrhost::DeviceState::Activating: return "activating";
		case vrhost::DeviceState::Active: return "active";
		case vrhost::DeviceState::ActivateFailed: return "Activate failed";
		case vrhost::DeviceState::Deactivated: return "deactivated";
	}
	// Reached only for a value outside the enumerators listed above.
	return "?";
}

// Runs on every path after a successful Load, including the failure paths that have already called
// Unload, so it reads only what the host has recorded. An empty driver_versions, as the
// factory-failure path passes, prints "unknown".
void PrintSummary(const vrhost::Host &host, const std::vector<std::string> &driver_versions, const std::string &init_result)
{
	std::cout << "vrserver: summary\n";
	std::cout << "  driver built against:";
	if (driver_versions.empty())
		std::cout << " unknown";
	for (size_t i = 0; i < driver_versions.size(); ++i)
		std::cout << (i ? ", " : " ") << driver_versions[i];
	std::cout << "\n";
	std::cout << "  init result: " << init_result << "\n";
	std::cout << "  interfaces asked for:";
	const std::vector<std::string> requests = host.InterfaceRequests();
	if (requests.empty())
		std::cout << " none";
	for (size_t i = 0; i < requests.size(); ++i)
		std::cout << (i ? ", " : " ") << requests[i];
	std::cout << "\n";

	const std::vector<vrhost::DeviceRecord> devices = host.Devices();
	size_t activated = 0;
	// Deactivated counts as activated because a device reaches it only after being active, so the
	// count covers devices that were ever active.
	for (const vrhost::DeviceRecord &d : devices)
		if (d.state == vrhost::DeviceState::Active || d.state == vrhost::DeviceState::Deactivated)
			++activated;
	std::cout << "  devices added: " << devices.size() << ", activated: " << activated << "\n";
	for (const vrhost::DeviceRecord &d : devices)
		std::cout << "    " << d.index << " " << vrhost::Quote(d.serial) << " " << vrhost::DeviceClassName(d.device_class) << ": "
		          << StateName(d.state) << ", " << d.pose_updates << " pose updates\n";
	std::cout << "  driver log lines: " << host.LogLineCount() << "\n";
	std::cout.flush();
}

// SteamVR sets an HMD's display up once it is active: window, render target, viewports.
void QueryActiveHmdDisplays(vrhost::Host &host, std::vector<uint32_t> &queried)
{
	for (const vrhost::DeviceRecord &d : host.Devices())
	{
		if (d.device_class != vr::TrackedDeviceClass_HMD || d.state != vrhost::DeviceState::Active)
			continue;
		// queried keeps each HMD from being queried twice, even when its first query found no
		// display component. This matters because this runs before every RunFrame.
		if (std::find(queried.begin(), queried.end(), d.index) != queried.end())
			continue;
		queried.push_back(d.index);
		const std::optional<vrhost::DisplayRecord> display = host.QueryDisplay(d.index);
		if (!display)
		{
			host.HostLog("device " + std::to_string(d.index) + " offers no display component");
			continue;
		}
		std::ostringstream line;
		line << "display of device " << d.index << ": window " << display->width << "x" << display->height << " at " << display->x << "," << display->y
		     << (display->on_desktop ? ", on the desktop" : ", direct mode") << ", render target " << display->render_width << "x" << display->render_height;
		for (int eye = 0; eye < 2; ++eye)
		{
			const vrhost::EyeViewport &v = display->viewports[eye];
			line << (eye == 0 ? ", left eye " : ", right eye ") << v.width << "x" << v.height << " at " << v.x << "," << v.y;
		}
		host.HostLog(line.str());
	}
}

}  // namespace

int main(int argc, char **argv)
{
	std::string library;
	// A negative value is the marker for no time limit; the parser below rejects any negative the
	// user gives, so it cannot be confused with one.
	double seconds = -1.0;  // run until a stop signal
	vrhost::HostOptions options;
	for (int i = 1; i < argc; ++i)
	{
		const std::string arg = argv[i];
		if (arg == "--seconds")
		{
			if (i + 1 >= argc)
				return Usage("--seconds needs a number");
			const char *text = argv[++i];
			char *end = nullptr;
			seconds = std::strtod(text, &end);
			// The whole argument must parse. For example, "1.5s" fails because end points at 's',
			// "inf" and "nan" fail isfinite, and "-3" fails the sign check.
			if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0)
				return Usage(std::string("--seconds needs a number of seconds, not '") + text + "'");
		}
		else if (arg == "--omit")
		{
			if (i + 1 >= argc)
				return Usage("--omit needs an interface version");
			options.omitted_interfaces.insert(argv[++i]);
		}
		else if (!arg.empty() && arg[0] == '-')
		{
			return Usage("unknown option " + arg);
		}
		else if (library.empty())
		{
			library = arg;
		}
		else
		{
			return Usage("more than one driver library given");
		}
	}
	if (library.empty())
		return Usage("no driver library given");

	// Driver log lines go to stdout with the local-time prefix, while vrserver's own errors go to
	// stderr.
	options.log_stream = &std::cout;
	options.log_timestamps = true;
	// The driver's own threads may outlive Cleanup; its code stays mapped until exit.
	options.keep_library_mapped = true;
	options.max_history = 100000;
	vrhost::Host host(options);

	InstallStopHandlers();

	if (!host.Load(library))
	{
		std::cerr << "vrserver: " << host.LastError() << "\n";
		return 1;
	}

	int return_code = 0;
	// return_code receives whatever the factory reports, and is printed only when no provider
	// comes back.
	if (!host.CreateProvider(vr::IServerTrackedDeviceProvider_Version, &return_code))
	{
		std::cerr << "vrserver: the factory gave no " << vr::IServerTrackedDeviceProvider_Version << " (return code " << return_code << ")\n";
		host.Unload();
		PrintSummary(host, {}, "not called");
		return 1;
	}

	// SteamVR reads the driver's interface table before it initialises the provider.
	const std::vector<std::string> driver_versions = host.InterfaceVersions();
	const vr::EVRInitError init = host.Init();
	// Pairs the error's name with its number, for example a name followed by " (0)" for
	// VRInitError_None; it is also passed to the summary.
	const std::string init_text = vrhost::InitErrorName(init) + " (" + std::to_string(static_cast<int>(init)) + ")";
	if (init != vr::VRInitError_None)
	{
		std::cerr << "vrserver: Init failed: " << init_text << "\n";
		host.Unload();
		PrintSummary(host, driver_versions, init_text);
		return 1;
	}
	std::ostringstream running;
	running << "provider initialised; running ";
	if (seconds >= 0)
		running << "for " << seconds << " s";
	else
		running << "until SIGINT or SIGTERM";
	host.HostLog(running.str());

	const auto start = std::chrono::steady_clock::now();
	// 11111 µs is 1/90 s rounded down, so frames run slightly faster than 90 Hz.
	const auto frame = std::chrono::microseconds(11111);  // 90 Hz, as SteamVR drives RunFrame
	auto next_frame = start;
	std::vector<uint32_t> queried_displays;
	while (!g_stop)
	{
		const auto now = std::chrono::steady_clock::now();
		// With --seconds 0 the loop breaks on its first pass, so RunFrame is never called, but
		// Cleanup still is.
		if (seconds >= 0 && std::chrono::duration<double>(now - start).count() >= seconds)
			break;
		if (now >= next_frame)
		{
			QueryActiveHmdDisplays(host, queried_displays);
			host.RunFrame();
			// Frames stay on a fixed grid from start. If the loop fell more than a frame behind,
			// for example after a 50 ms stall, the grid restarts one frame from now instead of
			// firing a burst of catch-up frames.
			next_frame += frame;
			if (next_frame < now)
				next_frame = now + frame;
		}
		// The short sleep bounds both how late a frame may start and how quickly a stop signal or
		// the time limit is seen.
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	if (g_stop)
		host.HostLog("stop signal received");

	// Cleanup must come before Unload, since the provider's code lives in the library; the summary
	// follows both so that it shows the final device states.
	host.Cleanup();
	host.Unload();
	PrintSummary(host, driver_versions, init_text);
	return 0;
}
