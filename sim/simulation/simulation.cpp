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
// SteamVR's server does, sends haptic pulses back, ends the microphone bridge once to see the
// watchdog restart it, then cleans up and prints what crossed each road. It runs under
// SteamVR's server name: the bridge lives only while a vrserver.exe process runs. The
// headset's microphone streams to the bridge, which writes it to the machine's virtual audio
// device, whose records are taken as they come. Everything it keeps is bounded (counters and
// the latest records; its log file too), so that it may run for hours in flat memory.
//
// The machine's machine.ini may keep one of the headset's roads silent, to see that road
// fail: [headset] heartbeats=0 (no heartbeats), microphone=0 (no microphone datagrams); or
// [network] other_heartbeats=<address>: another program of the PC sends heartbeat-shaped
// datagrams from that loopback address, which take the PC's sound away from the headset for a
// while (see OtherSender), to see the network road fail on the packets the headset missed.
//
// The report ends with one line that says whether every road worked; exit code 0 only then.
//
// Where the machine allows it, it runs in a process and network space of its own, so that no
// other vrserver.exe or vemo_mic.exe, and no other user of the bridge's port, takes part.
#include <arpa/inet.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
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
#include "sim_steamvr/registered_drivers.h"
#include "vemo/machine.h"
#include "vemo/virtual_audio_device.h"
#include "vrhost/host.h"
#include "vrhost/names.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The host's log file: at most this size, and as much again in its previous file.
constexpr uint64_t kLogFileMaxBytes = 8ull * 1024 * 1024;

// The report's last line: vemo_pc reads it to say what the whole chain did.
const char* const kResultWorked =
    "Result: every road worked: the USB, network and microphone roads, SteamVR's settings and the microphone bridge";
const char* const kResultFailed = "Result: FAILED: ";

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
    uint64_t count = 0;
    double p50 = 0;
    double p99 = 0;
};

// Values kept for their percentiles: every one up to a limit, then a uniform sample of that
// size (each value kept with the same chance), so that an hour's run keeps no more than a
// minute's and a short run's figures are exact. Its room is taken (and touched) at once, so
// that the memory of a long run does not creep up as it fills.
class Samples {
public:
    explicit Samples(size_t limit = 4096) : values_(limit, 0.0) {}
    void Add(double value) {
        ++count_;
        if (kept_ < values_.size()) {
            values_[kept_++] = value;
        } else {
            const uint64_t slot = random_() % count_;
            if (slot < kept_) values_[slot] = value;
        }
    }
    uint64_t count() const { return count_; }
    Spread Percentiles() const {
        Spread spread;
        spread.count = count_;
        if (kept_ == 0) return spread;
        std::vector<double> sorted(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(kept_));
        std::sort(sorted.begin(), sorted.end());
        spread.p50 = sorted[(sorted.size() - 1) / 2];
        spread.p99 = sorted[static_cast<size_t>(std::ceil(0.99 * static_cast<double>(sorted.size()))) - 1];
        return spread;
    }

private:
    uint64_t count_ = 0;
    size_t kept_ = 0;
    std::vector<double> values_;
    std::mt19937_64 random_{20240601};
};

std::string Milliseconds(const Spread& spread) {
    return "p50 " + Fixed(spread.p50, 2) + " ms, p99 " + Fixed(spread.p99, 2) + " ms";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// From each pose update the host got to the headset's report it came from: the latest
// report of that kind with that position sent before the update. Fed on the driver's thread.
class PoseLatency {
public:
    PoseLatency(const sim_headset::UsbHeadset& headset, const vrhost::Host*& host) : headset_(headset), host_(host) {}
    void Update(uint32_t device, const vr::DriverPose_t& pose) {
        const auto at = Clock::now();
        const int kind = KindOf(device);
        if (kind < 0) return;
        const float position[3] = {static_cast<float>(pose.vecPosition[0]), static_cast<float>(pose.vecPosition[1]),
                                   static_cast<float>(pose.vecPosition[2])};
        const auto sent = headset_.SentAt(static_cast<uint8_t>(kind), position, at);
        if (!sent) return;
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.Add(Ms(at - *sent));
    }
    Spread Percentiles() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.Percentiles();
    }

private:
    // The report kind of a device: 0 the headset, 1 the left controller, 2 the right one.
    int KindOf(uint32_t device) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = kinds_.find(device);
            if (it != kinds_.end()) return it->second;
        }
        const auto record = host_ ? host_->Device(device) : std::nullopt;
        if (!record) return -1;
        const int kind = record->device_class == vr::TrackedDeviceClass_HMD ? 0 : record->serial.find("left") != std::string::npos ? 1 : 2;
        std::lock_guard<std::mutex> lock(mutex_);
        kinds_[device] = kind;
        return kind;
    }

    const sim_headset::UsbHeadset& headset_;
    const vrhost::Host*& host_;
    mutable std::mutex mutex_;
    std::map<uint32_t, int> kinds_;
    Samples samples_;
};

// The PC's sound as it reached the headset: the spacing of the packets and the stream's own
// rate, the least-squares slope of arrival time over packet number (packets leave in bursts
// of one capture period, so the first and last alone mislead).
class SoundTiming {
public:
    void Add(Clock::time_point arrived) {
        if (count_ == 0) first_ = arrived;
        if (count_ > 0) spacing_.Add(Ms(arrived - last_));
        const double i = static_cast<double>(count_), t = Ms(arrived - first_);
        sum_i_ += i;
        sum_t_ += t;
        sum_ii_ += i * i;
        sum_it_ += i * t;
        last_ = arrived;
        ++count_;
    }
    uint64_t count() const { return count_; }
    Spread Spacing() const { return spacing_.Percentiles(); }
    double Slope() const {
        const double n = static_cast<double>(count_);
        return (n * sum_it_ - sum_i_ * sum_t_) / (n * sum_ii_ - sum_i_ * sum_i_);
    }
    double SpanSeconds() const { return Ms(last_ - first_) / 1000; }

private:
    uint64_t count_ = 0;
    Clock::time_point first_{}, last_{};
    double sum_i_ = 0, sum_t_ = 0, sum_ii_ = 0, sum_it_ = 0;
    Samples spacing_;
};

// What the virtual audio device took, read as it comes (the device's records are taken away,
// so that a long run keeps neither them nor the audio): its runs of the headset's stream, and
// for each block the time from the sending of its second datagram (the one that completes it;
// the first waits one period for it) to the device taking it.
class MicrophoneRoad {
public:
    explicit MicrophoneRoad(const sim_headset::MicrophoneHeadset& headset) : headset_(headset), follower_(headset) {}
    // Takes the device's records; whether they held any audio.
    bool Take() {
        const vemo::vac::Records records = vemo::vac::TakeRecords();
        for (size_t at = 0; at < records.calls.size();) {
            size_t end = records.calls.find('\n', at);
            if (end == std::string::npos) end = records.calls.size();
            const std::string line = records.calls.substr(at, end - at);
            if (line == "write 1920 ok") ++taken_;
            else if (line.rfind("write ", 0) == 0) ++refused_;
            at = end + 1;
        }
        for (int64_t n : follower_.Add(records.audio)) chunks_.push_back(n);
        std::istringstream times(records.times);
        for (long long ns; times >> ns;) times_.push_back(Clock::time_point(std::chrono::nanoseconds(ns)));
        while (chunks_.size() >= 2 && !times_.empty()) {
            const int64_t second = chunks_[1];
            if (second >= 0) {
                if (const auto sent = headset_.SentAt(static_cast<uint64_t>(second))) latency_.Add(Ms(times_.front() - *sent));
            }
            chunks_.pop_front();
            chunks_.pop_front();
            times_.pop_front();
        }
        return !records.audio.empty();
    }
    std::vector<sim_headset::MicrophoneRun> Runs() const { return follower_.Runs(); }
    uint64_t Blocks() const { return follower_.Chunks() / 2; }
    uint64_t Taken() const { return taken_; }
    uint64_t Refused() const { return refused_; }
    Spread Latency() const { return latency_.Percentiles(); }

private:
    const sim_headset::MicrophoneHeadset& headset_;
    sim_headset::MicrophoneAudioFollower follower_;
    std::deque<int64_t> chunks_;
    std::deque<Clock::time_point> times_;
    uint64_t taken_ = 0, refused_ = 0;
    Samples latency_;
};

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

// ---- the report's words ----

const char* const kVaries = " (varies)";

std::string Plural(uint64_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Times(uint64_t n) { return n == 1 ? "once" : n == 2 ? "twice" : std::to_string(n) + " times"; }

std::string ControllerName(uint8_t controller) {
    return controller == 0 ? "left controller" : controller == 1 ? "right controller" : "controller " + std::to_string(controller);
}

// A controller's input as SteamVR saw it, by part (trigger, grip, joystick, buttons): how
// often it was pressed and touched, and the largest value each of its axes reached.
std::string InputSeen(const vrhost::Host& host, vr::PropertyContainerHandle_t container) {
    struct Part {
        uint64_t clicks = 0, touches = 0;
        std::vector<std::pair<std::string, float>> axes;
    };
    std::vector<std::string> order;
    std::map<std::string, Part> parts;
    for (const auto& c : host.InputComponents()) {
        if (c.container != container || c.name.rfind("/input/", 0) != 0) continue;
        const std::string path = c.name.substr(7);
        const size_t slash = path.find('/');
        const std::string part = path.substr(0, slash);
        const std::string what = slash == std::string::npos ? "" : path.substr(slash + 1);
        if (!parts.count(part)) order.push_back(part);
        Part& p = parts[part];
        if (c.kind == vrhost::InputKind::Boolean) {
            (what == "touch" ? p.touches : p.clicks) += c.presses;
        } else if (c.kind == vrhost::InputKind::Scalar) {
            auto it = std::find_if(p.axes.begin(), p.axes.end(), [&](const auto& a) { return a.first == what; });
            if (it == p.axes.end()) p.axes.emplace_back(what, c.max_magnitude);
            else it->second = std::max(it->second, c.max_magnitude);
        }
    }
    std::string out;
    for (const std::string& name : order) {
        const Part& p = parts[name];
        std::vector<std::string> said;
        if (p.clicks) said.push_back("pressed " + Times(p.clicks));
        if (p.touches) said.push_back("touched " + Times(p.touches));
        for (const auto& [axis, max] : p.axes) {
            if (max > 0) said.push_back(axis + " up to " + Fixed(max, 2));
        }
        if (said.empty()) continue;
        // The buttons are named by their letter (/input/a/click).
        const std::string part = name.size() == 1 ? "button " + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])))) : name;
        out += (out.empty() ? "" : "; ") + part;
        for (size_t i = 0; i < said.size(); ++i) out += (i ? ", " : " ") + said[i];
    }
    return out.empty() ? "nothing" : out;
}

// Another program on the PC's network that sends heartbeat-shaped datagrams to port 29722 from
// an address of its own, and listens on the sound's port there, while the PC's sound flows to
// the headset. The driver looks at the sender of every 300th heartbeat again: at one such
// re-check the other program's datagram takes the PC's sound, at the next the headset's own
// takes it back, and the headset misses what the other program got in between. Bursts of 300
// heartbeats, each until the sound has followed, bring both re-checks into a short run.
class OtherSender {
public:
    OtherSender(const std::string& address, sim_headset::NetworkHeadset& headset)
        : other_(Options(address, headset.options().audio_port)), headset_(headset) {}
    ~OtherSender() { Stop(); }

    bool Start() {
        if (!other_.StartReceiving()) return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        other_.StopReceiving();
    }
    bool Done() const { return done_.load(); }
    const std::string& address() const { return other_.options().address; }
    uint64_t Sent() const { return other_.HeartbeatsSent(); }
    uint64_t PacketsTaken() const { return other_.Counters().packets; }
    bool GaveItBack() const { return gave_back_.load(); }

private:
    static sim_headset::NetworkOptions Options(const std::string& address, uint16_t audio_port) {
        sim_headset::NetworkOptions options;
        options.address = address;
        options.audio_port = audio_port;
        options.keep_packets = 0;
        options.keep_arrivals = 0;
        return options;
    }
    void Run() {
        while (!stop_.load() && headset_.Counters().packets < 20) std::this_thread::sleep_for(10ms);
        // The other program takes the sound for some 20 packets, then the headset takes it back.
        if (Burst(other_, [&] { return other_.WaitForPackets(1, 1s); }) && other_.WaitForPackets(20, 10s) &&
            headset_.Sync(10s)) {
            const uint64_t before = headset_.Counters().packets;
            gave_back_.store(Burst(headset_, [&] { return headset_.WaitForPackets(before + 1, 1s); }));
        }
        done_.store(true);
    }
    // Heartbeats from the sender, 300 at a time (a few at once, so that the driver's receive
    // buffer keeps them all), until the driver's re-check has sent the sound to it.
    bool Burst(sim_headset::NetworkHeadset& from, const std::function<bool()>& followed) {
        for (int attempt = 0; attempt < 10 && !stop_.load(); ++attempt) {
            for (int i = 0; i < 300; ++i) {
                if (!from.SendHeartbeat()) return false;
                if (i % 25 == 24) std::this_thread::sleep_for(1ms);
            }
            if (followed()) return true;
        }
        return false;
    }

    sim_headset::NetworkHeadset other_;
    sim_headset::NetworkHeadset& headset_;
    std::atomic<bool> stop_{false}, done_{false}, gave_back_{false};
    std::thread thread_;
};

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
    // The machine may say that the headset keeps one of its roads silent (to see a road fail).
    const bool heartbeats_on = vemo::machine::Setting("headset", "heartbeats", "1") != "0";
    const bool microphone_on = vemo::machine::Setting("headset", "microphone", "1") != "0";
    // Or that another program of the PC's network sends heartbeat-shaped datagrams from an
    // address of its own (to see the headset miss packets of the PC's sound).
    std::string other_heartbeats = vemo::machine::Setting("network", "other_heartbeats", "");
    if (!other_heartbeats.empty()) {
        in_addr parsed{};
        if (inet_pton(AF_INET, other_heartbeats.c_str(), &parsed) != 1 || other_heartbeats == "127.0.0.1" ||
            other_heartbeats == sim_headset::NetworkOptions().address) {
            std::cerr << "simulation: [network] other_heartbeats=" << other_heartbeats
                      << " is not an IPv4 address of another sender than the PC and the headset: no other sender\n";
            other_heartbeats.clear();
        }
    }

    // Every record below is bounded (counters and the latest few), so that SteamVR may run for
    // hours in flat memory.
    sim_headset::NetworkOptions network_options;
    network_options.audio_port = audio_port;
    network_options.pattern = sim_headset::SoundPattern::Ramp;
    network_options.expected_sample_rate = 48000;
    network_options.keep_packets = 0;
    network_options.keep_arrivals = 4096;
    sim_headset::NetworkHeadset network(network_options);
    if (!network.StartReceiving()) {
        std::cerr << "simulation: the headset could not receive on " << network_options.address << ":" << audio_port << "\n";
        return 1;
    }
    if (heartbeats_on) network.StartHeartbeats(100ms);

    sim_headset::MicrophoneHeadset microphone;
    if (microphone_on) microphone.StartStreaming();
    MicrophoneRoad microphone_road(microphone);
    vemo::vac::TakeRecords();  // whatever an earlier run left

    sim_headset::UsbHeadset headset;
    headset.SetHistoryLimits(2048, 64);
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

    const vrhost::Host* host_for_poses = nullptr;
    PoseLatency pose_latency(headset, host_for_poses);
    vrhost::HostOptions options;
    options.log_file_path = log_path;
    options.log_timestamps = true;
    options.max_history = 1000;  // nothing here reads the records: the report takes counters
    options.log_file_max_bytes = kLogFileMaxBytes;
    options.on_pose_update = [&](uint32_t device, const vr::DriverPose_t& pose) { pose_latency.Update(device, pose); };
    vrhost::Host host(options);
    host_for_poses = &host;
    if (!host.Load(driver) || !host.CreateProvider() || host.Init() != vr::VRInitError_None) {
        std::cerr << "simulation: the driver did not start: " << host.LastError() << "\n";
        return 1;
    }

    std::unique_ptr<OtherSender> other_sender;
    if (!other_heartbeats.empty()) {
        other_sender = std::make_unique<OtherSender>(other_heartbeats, network);
        if (!other_sender->Start()) {
            std::cerr << "simulation: the other sender could not receive on " << other_heartbeats << ":" << audio_port << "\n";
            return 1;
        }
    }

    // Run: frames at 90 Hz, two haptic pulses once the controllers are active and then one
    // every 100 ms, the bridge ended once, and the bridge processes watched throughout; what
    // the headset and the virtual audio device got is taken as it comes. The watchdog's CPU
    // time is taken over the steady part, once the bridge is back.
    BridgeWatch bridges;
    bool pulsed = false, bridge_killed = false;
    std::deque<Clock::time_point> pulses_pushed;  // not yet answered on the USB road
    uint64_t pulses = 0;
    Clock::time_point next_pulse{};
    std::vector<std::pair<uint32_t, vr::PropertyContainerHandle_t>> haptic_devices;
    std::vector<vr::VRInputComponentHandle_t> haptic_handles;
    uint64_t haptics_seen = 0, arrivals_seen = 0;
    std::vector<sim_headset::HapticReport> first_haptics;
    Samples haptic_latency;
    SoundTiming sound_timing;
    auto take_usb_and_network = [&] {
        for (const auto& h : headset.HapticsSince(&haptics_seen)) {
            if (first_haptics.size() < 3) first_haptics.push_back(h);
            if (!pulses_pushed.empty()) {
                haptic_latency.Add(Ms(h.received - pulses_pushed.front()));
                pulses_pushed.pop_front();
            }
        }
        for (const auto& arrived : network.ArrivalsSince(&arrivals_seen)) sound_timing.Add(arrived);
    };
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
    auto next_take = start;
    auto next_trim = start + 10s;
    // The run lasts until the other sender, once the sound flows, has taken it and given it back
    // (or given up).
    auto running = [&] {
        const auto ran_for = Clock::now() - start;
        if (ran_for < std::chrono::duration<double>(seconds)) return true;
        return other_sender && !other_sender->Done() && network.Counters().packets > 0 &&
               ran_for < std::chrono::duration<double>(seconds) + 30s;
    };
    while (running()) {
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
                    ++pulses;
                    host.PushHapticEvent(d.index, d.container, haptic->handle, 0.05f, 0.0f, 0.5f);
                    haptic_devices.emplace_back(d.index, d.container);
                    haptic_handles.push_back(haptic->handle);
                    pulsed = true;
                }
            }
            next_pulse = Clock::now() + 100ms;
        }
        if (pulsed && !haptic_devices.empty() && Clock::now() >= next_pulse) {
            const size_t which = pulses % haptic_devices.size();
            pulses_pushed.push_back(Clock::now());
            ++pulses;
            host.PushHapticEvent(haptic_devices[which].first, haptic_devices[which].second, haptic_handles[which], 0.02f,
                                 160.0f, 0.25f);
            next_pulse += 100ms;
        }
        if (watchdog_cpu_start < 0 && restart_ms >= 0 && t > 1.5) {
            watchdog_cpu_start = ThreadCpuSeconds("vemo watchdog");
            baseline_cpu_start = ThreadCpuSeconds("sleep baseline");
            steady_start = Clock::now();
        }
        take_usb_and_network();
        if (Clock::now() >= next_take) {
            microphone_road.Take();
            next_take += 200ms;
        }
        if (Clock::now() >= next_trim) {
            // The records come and go some ten thousand times a second, on a dozen threads:
            // the allocator's free pages go back, so that a long run's memory is what it holds.
            malloc_trim(0);
            next_trim += 10s;
        }
        std::this_thread::sleep_for(2ms);
    }
    const double ran = std::chrono::duration<double>(Clock::now() - start).count();
    const double watchdog_cpu_end = ThreadCpuSeconds("vemo watchdog");
    const double baseline_cpu_end = ThreadCpuSeconds("sleep baseline");
    const double steady_seconds = std::chrono::duration<double>(Clock::now() - steady_start).count();
    baseline_stop.store(true);
    baseline.join();
    if (other_sender) other_sender->Stop();
    // The PC's sound still reaches the headset at the end: packets that stopped coming are
    // missing too, though no gap in the sequence shows them.
    const uint64_t packets_at_end = network.Counters().packets;
    const bool sound_at_end = packets_at_end == 0 || network.WaitForPackets(packets_at_end + 1, 5s);
    headset.WaitForHaptics(pulses, 2s);
    host.Cleanup();
    host.Unload();
    headset.StopStreaming();
    const auto sent = headset.SentByKind();
    const uint64_t haptic_count = headset.HapticCount();
    headset.Unplug();
    network.Sync(1s);
    network.StopHeartbeats();
    network.StopReceiving();
    take_usb_and_network();
    microphone.StopStreaming();
    // The bridge writes what is still on its way: the device's records until they stay quiet.
    {
        const auto deadline = Clock::now() + 3s;
        auto quiet_since = Clock::now();
        while (Clock::now() < deadline && Clock::now() - quiet_since < 300ms) {
            if (microphone_road.Take()) quiet_since = Clock::now();
            std::this_thread::sleep_for(50ms);
        }
    }
    const auto mic_runs = microphone_road.Runs();
    const std::string mic_records = ReadFile((server_folder / "logmic.txt").string());
    const std::string endpoint_calls = ReadFile(root + "/endpoint-calls.txt");
    const sim_headset::SoundCounters sound = network.Counters();
    bridges.Look(root);
    const std::string settings_after = ReadFile(root + "/drives/c/Program Files (x86)/Steam/config/steamvr.vrsettings");
    // Written by the driver (jsoncpp's spacing) or, on a user's PC, by the companion first (Qt's).
    const bool smoothing_off = settings_after.find("\"motionSmoothing\" : \"false\"") != std::string::npos ||
                               settings_after.find("\"motionSmoothing\": \"false\"") != std::string::npos;
    std::vector<std::string> failed;  // "<road> (<why>)"

    // The report.
    std::cout << "SteamVR's server (the SteamVR-like host, vrserver.exe) ran the VemoVR driver for " << Fixed(ran) << " s\n";
    std::cout << "Lines ending in \"(varies)\" count or time what happened in this run and differ from run to run; the others read the same every run.\n";
    for (const auto& r : registrations) {
        std::cout << "SteamVR's registered driver " << r.folder << ": "
                  << (r.library == driver ? "\"" + r.name + "\" loaded" : r.problem.empty() ? "not loaded (one driver per host)" : r.problem)
                  << "\n";
    }

    // USB road.
    auto sent_of = [&](int kind) { return sent.count(kind) ? sent.at(kind) : uint64_t{0}; };
    const uint64_t other_kinds = sent_of(4) + sent_of(5) + sent_of(6) + sent_of(7);
    std::cout << "USB road (the headset's HID reports, through hidapi_sim)\n";
    std::cout << "  headset -> driver: " << sent_of(0) + sent_of(1) + sent_of(2) << " pose reports (" << sent_of(0) << " of the headset, "
              << sent_of(1) << " of the left controller, " << sent_of(2) << " of the right one; " << Fixed(stream.rate_hz, 0)
              << " a second each), " << Plural(sent_of(3), "lens-offset report", "lens-offset reports") << " (one a second), "
              << other_kinds << " of the kinds 4 to 7 (which the driver only logs), " << Plural(sent_of(-1), "short report", "short reports")
              << " of 20 bytes (which it skips); " << headset.Dropped() << " lost on the way" << kVaries << "\n";
    std::cout << "  devices the driver gave SteamVR:\n";
    size_t active = 0;
    bool every_pose = true;
    for (const auto& d : host.Devices()) {
        const bool was_active = d.state == vrhost::DeviceState::Active || d.state == vrhost::DeviceState::Deactivated;
        active += was_active;
        every_pose = every_pose && d.pose_updates > 0;
        std::cout << "    " << d.index << " " << vrhost::Quote(d.serial) << " " << vrhost::DeviceClassName(d.device_class)
                  << (was_active ? ", activated" : ", not activated") << ", " << Fixed(d.pose_updates / ran) << " poses/s" << kVaries << "\n";
    }
    std::cout << "  controller input SteamVR saw (how often each part was pressed or touched, and the largest value of each axis)" << kVaries << ":\n";
    for (const auto& d : host.Devices()) {
        if (d.device_class != vr::TrackedDeviceClass_Controller) continue;
        std::cout << "    " << d.serial << ": " << InputSeen(host, d.container) << "\n";
    }
    std::cout << "  driver -> headset: " << Plural(haptic_count, "haptic report", "haptic reports") << ", one for each of the "
              << pulses << " haptic pulses SteamVR asked for (two at once, then one every 100 ms)" << kVaries << "\n";
    for (const auto& h : first_haptics) {
        std::cout << "    " << ControllerName(h.controller) << ", " << Fixed(h.duration, 2) << " s, " << Fixed(h.frequency, 1)
                  << " Hz, amplitude " << Fixed(h.amplitude, 2) << ": " << sim_headset::HexBytes(h.raw.data(), std::min<size_t>(14, h.raw.size()))
                  << " ...\n";
    }
    if (haptic_count > first_haptics.size()) std::cout << "    ... and " << haptic_count - first_haptics.size() << " more" << kVaries << "\n";
    if (active != 3) failed.push_back("the USB road (" + std::to_string(active) + " of the 3 devices were activated)");
    else if (!every_pose) failed.push_back("the USB road (a device got no pose)");
    else if (haptic_count < 2) failed.push_back("the USB road (no haptic report reached the headset)");

    // Network road.
    std::cout << "Network road (UDP)\n";
    std::cout << "  headset -> driver: " << network.HeartbeatsSent() << " heartbeats from " << network_options.address
              << " to port 29722 (" << (heartbeats_on ? "one every 100 ms" : "none: switched off on this machine")
              << (other_sender ? ", and bursts of 300 to take the PC's sound back" : "") << ")" << kVaries << "\n";
    if (other_sender) {
        std::cout << "  another program -> driver: " << other_sender->Sent() << " heartbeat-shaped datagrams from "
                  << other_sender->address() << " to port 29722 (machine.ini [network] other_heartbeats): "
                  << (other_sender->PacketsTaken() == 0 ? "the driver's re-checks never sent the PC's sound there"
                      : std::string("a re-check sent the PC's sound there (") + Plural(other_sender->PacketsTaken(), "packet", "packets") +
                            " of it), " + (other_sender->GaveItBack() ? "the next one back to the headset" : "and none back to the headset"))
                  << kVaries << "\n";
    }
    std::cout << "  driver -> headset: " << sound.packets << " packets of the PC's sound";
    if (sound.packets) std::cout << " at " << sound.sample_rate << " Hz";
    std::cout << " to the headset's port " << audio_port << ", " << sound.missing << " missing (" << Plural(sound.sequence_gaps, "gap", "gaps")
              << " in the sequence), " << sound.bad_packets << " malformed"
              << (sound.bad_packets ? " (first: " + sound.first_problem + ")" : std::string()) << kVaries << "\n";
    if (network.HeartbeatsSent() == 0) failed.push_back("the network road (the headset sent no heartbeat, so the driver had nowhere to send the PC's sound)");
    else if (sound.packets == 0) failed.push_back("the network road (no packet of the PC's sound reached the headset)");
    else {
        // The road was not silenced on purpose here: every packet counts.
        std::vector<std::string> why;
        if (sound.missing || sound.sequence_gaps) {
            why.push_back(Plural(sound.missing, "packet", "packets") + " of the PC's sound missing, in " +
                          Plural(sound.sequence_gaps, "gap", "gaps") + " of the sequence");
        }
        if (!sound_at_end) why.push_back("the PC's sound stopped reaching the headset before the end");
        if (sound.bad_packets) why.push_back(std::to_string(sound.bad_packets) + " malformed packets of the PC's sound");
        if (!why.empty()) {
            std::string text;
            for (const auto& w : why) text += (text.empty() ? "" : ", ") + w;
            failed.push_back("the network road (" + text + ")");
        }
    }

    // Microphone road: every datagram the headset sent is accounted for, from the runs of the
    // stream the virtual audio device took (each start of the bridge begins one).
    const uint64_t mic_sent = microphone.Sent();
    const uint64_t kSkipped = 29;  // the bridge drops the first 29 datagrams after it starts
    std::cout << "Microphone road (UDP 29712)\n";
    std::cout << "  headset -> bridge: " << mic_sent << " datagrams (MicAudioPacket, 972 bytes: 32000 Hz, 2 channels, 16 bits; "
              << (microphone_on ? "one every " + Fixed(microphone.options().period.count() / 1000.0) + " ms" : "none: switched off on this machine")
              << ") from " << microphone.options().address << kVaries << "\n";
    uint64_t reached = 0, before_listening = 0, skipped = 0, in_gaps = 0, stretches = 0;
    bool mic_matches = !mic_runs.empty();
    std::string mic_problem;
    uint64_t next_datagram = 0;  // the first datagram not yet accounted for
    std::vector<std::string> stretch_texts;
    for (const auto& r : mic_runs) {
        if (!r.matches) {
            mic_matches = false;
            if (mic_problem.empty()) mic_problem = r.problem;
            continue;
        }
        ++stretches;
        const uint64_t dropped = r.first_packet > next_datagram ? r.first_packet - next_datagram : 0;
        const uint64_t skip = std::min(dropped, kSkipped);
        skipped += skip;
        (stretches == 1 ? before_listening : in_gaps) += dropped - skip;
        reached += r.packets;
        stretch_texts.push_back(std::to_string(r.first_packet) + "-" + std::to_string(r.first_packet + r.packets - 1) + " (" +
                                Plural(r.packets / 2, "block", "blocks") + ")");
        next_datagram = std::max(next_datagram, r.first_packet + r.packets);
    }
    const uint64_t at_end = mic_sent > next_datagram ? mic_sent - next_datagram : 0;
    if (mic_sent) {
        std::cout << "  dropped on the way, by design: " << before_listening + skipped + in_gaps + at_end << kVaries << "\n";
        std::cout << "    " << before_listening << " sent before the bridge listened (the driver starts it after the headset has begun)\n";
        std::cout << "    " << skipped << " skipped by the bridge: the first " << kSkipped << " after each of its "
                  << Plural(stretches, "start", "starts") << "\n";
        if (bridge_killed) std::cout << "    " << in_gaps << " while it was ended by hand and not yet back, with the half block it held\n";
        std::cout << "    " << at_end << " at the very end, not yet in a written block\n";
    }
    std::cout << "  bridge -> virtual audio device: " << reached << " datagrams reached it, as "
              << Plural(microphone_road.Blocks(), "block", "blocks") << " of 1920 bytes (two datagrams each; the device took "
              << microphone_road.Taken() << " and refused " << microphone_road.Refused() << ")";
    if (mic_matches) std::cout << ", each the headset's sound in order, nothing missing or changed";
    else if (!mic_runs.empty()) std::cout << ", NOT what the headset sent: " << mic_problem;
    std::cout << kVaries << "\n";
    if (!stretch_texts.empty()) {
        std::cout << "    datagrams";
        for (size_t i = 0; i < stretch_texts.size(); ++i) std::cout << (i ? ", " : " ") << stretch_texts[i];
        std::cout << ": one stretch for each run of the bridge" << kVaries << "\n";
    }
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
    if (mic_runs.empty()) failed.push_back("the microphone road (no block reached the virtual audio device)");
    else if (!mic_matches) failed.push_back("the microphone road (the device's audio is not what the headset sent)");
    else if (stretches > static_cast<uint64_t>(std::max(bridges.starts, 1))) failed.push_back("the microphone road (datagrams lost while the bridge ran)");

    std::cout << "SteamVR settings: motionSmoothing " << (smoothing_off ? "is \"false\"" : "was not switched off") << "\n";
    if (!smoothing_off) failed.push_back("SteamVR's settings (motionSmoothing was not switched off)");
    std::cout << "Microphone bridge (vemo_mic.exe, started by the driver's watchdog): started " << Times(bridges.starts);
    if (restart_ms >= 0) std::cout << ": at the start, and again after it was ended by hand, back after " << Fixed(restart_ms) << " ms" << kVaries;
    else if (bridge_killed) std::cout << "; ended by hand, and not back before the end";
    std::cout << "; it ends by itself once no vrserver.exe runs\n";
    if (bridges.starts < 1) failed.push_back("the microphone bridge (the driver's watchdog never started it)");

    // Latencies of this run.
    const Spread pose_spread = pose_latency.Percentiles();
    const Spread haptic_spread = haptic_latency.Percentiles();
    const Spread mic_spread = microphone_road.Latency();
    std::cout << "Latency" << kVaries << "\n";
    std::cout << "  headset pose report -> pose update in SteamVR: " << Milliseconds(pose_spread) << " ("
              << Plural(pose_spread.count, "report", "reports") << ")\n";
    std::cout << "  haptic event in SteamVR -> haptic report on the USB road: " << Milliseconds(haptic_spread) << " ("
              << Plural(haptic_spread.count, "pulse", "pulses") << ")\n";
    std::cout << "  microphone datagram sent -> its block written to the virtual audio device: " << Milliseconds(mic_spread) << " ("
              << Plural(mic_spread.count, "block", "blocks") << ", from the block's second datagram: the first waits "
              << Fixed(microphone.options().period.count() / 1000.0) << " ms for it)\n";
    std::cout << "  PC-sound packets at the headset, time between two: " << Milliseconds(sound_timing.Spacing())
              << " (they leave in bursts, one per capture period)";
    if (sound_timing.count() > 2) {
        const double slope = sound_timing.Slope();
        const double n = static_cast<double>(sound_timing.count());
        std::cout << "; " << Fixed(slope, 4) << " ms a packet over the run: drift " << Fixed((slope - 5.0) * (n - 1), 2) << " ms over "
                  << Fixed(sound_timing.SpanSeconds(), 2) << " s (" << Fixed((slope / 5.0 - 1) * 1e6, 0) << " ppm) against 5 ms";
    }
    std::cout << " (" << Plural(sound_timing.count(), "packet", "packets") << ")\n";
    std::cout << "Watchdog: ";
    if (watchdog_cpu_start >= 0 && watchdog_cpu_end >= 0 && steady_seconds > 0) {
        std::cout << Fixed(100 * (watchdog_cpu_end - watchdog_cpu_start) / steady_seconds, 2)
                  << " % of a core in steady state (" << Fixed(steady_seconds, 1)
                  << " s, bridge running, looking every 10 ms); a thread that only sleeps 10 ms at a time: "
                  << Fixed(100 * (baseline_cpu_end - baseline_cpu_start) / steady_seconds, 2) << " %" << kVaries << "\n";
    } else {
        std::cout << "its thread (\"vemo watchdog\") was not found or the bridge was not back in time\n";
    }
    std::cout << "Host's log: " << host.LogLineCount() << " lines from the driver, in vrserver.log of the machine folder (at most "
              << kLogFileMaxBytes / (1024 * 1024) << " MB; older lines move to vrserver.previous.log)" << kVaries << "\n";
    if (own_machine) std::cout << "The machine folder was made for this run and removed after it.\n";
    if (failed.empty()) {
        std::cout << kResultWorked << "\n";
    } else {
        std::cout << kResultFailed;
        for (size_t i = 0; i < failed.size(); ++i) std::cout << (i ? "; " : "") << failed[i];
        std::cout << "\n";
    }
    std::cout.flush();

    if (own_machine) {
        std::error_code ec;
        // The bridge may still run for a moment; its files go with the machine.
        fs::remove_all(root, ec);
    }
    return failed.empty() ? 0 : 1;
}

int main(int argc, char** argv) {
    return RunInPrivateSpace([&] { return RunSimulation(argc, argv); });
}
