/*
 * Plays a USB headset on a listening socket. Plug opens the socket and an eventfd and starts
 * IoLoop, which accepts driver connections and records each write as a haptic report. Send pushes
 * one report to every connection without blocking, and StreamLoop, on its own thread, calls Send
 * each tick with poses from HmdAt and ControllerAt. mutex_ guards the connection, count and
 * history state shared by the I/O thread, the stream thread and callers; changed_ wakes the Wait
 * methods. stream_mutex_ only orders starting and stopping the stream.
 */
#include "sim_headset/usb_headset.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "hidapi_sim/usb_road.h"

namespace sim_headset {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Clamps before rounding, so an out-of-range value saturates instead of wrapping: 40000 becomes
// 32767.
int16_t Clamp16(double value) {
    return static_cast<int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

uint8_t Clamp8(double value) {
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// Fractional part, kept in [0, 1) for negative t as well: -0.25 gives 0.75.
double Frac(double t) { return t - std::floor(t); }

// The headset clock starts at one second: t = 0.5 gives 1500000000 ns.
uint64_t Nanoseconds(double t) { return 1000000000ull + static_cast<uint64_t>(t * 1e9); }

// Crossed a multiple of period between the previous tick and this one.
bool Due(double period, double previous, double now) {
    // previous < 0 marks the first tick, so each periodic report goes out once at the start. With
    // period 1.0, previous 0.998 and now 1.002, the floors are 0 and 1, so the report is due. A
    // tick spanning several multiples still yields only one report.
    return period > 0 && (previous < 0 || std::floor(now / period) != std::floor(previous / period));
}

}  // namespace

// The yaw swings 0.4 rad at 0.25 Hz about the y axis, giving the quaternion (0, sin(yaw/2), 0,
// cos(yaw/2)). The head sways 5 cm in x and 2 cm in z at 0.5 Hz, at a height of 1.7 m. Velocity,
// acceleration and angular velocity are the analytic derivatives, scaled to mm/s, cm/s^2 and
// centiradians/s.
PoseFields HmdAt(double t, const StreamOptions& options) {
    PoseFields f;
    f.status = 0;
    // The head looks left and right and sways a little.
    const double w_yaw = 2 * kPi * 0.25, w_sway = 2 * kPi * 0.5;
    const double yaw = 0.4 * std::sin(w_yaw * t);
    f.rotation[0] = 0;
    f.rotation[1] = static_cast<float>(std::sin(yaw / 2));
    f.rotation[2] = 0;
    f.rotation[3] = static_cast<float>(std::cos(yaw / 2));
    f.position[0] = static_cast<float>(0.05 * std::sin(w_sway * t));
    f.position[1] = 1.7f;
    f.position[2] = static_cast<float>(0.02 * std::cos(w_sway * t));
    f.velocity[0] = Clamp16(1000 * 0.05 * w_sway * std::cos(w_sway * t));
    f.velocity[2] = Clamp16(-1000 * 0.02 * w_sway * std::sin(w_sway * t));
    f.acceleration[0] = Clamp16(-100 * 0.05 * w_sway * w_sway * std::sin(w_sway * t));
    f.angular_velocity[1] = Clamp16(100 * 0.4 * w_yaw * std::cos(w_yaw * t));
    f.timestamp = Nanoseconds(t);
    // With a 2 s period, t in [0, 2) picks ipd_codes[0] (56) and t in [2, 4) picks ipd_codes[1]
    // (57); a period of 0 keeps the first code.
    const int period = options.ipd_period_s > 0 ? static_cast<int>(std::floor(t / options.ipd_period_s)) : 0;
    f.ipd_code = options.ipd_codes[period % 2];
    return f;
}

// side shifts the roll phase by one radian and puts the controller at x -0.2 or 0.2 m; both
// controllers bob 5 cm at 1 Hz around a height of 1.2 m.
PoseFields ControllerAt(int side, double t, const StreamOptions& options) {
    PoseFields f;
    f.status = options.controller_status;
    const double w = 2 * kPi * 0.5;
    const double roll = 0.3 * std::sin(w * t + side);
    f.rotation[2] = static_cast<float>(std::sin(roll / 2));
    f.rotation[3] = static_cast<float>(std::cos(roll / 2));
    f.position[0] = side ? 0.2f : -0.2f;
    f.position[1] = static_cast<float>(1.2 + 0.05 * std::sin(2 * kPi * t));
    f.position[2] = -0.3f;
    f.velocity[1] = Clamp16(1000 * 0.05 * 2 * kPi * std::cos(2 * kPi * t));
    f.angular_velocity[2] = Clamp16(100 * 0.3 * w * std::cos(w * t + side) / 2);
    const double s = Frac(t);
    // Within each second: A/X pressed first, then B/Y; the stick clicks every other second.
    if (s < 0.25) f.buttons |= 0x0003;
    if (s >= 0.5 && s < 0.75) f.buttons |= 0x000C;
    if (s >= 0.25 && s < 0.3 && static_cast<int>(t) % 2 == 0) f.buttons |= 0x0010;
    // One full trigger pull per second, 0 up to 255 and back.
    f.trigger = Clamp8(255 * (1 - std::fabs(2 * Frac(t + 0.5 * side) - 1)));
    f.grip = (s >= 0.6 && s < 0.8) ? 255 : 0;
    // The stick goes round in even seconds and rests in the centre in odd ones.
    if (static_cast<int>(t) % 2 == 0) {
        // The stick moves on a circle of radius 127 around 128: at s = 0 it sits at x 255, y 128.
        f.stick_x = Clamp8(128 + 127 * std::cos(2 * kPi * s));
        f.stick_y = Clamp8(128 + 127 * std::sin(2 * kPi * s));
    }
    f.timestamp = Nanoseconds(t);
    f.ipd_code = 0;
    return f;
}

UsbHeadset::UsbHeadset(std::string socket_folder) {
    if (socket_folder.empty()) socket_folder = vemo::usb::UsbFolder();
    socket_path_ = socket_folder + "/" + vemo::usb::SocketFileName(kVendorId, kProductId);
}

UsbHeadset::~UsbHeadset() {
    // The stream thread is joined first, then Unplug closes every descriptor.
    StopStreaming();
    Unplug();
}

bool UsbHeadset::Plug() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Plugging twice only reports success. A failure to create the folder is ignored here, so it
    // shows up as Listen failing.
    if (listener_ >= 0) return true;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(socket_path_).parent_path(), ec);
    listener_ = vemo::usb::Listen(socket_path_);
    if (listener_ < 0) return false;
    // The eventfd is non-blocking, so IoLoop's drain read never stalls. io_stop_ is reset because
    // StopIo leaves it true.
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    io_stop_ = false;
    io_thread_ = std::thread([this] { IoLoop(); });
    changed_.notify_all();
    return true;
}

void UsbHeadset::StopIo() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!io_thread_.joinable()) return;
    io_stop_ = true;
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof(one)) < 0) {
        // The I/O thread also looks at the flag on every wake-up.
    }
    // The lock must be released before joining, because IoLoop takes mutex_ after every poll and
    // would wait on it forever.
    lock.unlock();
    io_thread_.join();
}

void UsbHeadset::Unplug() {
    StopIo();
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : connections_) close(fd);
    connections_.clear();
    refusing_.clear();
    if (listener_ >= 0) {
        close(listener_);
        unlink(socket_path_.c_str());
    }
    if (wake_fd_ >= 0) close(wake_fd_);
    // Both descriptors are reset to -1, so plugged() returns false and Plug can start over.
    listener_ = wake_fd_ = -1;
    changed_.notify_all();
}

bool UsbHeadset::plugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener_ >= 0;
}

size_t UsbHeadset::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

uint64_t UsbHeadset::ConnectionsAccepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

bool UsbHeadset::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns the predicate's value at the timeout. IoLoop notifies on every accept and close.
    return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

void UsbHeadset::CountSent(const uint8_t* data, size_t size) {
    // Only 64-byte reports are counted by kind (0 to 7); every other length, such as the 20-byte
    // short report, counts under -1.
    ++sent_by_kind_[size == 64 ? data[2] >> 5 : -1];
}

size_t UsbHeadset::Send(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports are counted even when no connection is open.
    CountSent(data, size);
    size_t reached = 0;
    const auto now = std::chrono::steady_clock::now();
    for (int fd : connections_) {
        // MSG_DONTWAIT keeps a slow reader from stalling the sender, and MSG_NOSIGNAL turns a
        // closed peer into an error instead of SIGPIPE. A partial send also counts as a drop.
        const ssize_t n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size)) {
            ++reached;
        } else {
            // A full queue or a closing connection: the report is lost; the I/O thread
            // notices a closed connection by itself.
            ++dropped_;
        }
    }
    // Only 64-byte reports of kinds 0 to 2 that reached a connection enter the history, all
    // stamped with the moment taken before the send loop. The position is decoded from the sent
    // bytes, so it equals what a reader decodes. A keep limit of 0 leaves the history empty.
    if (reached && size == 64 && (data[2] >> 5) <= kRightControllerPose) {
        HidReport report;
        std::copy(data, data + 64, report.begin());
        const PoseFields fields = DecodePoseReport(report);
        SentPose pose;
        pose.kind = static_cast<uint8_t>(data[2] >> 5);
        std::copy(std::begin(fields.position), std::end(fields.position), pose.position);
        pose.sent = now;
        sent_poses_.push_back(pose);
        while (sent_poses_.size() > keep_sent_poses_) sent_poses_.pop_front();
    }
    return reached;
}

std::vector<UsbHeadset::SentPose> UsbHeadset::SentPoses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<SentPose>(sent_poses_.begin(), sent_poses_.end());
}

std::optional<std::chrono::steady_clock::time_point> UsbHeadset::SentAt(uint8_t kind, const float position[3],
                                                                        std::chrono::steady_clock::time_point before) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches newest first, so the first match is the latest kept. Positions are compared
    // exactly, which works because both sides come from the same report bytes.
    for (auto it = sent_poses_.rbegin(); it != sent_poses_.rend(); ++it) {
        if (it->sent > before || it->kind != kind) continue;
        if (it->position[0] == position[0] && it->position[1] == position[1] && it->position[2] == position[2]) return it->sent;
    }
    return std::nullopt;
}

void UsbHeadset::SetHistoryLimits(size_t sent_poses, size_t haptics) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new limits trim what is already kept. For haptics, 0 means no limit; a pose limit of 0
    // keeps no poses.
    keep_sent_poses_ = sent_poses;
    keep_haptics_ = haptics;
    while (sent_poses_.size() > keep_sent_poses_) sent_poses_.pop_front();
    while (keep_haptics_ && haptics_.size() > keep_haptics_) haptics_.pop_front();
}

void UsbHeadset::RefuseHaptics(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_haptics_ = refuse;
    // Lifting the refusal affects only new connections: connections already shut stay in refusing_
    // and keep failing writes.
    if (!refuse) return;
    // A connection shut for reading fails its peer's writes (EPIPE); reports still go out.
    for (int fd : connections_) {
        if (std::find(refusing_.begin(), refusing_.end(), fd) != refusing_.end()) continue;
        shutdown(fd, SHUT_RD);
        refusing_.push_back(fd);
    }
    // The I/O thread stops reading them at its next look.
    const uint64_t one = 1;
    if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof(one)) < 0) {
        // It looks again on its next wake-up anyway.
    }
}

// Each pass rebuilds the poll set under the lock, polls without the lock so Send and the readers
// are not held up, then relocks to handle events. Slot 0 is the eventfd, slot 1 the listener, and
// the rest are the connections, which are handled by descriptor.
void UsbHeadset::IoLoop() {
    std::vector<pollfd> fds;
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (io_stop_) return;
            fds.clear();
            fds.push_back(pollfd{wake_fd_, POLLIN, 0});
            fds.push_back(pollfd{listener_, POLLIN, 0});
            // A refusing connection is only watched for the driver closing it.
            for (int fd : connections_) {
                const bool refusing = std::find(refusing_.begin(), refusing_.end(), fd) != refusing_.end();
                fds.push_back(pollfd{fd, static_cast<short>(refusing ? 0 : POLLIN), 0});
            }
        }
        // Waits with no timeout. EINTR goes round again; any other poll error ends the thread.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (io_stop_) return;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Reading the eventfd resets its counter, so the next poll does not wake straight
            // away.
            if (read(wake_fd_, &count, sizeof(count)) < 0) {
                // Nothing to drain.
            }
        }
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // A connection accepted during a refusal is shut at once, as RefuseHaptics does
                // for connections already open.
                if (refuse_haptics_) {
                    shutdown(fd, SHUT_RD);
                    refusing_.push_back(fd);
                }
                connections_.push_back(fd);
                ++accepted_;
                changed_.notify_all();
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const int fd = fds[i].fd;
            const auto refusing = std::find(refusing_.begin(), refusing_.end(), fd);
            // A connection watched with no events still gets POLLHUP and POLLERR from poll, which
            // is how the driver closing it is seen.
            if (refusing != refusing_.end()) {
                // Only a hang-up counts (the driver closed its handle): a wake-up of a poll
                // from before the refusal says nothing.
                if (!(fds[i].revents & (POLLHUP | POLLERR))) continue;
                close(fd);
                refusing_.erase(refusing);
                connections_.erase(std::find(connections_.begin(), connections_.end(), fd));
                changed_.notify_all();
                continue;
            }
            // Makes one recv per wake-up, up to 4096 bytes, and takes the result as one haptic
            // report; a connection with nothing ready gives EAGAIN and is left as it is.
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                haptics_.push_back(DecodeHapticReport(buffer.data(), static_cast<size_t>(n)));
                haptics_.back().received = std::chrono::steady_clock::now();
                // The count grows with every report, even when the deque is trimmed; HapticsSince
                // and WaitForHaptics rely on this.
                ++haptic_count_;
                while (keep_haptics_ && haptics_.size() > keep_haptics_) haptics_.pop_front();
                changed_.notify_all();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The driver closed its handle.
                close(fd);
                connections_.erase(std::find(connections_.begin(), connections_.end(), fd));
                changed_.notify_all();
            }
        }
    }
}

// A second start while streaming is ignored, including its options. The options are copied into
// the thread.
void UsbHeadset::StartStreaming(const StreamOptions& options) {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    if (stream_thread_.joinable()) return;
    streaming_ = true;
    stream_thread_ = std::thread([this, options] { StreamLoop(options); });
}

void UsbHeadset::StopStreaming() {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    // Clearing the flag ends the loop after its current sleep, so stopping can take up to one
    // tick. Holding stream_mutex_ across the join keeps a concurrent start out.
    streaming_ = false;
    if (stream_thread_.joinable()) stream_thread_.join();
}

void UsbHeadset::StreamLoop(StreamOptions options) {
    const auto start = std::chrono::steady_clock::now();
    // A rate below 1 Hz is treated as 1 Hz; 250 Hz gives a 4 ms tick.
    const auto tick = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(options.rate_hz, 1.0)));
    auto next = start;
    double previous = -1;
    while (streaming_) {
        // t is the real elapsed time rather than ticks times the period, so late ticks carry their
        // actual moment.
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Send(EncodePoseReport(kHmdPose, HmdAt(t, options)));
        if (options.controllers) {
            Send(EncodePoseReport(kLeftControllerPose, ControllerAt(0, t, options)));
            Send(EncodePoseReport(kRightControllerPose, ControllerAt(1, t, options)));
        }
        if (Due(options.lens_period_s, previous, t)) Send(EncodeLensReport(options.lens_offsets));
        if (Due(options.other_kinds_period_s, previous, t)) {
            for (uint8_t kind = 4; kind <= 7; ++kind) Send(EncodeOtherReport(kind, 1, 0x5A));
        }
        if (Due(options.short_report_period_s, previous, t)) {
            const HidReport hmd = EncodePoseReport(kHmdPose, HmdAt(t, options));
            // Only the first 20 bytes of an HMD pose report go out. SentByKind counts this report
            // under -1, and it never enters the pose history.
            Send(hmd.data(), 20);
        }
        previous = t;
        next += tick;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;  // fell behind: no burst to catch up
        std::this_thread::sleep_until(next);
    }
}

std::map<int, uint64_t> UsbHeadset::SentByKind() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_by_kind_;
}

uint64_t UsbHeadset::Dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

std::vector<HapticReport> UsbHeadset::Haptics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<HapticReport>(haptics_.begin(), haptics_.end());
}

std::vector<HapticReport> UsbHeadset::HapticsSince(uint64_t* next) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports trimmed from the front number haptic_count_ - size. With 5 received and 3 kept,
    // first_kept is 2: a *next of 0 or 2 returns the three kept reports, a *next of 7 returns
    // none, and *next becomes 5 in each case.
    const uint64_t first_kept = haptic_count_ - haptics_.size();
    const uint64_t from = std::min(std::max(*next, first_kept), haptic_count_);
    *next = haptic_count_;
    return std::vector<HapticReport>(haptics_.begin() + static_cast<std::ptrdiff_t>(from - first_kept), haptics_.end());
}

size_t UsbHeadset::HapticCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(haptic_count_);
}

bool UsbHeadset::WaitForHaptics(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits on the total count, not on how many reports are kept.
    return changed_.wait_for(lock, timeout, [&] { return haptic_count_ >= count; });
}

}  // namespace sim_headset
