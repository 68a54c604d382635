// The simulated headset's USB road: its HID interface as hidapi_sim reaches it.
//
// While plugged in, the headset listens on $VEMO_PLATFORM_ROOT/usb/5a3c_0016.sock (see
// hidapi_sim/usb_road.h); every open handle of the driver is one connection. Reports go to
// every open connection; haptic reports written by the driver are recorded, raw and decoded.
// It can stream a scripted session (a moving head, two controllers with button presses,
// trigger pulls and stick moves, IPD changes, lens reports, reports of kinds 4 to 7 and
// short reports) at a chosen rate, and be unplugged and plugged back at any time.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim_headset/hid_reports.h"

namespace sim_headset {

struct StreamOptions {
    double rate_hz = 250;          // ticks per second; each tick sends the three pose reports
    bool controllers = true;       // kinds 1 and 2 on every tick
    uint8_t controller_status = 2; // 2: connected
    double lens_period_s = 1.0;    // a kind-3 report this often (0: never)
    double other_kinds_period_s = 1.0;  // one report of each kind 4..7 this often (0: never)
    double ipd_period_s = 2.0;     // IPD code alternates between the two codes this often
    uint8_t ipd_codes[2] = {56, 57};
    double short_report_period_s = 0;  // a 20-byte report this often (0: never)
    std::array<float, 12> lens_offsets = {0.001f, -0.002f, 0.003f, -0.004f, 0.0011f, -0.0021f,
                                          0.0031f, -0.0041f, 0.0012f, -0.0022f, 0.0032f, -0.0042f};
};

// The scripted session at time t (seconds since the stream started).
PoseFields HmdAt(double t, const StreamOptions& options);
PoseFields ControllerAt(int side, double t, const StreamOptions& options);  // side 0 left, 1 right

class UsbHeadset {
public:
    static constexpr uint16_t kVendorId = 0x5A3C;
    static constexpr uint16_t kProductId = 0x0016;

    // socket_folder "" means the usb folder of the current simulated machine.
    explicit UsbHeadset(std::string socket_folder = "");
    ~UsbHeadset();
    UsbHeadset(const UsbHeadset&) = delete;
    UsbHeadset& operator=(const UsbHeadset&) = delete;

    // Plugs the headset in: false when its socket cannot be made.
    bool Plug();
    // Pulls the cable: every connection is closed and the socket removed. Streaming goes on
    // into the void until the headset is plugged back.
    void Unplug();
    bool plugged() const;
    const std::string& socket_path() const { return socket_path_; }

    size_t Connections() const;
    uint64_t ConnectionsAccepted() const;
    bool WaitForConnections(size_t count, std::chrono::milliseconds timeout) const;

    // Sends one report (of any length, 1 to 64+ bytes) to every open connection; returns how
    // many got it. A connection whose reader falls behind loses the report, as on USB.
    size_t Send(const uint8_t* data, size_t size);
    size_t Send(const HidReport& report) { return Send(report.data(), report.size()); }

    // Streams the scripted session from its own thread until StopStreaming.
    void StartStreaming(const StreamOptions& options = StreamOptions());
    void StopStreaming();
    // Reports sent while streaming or by Send, by kind (byte 2 >> 5); short ones under -1.
    std::map<int, uint64_t> SentByKind() const;
    // The pose reports (kinds 0 to 2) sent to at least one connection, with the moment each
    // left: the latest 200000 (see SetHistoryLimits).
    struct SentPose {
        uint8_t kind = 0;
        float position[3] = {0, 0, 0};
        std::chrono::steady_clock::time_point sent{};
    };
    std::vector<SentPose> SentPoses() const;
    // The moment the latest kept pose report of that kind with that position left, at or
    // before `before`; empty when none is kept.
    std::optional<std::chrono::steady_clock::time_point> SentAt(uint8_t kind, const float position[3],
                                                                std::chrono::steady_clock::time_point before) const;
    uint64_t Dropped() const;

    // How many of the latest sent pose reports and received haptic reports are kept (0: every
    // haptic report); counts (HapticCount, SentByKind) go on over all of them. For runs of
    // hours, whose readers take what they need as it comes.
    void SetHistoryLimits(size_t sent_poses, size_t haptics);

    // A stalled output endpoint: while refused, every haptic write to the headset fails (on
    // the connections open now and on new ones), and its reports still reach the driver.
    void RefuseHaptics(bool refuse);

    // The haptic reports kept, oldest first.
    std::vector<HapticReport> Haptics() const;
    // The kept haptic reports from number *next on (counting every report from 0), and *next
    // set to the count so far: for a reader that takes them as they come.
    std::vector<HapticReport> HapticsSince(uint64_t* next) const;
    size_t HapticCount() const;  // every haptic report received
    bool WaitForHaptics(size_t count, std::chrono::milliseconds timeout) const;

private:
    void IoLoop();
    void StreamLoop(StreamOptions options);
    void StopIo();
    void CountSent(const uint8_t* data, size_t size);

    std::string socket_path_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int listener_ = -1;
    int wake_fd_ = -1;
    bool io_stop_ = false;
    std::vector<int> connections_;
    bool refuse_haptics_ = false;
    std::vector<int> refusing_;  // connections shut for reading: they take no writes
    uint64_t accepted_ = 0;
    std::thread io_thread_;
    std::deque<HapticReport> haptics_;
    uint64_t haptic_count_ = 0;
    size_t keep_haptics_ = 0;
    std::map<int, uint64_t> sent_by_kind_;
    std::deque<SentPose> sent_poses_;
    size_t keep_sent_poses_ = 200000;
    uint64_t dropped_ = 0;

    std::mutex stream_mutex_;
    std::atomic<bool> streaming_{false};
    std::thread stream_thread_;
};

}  // namespace sim_headset
