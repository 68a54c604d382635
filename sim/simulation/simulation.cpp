// vrserver.exe of the simulation: the driver on this machine, end to end.
//
//   vrserver.exe [--driver PATH | --registered] [--seconds N]
//
// With --registered it runs as SteamVR started on a user's PC: on the machine it is given
// it loads the driver SteamVR has registered (openvrpaths.vrpath), and sets nothing up.
//
// Makes a fresh simulated machine (unless VEMO_PLATFORM_ROOT names one) with the application
// folder installed on its drive C:, a playing PC sound and a SteamVR settings file, plugs the
// simulated headset in on its USB road and lets it stream, starts its heartbeats and its
// sound reception on the network road, loads the driver into the SteamVR-like host as
// SteamVR's server does, sends haptic pulses back, ends
// the microphone bridge once to see the watchdog restart it, then cleans up and prints what
// crossed each road. It runs under SteamVR's server name: the bridge lives only while a
// vrserver.exe process runs. The headset's microphone streams to the bridge, which writes it
// to the machine's virtual audio device. Exit code 0 when every road carried what it should.
//
// Where the machine allows it, it runs in a process and network space of its own, so that no
// other vrserver.exe or vemo_mic.exe, and no other user of the bridge's port, takes part.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <tuple>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_machine.h"
#include "private_space.h"
#include "sim_headset/microphone_headset.h"
#include "sim_headset/displayport_headset.h"
#include "sim_headset/network_headset.h"
#include "sim_headset/usb_headset.h"
#include "vrhost/host.h"
#include "vrhost/names.h"
#include "sim_steamvr/registered_drivers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The file's content; what could be read of it when reading fails (a process whose /proc
// files are read ends meanwhile: the read fails with "no such process").
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();  // a failing read ends the copy; it throws nothing
    return content.str();
}

// Living vemo_mic.exe processes of this machine (they inherit its VEMO_PLATFORM_ROOT).
std::set<int> Bridges(const std::string& root) {
    std::set<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (ec || exe.filename() != "vemo_mic.exe") continue;
        const std::string env = ReadFile((entry.path() / "environ").string());
        if (env.find("VEMO_PLATFORM_ROOT=" + root + '\0') == std::string::npos) continue;
        found.insert(std::stoi(name));
    }
    return found;
}

struct BridgeWatch {
    std::set<int> seen;
    int starts = 0;
    void Look(const std::string& root) {
        for (int pid : Bridges(root)) {
            if (seen.insert(pid).second) ++starts;
        }
    }
};

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The machine's files: the driver folder as the companion installs it, its settings, the PC's
// sound and SteamVR's per-user files. Returns the installed driver library.
std::string SetUpMachine(const fs::path& root, const fs::path& app_driver, uint16_t audio_port) {
    const fs::path driver = root / "drives/c/VemoVR/driver";
    fs::create_directories(driver);
    fs::copy(app_driver, driver, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    WriteFile(driver / "bin/win64/WyxPlugin.ini",
              "[VEMO]\ncontrollertype=0\nMicWork=1\nAudioCapturePort=" + std::to_string(audio_port) +
                  "\nVemoAudioModel=1\nAudioDelayTime=0\n");
    WriteFile(root / "audio.ini", "[render]\nformat=float\nrate=48000\nchannels=2\n[sound]\npattern=ramp\n");
    const fs::path config = root / "drives/c/Program Files (x86)/Steam/config";
    WriteFile(root / "drives/c/Users/vemo/AppData/Local/openvr/openvrpaths.vrpath",
              "{\n   \"config\" : [ \"C:\\\\Program Files (x86)\\\\Steam\\\\config\" ]\n}\n");
    WriteFile(config / "steamvr.vrsettings",
              "{\n   \"lastVersionNotice\" : \"1.21.8\",\n   \"steamvr\" : {\n      \"motionSmoothing\" : true\n   }\n}\n");
    return (driver / "bin/win64/driver_vemozelt.dll").string();
}

// The file once it has stopped changing (its writer has gone quiet), at most after timeout.
std::string WhenQuiet(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string last = ReadFile(path);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        std::string now = ReadFile(path);
        if (now == last) break;
        last = std::move(now);
    }
    return last;
}

std::string Fixed(double v, int digits = 1) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(digits);
    s << v;
    return s.str();
}

// ---- what the run measures: latencies on each road and the watchdog's share of a core ----

// The median and the 99th percentile of a set of values.
struct Spread {
    size_t count = 0;
    double p50 = 0;
    double p99 = 0;
};

Spread Percentiles(std::vector<double> values) {
    Spread spread;
    spread.count = values.size();
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    spread.p50 = values[(values.size() - 1) / 2];
    spread.p99 = values[static_cast<size_t>(std::ceil(0.99 * static_cast<double>(values.size()))) - 1];
    return spread;
}

std::string Milliseconds(const Spread& spread) {
    return "p50 " + Fixed(spread.p50, 2) + " ms, p99 " + Fixed(spread.p99, 2) + " ms";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A pose as the host got it, at the moment the driver reported it.
struct PoseUpdate {
    uint32_t device;
    Clock::time_point at;
    float position[3];
};

// From each sent pose report to the pose update it became: the latest report of that kind
// with that position sent before the update.
Spread ReportToPoseLatency(const std::vector<sim_headset::UsbHeadset::SentPose>& sent,
                           const std::vector<PoseUpdate>& updates, const vrhost::Host& host) {
    std::map<std::tuple<int, float, float, float>, std::vector<Clock::time_point>> sent_at;
    for (const auto& s : sent) sent_at[{s.kind, s.position[0], s.position[1], s.position[2]}].push_back(s.sent);
    std::map<uint32_t, int> kinds;
    for (const auto& d : host.Devices()) {
        kinds[d.index] = d.device_class == vr::TrackedDeviceClass_HMD ? 0 : d.serial.find("left") != std::string::npos ? 1 : 2;
    }
    std::vector<double> latencies;
    for (const auto& u : updates) {
        const auto it = sent_at.find({kinds[u.device], u.position[0], u.position[1], u.position[2]});
        if (it == sent_at.end()) continue;
        const auto after = std::upper_bound(it->second.begin(), it->second.end(), u.at);
        if (after == it->second.begin()) continue;
        latencies.push_back(Ms(u.at - *(after - 1)));
    }
    return Percentiles(latencies);
}

// The CPU time a thread of this process has used, found by its name; -1 when none has it.
double ThreadCpuSeconds(const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm = ReadFile((task.path() / "comm").string());
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm != name) continue;
        std::istringstream schedstat(ReadFile((task.path() / "schedstat").string()));
        double nanoseconds = -1;
        if (schedstat >> nanoseconds) return nanoseconds / 1e9;
        // Without scheduler statistics: user and system time in clock ticks.
        const std::string stat = ReadFile((task.path() / "stat").string());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) user = std::atof(field.c_str());
            if (i == 15) system = std::atof(field.c_str());
        }
        return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return -1;
}

}  // namespace

int RunSimulation(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path app_driver = self.parent_path().parent_path() / "app/driver";
    std::string driver;
    bool registered = false;
    double seconds = 3.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--driver" && i + 1 < argc) {
            driver = argv[++i];
        } else if (arg == "--registered") {
            registered = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1.5, std::atof(argv[++i]));
        } else {
            std::cerr << "usage: vrserver.exe [--driver PATH | --registered] [--seconds N]\n";
            return 2;
        }
    }

    // A fresh machine of our own unless the caller gave one.
    std::string root;
    bool own_machine = false;
    if (const char* given = std::getenv("VEMO_PLATFORM_ROOT"); given && *given) {
        root = given;
    } else {
        std::string tmpl = (fs::temp_directory_path() / "vemo-machine-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        setenv("VEMO_PLATFORM_ROOT", root.c_str(), 1);
        own_machine = true;
    }
    const std::string log_path = root + "/vrserver.log";
    const uint16_t audio_port = 29714;
    std::vector<sim_steamvr::RegisteredDriver> registrations;
    if (registered) {
        // SteamVR loads what is registered; this host runs the first driver it can load.
        registrations = sim_steamvr::RegisteredDrivers();
        for (const auto& r : registrations) {
            if (driver.empty() && r.problem.empty()) driver = r.library;
        }
        if (driver.empty()) {
            std::cerr << "simulation: no registered driver can be loaded (" << registrations.size() << " registered)\n";
            for (const auto& r : registrations) std::cerr << "  " << r.folder << ": " << r.problem << "\n";
            return 1;
        }
    }
    if (driver.empty()) driver = SetUpMachine(root, app_driver, audio_port);
    // The virtual audio device the bridge writes the microphone to: its render side and
    // microphone among the endpoints, its device node, its control device.
    bridge_machine::SetUp(root);
    // SteamVR's server runs in its own folder, where the bridge it starts keeps its files.
    const fs::path server_folder = fs::path(root) / "drives/c/Program Files (x86)/Steam/steamapps/common/SteamVR/bin/win64";
    fs::create_directories(server_folder);
    fs::current_path(server_folder);

    sim_headset::NetworkOptions network_options;
    network_options.audio_port = audio_port;
    network_options.pattern = sim_headset::SoundPattern::Ramp;
    network_options.expected_sample_rate = 48000;
    sim_headset::NetworkHeadset network(network_options);
    if (!network.StartReceiving()) {
        std::cerr << "simulation: the headset could not receive on " << network_options.address << ":" << audio_port << "\n";
        return 1;
    }
    network.StartHeartbeats(100ms);

    sim_headset::MicrophoneHeadset microphone;
    microphone.StartStreaming();

    sim_headset::UsbHeadset headset;
    if (!headset.Plug()) {
        std::cerr << "simulation: the headset's USB socket could not be made in " << root << "\n";
        return 1;
    }
    // Its panel on the DisplayPort road, for the GPU to see.
    sim_headset::DisplayPortHeadset display;
    display.Plug();
    sim_headset::StreamOptions stream;
    stream.rate_hz = 250;
    stream.lens_period_s = 1.0;
    stream.other_kinds_period_s = 1.0;
    stream.short_report_period_s = 0.5;
    headset.StartStreaming(stream);

    std::mutex pose_mutex;
    std::vector<PoseUpdate> pose_updates;
    vrhost::HostOptions options;
    options.log_file_path = log_path;
    options.log_timestamps = true;
    options.on_pose_update = [&](uint32_t device, const vr::DriverPose_t& pose) {
        const PoseUpdate update{device, Clock::now(),
                                {static_cast<float>(pose.vecPosition[0]), static_cast<float>(pose.vecPosition[1]),
                                 static_cast<float>(pose.vecPosition[2])}};
        std::lock_guard<std::mutex> lock(pose_mutex);
        pose_updates.push_back(update);
    };
    vrhost::Host host(options);
    if (!host.Load(driver) || !host.CreateProvider() || host.Init() != vr::VRInitError_None) {
        std::cerr << "simulation: the driver did not start: " << host.LastError() << "\n";
        return 1;
    }

    // Run: frames at 90 Hz, two haptic pulses once the controllers are active and then one
    // every 100 ms, the bridge ended once, and the bridge processes watched throughout. The
    // watchdog's CPU time is taken over the steady part, once the bridge is back.
    BridgeWatch bridges;
    bool pulsed = false, bridge_killed = false;
    std::vector<Clock::time_point> pulses_pushed;
    Clock::time_point next_pulse{};
    std::vector<std::pair<uint32_t, vr::PropertyContainerHandle_t>> haptic_devices;
    std::vector<vr::VRInputComponentHandle_t> haptic_handles;
    double watchdog_cpu_start = -1;
    double baseline_cpu_start = -1;
    Clock::time_point steady_start{};
    // What looking every 10 ms costs by itself on this machine (waking up is not free under a
    // hypervisor): a thread that only sleeps 10 ms at a time, measured beside the watchdog.
    std::atomic<bool> baseline_stop{false};
    std::thread baseline([&] {
        pthread_setname_np(pthread_self(), "sleep baseline");
        while (!baseline_stop.load()) std::this_thread::sleep_for(10ms);
    });
    double restart_ms = -1;
    Clock::time_point killed_at;
    const auto start = Clock::now();
    auto next_frame = start;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (Clock::now() >= next_frame) {
            host.RunFrame();
            next_frame += 11111us;
        }
        bridges.Look(root);
        if (!bridge_killed && t > 1.0 && !bridges.seen.empty()) {
            for (int pid : Bridges(root)) kill(pid, SIGKILL);
            killed_at = Clock::now();
            bridge_killed = true;
        }
        if (bridge_killed && restart_ms < 0 && bridges.starts >= 2) {
            restart_ms = std::chrono::duration<double, std::milli>(Clock::now() - killed_at).count();
        }
        if (!pulsed && t > 1.5) {
            for (const auto& d : host.Devices()) {
                if (d.device_class != vr::TrackedDeviceClass_Controller || d.state != vrhost::DeviceState::Active) continue;
                if (auto haptic = host.InputComponent(d.container, "/output/haptic")) {
                    pulses_pushed.push_back(Clock::now());
                    host.PushHapticEvent(d.index, d.container, haptic->handle, 0.05f, 0.0f, 0.5f);
                    haptic_devices.emplace_back(d.index, d.container);
                    haptic_handles.push_back(haptic->handle);
                    pulsed = true;
                }
            }
            next_pulse = Clock::now() + 100ms;
        }
        if (pulsed && !haptic_devices.empty() && Clock::now() >= next_pulse) {
            const size_t which = pulses_pushed.size() % haptic_devices.size();
            pulses_pushed.push_back(Clock::now());
            host.PushHapticEvent(haptic_devices[which].first, haptic_devices[which].second, haptic_handles[which], 0.02f,
                                 160.0f, 0.25f);
            next_pulse += 100ms;
        }
        if (watchdog_cpu_start < 0 && restart_ms >= 0 && t > 1.5) {
            watchdog_cpu_start = ThreadCpuSeconds("vemo watchdog");
            baseline_cpu_start = ThreadCpuSeconds("sleep baseline");
            steady_start = Clock::now();
        }
        std::this_thread::sleep_for(2ms);
    }
    const double ran = std::chrono::duration<double>(Clock::now() - start).count();
    const double watchdog_cpu_end = ThreadCpuSeconds("vemo watchdog");
    const double baseline_cpu_end = ThreadCpuSeconds("sleep baseline");
    const double steady_seconds = std::chrono::duration<double>(Clock::now() - steady_start).count();
    baseline_stop.store(true);
    baseline.join();
    headset.WaitForHaptics(pulses_pushed.size(), 2s);
    host.Cleanup();
    host.Unload();
    headset.StopStreaming();
    const auto sent = headset.SentByKind();
    const auto haptics = headset.Haptics();
    const auto sent_poses = headset.SentPoses();
    headset.Unplug();
    network.Sync(1s);
    network.StopHeartbeats();
    network.StopReceiving();
    microphone.StopStreaming();
    const std::string device_audio = WhenQuiet(root + "/vac-audio.bin", 3s);
    const auto mic_runs = microphone.Runs(device_audio);
    const bool mic_ok = !mic_runs.empty() &&
                        std::all_of(mic_runs.begin(), mic_runs.end(), [](const auto& r) { return r.matches; });
    const std::string mic_records = ReadFile((server_folder / "logmic.txt").string());
    const std::string endpoint_calls = ReadFile(root + "/endpoint-calls.txt");
    const sim_headset::SoundCounters sound = network.Counters();
    const auto arrivals = network.Arrivals();
    bridges.Look(root);
    const std::string settings_after = ReadFile(root + "/drives/c/Program Files (x86)/Steam/config/steamvr.vrsettings");
    // Written by the driver (jsoncpp's spacing) or, on a user's PC, by the companion first (Qt's).
    const bool smoothing_off = settings_after.find("\"motionSmoothing\" : \"false\"") != std::string::npos ||
                               settings_after.find("\"motionSmoothing\": \"false\"") != std::string::npos;

    // The report.
    std::cout << "VemoVR driver on this machine, " << Fixed(ran) << " s (machine " << root << ")\n";
    for (const auto& r : registrations) {
        std::cout << "SteamVR's registered driver " << r.folder << ": "
                  << (r.library == driver ? "\"" + r.name + "\" loaded" : r.problem.empty() ? "not loaded (one driver per host)" : r.problem)
                  << "\n";
    }
    std::cout << "USB road (HID, through hidapi_sim)\n";
    std::cout << "  headset -> driver: ";
    const char* kinds[] = {"HMD", "left", "right", "lens", "kind 4", "kind 5", "kind 6", "kind 7"};
    for (int k = 0; k < 8; ++k) std::cout << (k ? ", " : "") << kinds[k] << " " << (sent.count(k) ? sent.at(k) : 0);
    std::cout << ", short " << (sent.count(-1) ? sent.at(-1) : 0) << " reports; " << headset.Dropped() << " lost\n";
    std::cout << "  devices:\n";
    size_t active = 0;
    for (const auto& d : host.Devices()) {
        const bool was_active = d.state == vrhost::DeviceState::Active || d.state == vrhost::DeviceState::Deactivated;
        active += was_active;
        std::cout << "    " << d.index << " " << vrhost::Quote(d.serial) << " " << vrhost::DeviceClassName(d.device_class)
                  << (was_active ? ", activated" : ", not activated") << ", " << Fixed(d.pose_updates / ran)
                  << " poses/s\n";
    }
    std::cout << "  input seen:\n";
    for (const auto& d : host.Devices()) {
        if (d.device_class != vr::TrackedDeviceClass_Controller) continue;
        std::map<std::string, std::pair<uint64_t, float>> pressed_or_max;  // presses, max value
        std::map<std::string, bool> last;
        for (const auto& u : host.InputUpdates()) {
            const auto component = host.InputComponentByHandle(u.handle);
            if (!component || component->container != d.container) continue;
            auto& entry = pressed_or_max[u.name];
            if (u.kind == vrhost::InputKind::Boolean) {
                if (u.bool_value && !last[u.name]) ++entry.first;
                last[u.name] = u.bool_value;
            } else {
                entry.second = std::max(entry.second, std::fabs(u.scalar_value));
            }
        }
        std::cout << "    " << d.serial << ":";
        for (const auto& [name, value] : pressed_or_max) {
            const auto component = host.InputComponent(d.container, name);
            if (!component || component->kind == vrhost::InputKind::Haptic) continue;
            if (component->kind == vrhost::InputKind::Boolean) {
                if (value.first) std::cout << " " << name << " x" << value.first;
            } else if (value.second > 0) {
                std::cout << " " << name << " up to " << Fixed(value.second, 2);
            }
        }
        std::cout << "\n";
    }
    std::cout << "  driver -> headset: " << haptics.size() << " haptic reports\n";
    for (size_t i = 0; i < haptics.size() && i < 3; ++i) {
        const auto& h = haptics[i];
        std::cout << "    controller " << int(h.controller) << ", " << Fixed(h.duration, 2) << " s, " << Fixed(h.frequency, 1)
                  << " Hz, amplitude " << Fixed(h.amplitude, 2) << ": " << sim_headset::HexBytes(h.raw.data(), 14)
                  << " ...\n";
    }
    if (haptics.size() > 3) std::cout << "    ... and " << haptics.size() - 3 << " more, one every 100 ms\n";
    std::cout << "Network road (UDP)\n";
    std::cout << "  headset -> driver: " << network.HeartbeatsSent() << " heartbeats from " << network_options.address
              << " to port 29722\n";
    std::cout << "  driver -> headset: " << sound.packets << " PC-sound packets at " << sound.sample_rate << " Hz, "
              << sound.sequence_gaps << " sequence gaps (" << sound.missing << " missing), " << sound.bad_packets
              << " bad" << (sound.bad_packets ? " (first: " + sound.first_problem + ")" : std::string()) << "\n";
    std::cout << "Microphone road (UDP 29712)\n";
    std::cout << "  headset -> bridge: " << microphone.Sent() << " MicAudioPackets of 972 bytes (32000 Hz, 2 channels, 16 bits; one per "
              << Fixed(microphone.options().period.count() / 1000.0) << " ms) from " << microphone.options().address << "\n";
    std::cout << "  bridge -> virtual audio device: " << device_audio.size() / 1920 << " blocks of 1920 bytes";
    if (!mic_runs.empty()) {
        std::cout << ", in " << mic_runs.size() << (mic_runs.size() == 1 ? " run" : " runs") << " of the bridge:";
        for (const auto& r : mic_runs) {
            if (r.matches) {
                std::cout << " datagrams " << r.first_packet << "-" << r.first_packet + r.packets - 1 << " (" << r.packets / 2 << " blocks);";
            } else {
                std::cout << " " << r.problem << ";";
            }
        }
        std::cout << (mic_ok ? " each the headset's sound in order, nothing missing or changed" : " NOT what the headset sent");
    }
    std::cout << "\n";
    std::vector<std::string> records;
    for (size_t at = 0; at < mic_records.size();) {
        const size_t end = mic_records.find('\0', at);
        records.push_back(mic_records.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? mic_records.size() : end + 1;
    }
    std::cout << "  bridge set-up: logmic.txt";
    for (const auto& r : records) std::cout << " \"" << r << "\"";
    const bool default_set = endpoint_calls.find(std::string("default ") + bridge_machine::kMicId + " 2") != std::string::npos;
    std::cout << "; default recording device " << (default_set ? std::string("\"") + bridge_machine::kMicName + "\" for every role" : "unchanged")
              << "\n";
    std::cout << "SteamVR settings: motionSmoothing " << (smoothing_off ? "is \"false\"" : "was not switched off") << "\n";
    std::cout << "Microphone bridge: started " << bridges.starts << " times";
    if (restart_ms >= 0) std::cout << " (ended by hand once, back after " << Fixed(restart_ms) << " ms)";
    std::cout << "; it ends by itself once no vrserver.exe runs\n";
    // Latencies of this run.
    std::vector<PoseUpdate> updates;
    {
        std::lock_guard<std::mutex> lock(pose_mutex);
        updates = pose_updates;
    }
    const Spread pose_latency = ReportToPoseLatency(sent_poses, updates, host);
    std::vector<double> haptic_latencies;
    for (size_t i = 0; i < haptics.size() && i < pulses_pushed.size(); ++i) {
        haptic_latencies.push_back(Ms(haptics[i].received - pulses_pushed[i]));
    }
    const Spread haptic_latency = Percentiles(haptic_latencies);
    std::vector<double> spacings;
    for (size_t i = 1; i < arrivals.size(); ++i) spacings.push_back(Ms(arrivals[i] - arrivals[i - 1]));
    const Spread spacing = Percentiles(spacings);
    std::cout << "Latency (this run)\n";
    std::cout << "  headset report -> host pose update: " << Milliseconds(pose_latency) << " (" << pose_latency.count
              << " reports)\n";
    std::cout << "  haptic event -> report on the USB road: " << Milliseconds(haptic_latency) << " ("
              << haptic_latency.count << " pulses)\n";
    std::cout << "  PC-sound packet spacing: " << Milliseconds(spacing);
    if (arrivals.size() > 2) {
        // The stream's own rate: the least-squares slope of arrival time over packet number
        // (packets leave in bursts of one device period, so the first and last alone mislead).
        const double n = static_cast<double>(arrivals.size());
        double sum_i = 0, sum_t = 0, sum_ii = 0, sum_it = 0;
        for (size_t i = 0; i < arrivals.size(); ++i) {
            const double t = Ms(arrivals[i] - arrivals.front());
            sum_i += static_cast<double>(i);
            sum_t += t;
            sum_ii += static_cast<double>(i) * static_cast<double>(i);
            sum_it += static_cast<double>(i) * t;
        }
        const double slope = (n * sum_it - sum_i * sum_t) / (n * sum_ii - sum_i * sum_i);
        std::cout << ", " << Fixed(slope, 4) << " ms a packet: drift " << Fixed((slope - 5.0) * (n - 1), 2) << " ms over "
                  << Fixed(Ms(arrivals.back() - arrivals.front()) / 1000, 2) << " s (" << Fixed((slope / 5.0 - 1) * 1e6, 0)
                  << " ppm) against 5 ms";
    }
    std::cout << " (" << arrivals.size() << " packets)\n";
    std::cout << "Watchdog: ";
    if (watchdog_cpu_start >= 0 && watchdog_cpu_end >= 0 && steady_seconds > 0) {
        std::cout << Fixed(100 * (watchdog_cpu_end - watchdog_cpu_start) / steady_seconds, 2)
                  << " % of a core in steady state (" << Fixed(steady_seconds, 1)
                  << " s, bridge running, looking every 10 ms); a thread that only sleeps 10 ms at a time: "
                  << Fixed(100 * (baseline_cpu_end - baseline_cpu_start) / steady_seconds, 2) << " %\n";
    } else {
        std::cout << "its thread (\"vemo watchdog\") was not found or the bridge was not back in time\n";
    }
    std::cout << "Driver log: " << host.LogLineCount() << " lines in " << log_path << "\n";
    std::cout.flush();

    const bool ok = active == 3 && haptics.size() >= 2 && bridges.starts >= 1 && sound.packets > 0 && mic_ok &&
                    sound.bad_packets == 0 && smoothing_off;
    if (!ok) std::cout << "simulation: something did not cross (see above)\n";
    if (own_machine) {
        std::error_code ec;
        // The bridge may still run for a moment; its files go with the machine.
        fs::remove_all(root, ec);
    }
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    return RunInPrivateSpace([&] { return RunSimulation(argc, argv); });
}
