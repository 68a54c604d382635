/*
 * Simulates the headset's UDP side on its own loopback address. Heartbeats go from one socket to
 * the PC's port, while a receiver thread polls the audio socket, runs Check on each datagram under
 * mutex_, and records counters, the first kept packets and arrival moments, waking waiters through
 * changed_. Sync sends a numbered marker from a second socket on the same address to the audio
 * port and waits until the receiver has recorded that number, so it needs StartReceiving first.
 * The stop calls join their threads before a socket is closed.
 */
#include "sim_headset/network_headset.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace sim_headset {

namespace {

// The 16-byte header as Check reads it: bytes 0 and 1 are fixed, 2–3 hold the sequence, 4–7 the
// timestamp and 8–11 the SSRC, all big-endian, and 12–15 hold the sample rate little-endian.
constexpr size_t kHeader = 16;
constexpr size_t kPayload = 960;
constexpr size_t kPayload44100 = 896;
// sizeof counts the closing zero byte, so a marker is the text, that zero, then the sync number
// copied in host byte order.
const char kSyncMagic[] = "VEMO-HEADSET-SYNC";  // 17 bytes, then an 8-byte number

sockaddr_in Address(const std::string& dotted, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted.c_str(), &a.sin_addr);
    return a;
}

// A UDP socket bound to address:port (0: any port); -1 on failure.
int BoundSocket(const std::string& address, uint16_t port, bool reuse) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    if (reuse) {
        // The driver's sender holds 0.0.0.0 on the same port on this one machine.
        const int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    const sockaddr_in local = Address(address, port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

uint16_t LocalPort(int s) {
    sockaddr_in a{};
    socklen_t size = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Both sockets take a port the system picks on the headset's address. sync_port_ lets ReceiveLoop
// tell its own markers from sound by their source; a socket that failed stays -1, and SendDatagram
// or Sync then return false.
NetworkHeadset::NetworkHeadset(NetworkOptions options) : options_(std::move(options)) {
    heartbeat_socket_ = BoundSocket(options_.address, 0, false);
    sync_socket_ = BoundSocket(options_.address, 0, false);
    if (sync_socket_ >= 0) sync_port_ = LocalPort(sync_socket_);
}

NetworkHeadset::~NetworkHeadset() {
    StopHeartbeats();
    StopReceiving();
    if (heartbeat_socket_ >= 0) close(heartbeat_socket_);
    if (sync_socket_ >= 0) close(sync_socket_);
}

// Example: Long makes 60 filler bytes, 0x20 up to 0x5B, then byte 0 becomes 0x13 and bytes 58 and
// 59 become 0xEE. Empty returns before size - 1 is used.
std::vector<uint8_t> NetworkHeadset::MakeHeartbeat(Heartbeat kind) {
    size_t size = 59;
    if (kind == Heartbeat::Short) size = 58;
    if (kind == Heartbeat::Empty) size = 0;
    if (kind == Heartbeat::Long) size = 60;
    std::vector<uint8_t> datagram(size);
    for (size_t i = 0; i < size; ++i) datagram[i] = static_cast<uint8_t>(0x20 + i);  // filler
    if (size == 0) return datagram;
    datagram[0] = kind == Heartbeat::WrongFirstByte ? 0x14 : 0x13;
    datagram[size - 1] = kind == Heartbeat::WrongLastByte ? 0x00 : 0xEE;
    if (kind == Heartbeat::Long) datagram[58] = 0xEE;  // valid but for its length
    return datagram;
}

// Counts whatever datagram is sent in full, heartbeat or not; a short or failed send returns false
// and is not counted. The send itself runs outside the lock.
bool NetworkHeadset::SendDatagram(const std::vector<uint8_t>& datagram) {
    if (heartbeat_socket_ < 0) return false;
    const sockaddr_in pc = Address(options_.pc_address, options_.heartbeat_port);
    const ssize_t n = sendto(heartbeat_socket_, datagram.data(), datagram.size(), 0,
                             reinterpret_cast<const sockaddr*>(&pc), sizeof(pc));
    if (n != static_cast<ssize_t>(datagram.size())) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    ++heartbeats_sent_;
    return true;
}

bool NetworkHeadset::SendHeartbeat(Heartbeat kind) { return SendDatagram(MakeHeartbeat(kind)); }

uint64_t NetworkHeadset::HeartbeatsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heartbeats_sent_;
}

// Stopping first leaves at most one heartbeat thread. The first heartbeat goes out at once, the
// lock is dropped around each send, and the predicate wait ends early when StopHeartbeats clears
// the flag.
void NetworkHeadset::StartHeartbeats(std::chrono::milliseconds interval) {
    StopHeartbeats();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heartbeats_running_ = true;
    }
    heartbeats_ = std::thread([this, interval] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (heartbeats_running_) {
            lock.unlock();
            SendHeartbeat();
            lock.lock();
            changed_.wait_for(lock, interval, [this] { return !heartbeats_running_; });
        }
    });
}

// The flag is cleared under the lock before the notify, so the thread sees it either in its
// predicate or on waking; with no thread, joinable is false.
void NetworkHeadset::StopHeartbeats() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heartbeats_running_ = false;
    }
    changed_.notify_all();
    if (heartbeats_.joinable()) heartbeats_.join();
}

bool NetworkHeadset::StartReceiving() {
    if (audio_socket_ >= 0) return true;
    audio_socket_ = BoundSocket(options_.address, options_.audio_port, true);
    if (audio_socket_ < 0) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        receiving_ = true;
    }
    receiver_ = std::thread([this] { ReceiveLoop(); });
    return true;
}

// The receiver rechecks receiving_ after each poll of up to 100 ms, so the join ends soon after;
// the socket is closed only after the join, so the thread never reads a closed descriptor.
void NetworkHeadset::StopReceiving() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        receiving_ = false;
    }
    if (receiver_.joinable()) receiver_.join();
    if (audio_socket_ >= 0) close(audio_socket_);
    audio_socket_ = -1;
}

void NetworkHeadset::ReceiveLoop() {
    std::vector<uint8_t> buffer(2048);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!receiving_) return;
        }
        pollfd p{audio_socket_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_size = sizeof(from);
        // MSG_TRUNC makes recvfrom return a datagram's real length even past the 2048-byte buffer;
        // Check stores at most 2048 bytes and rejects that size before reading fields.
        const ssize_t n = recvfrom(audio_socket_, buffer.data(), buffer.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &from_size);
        // Taken before waiting for the lock, so time blocked behind a reader does not shift it.
        const auto arrived = std::chrono::steady_clock::now();
        if (n < 0) continue;
        const size_t size = static_cast<size_t>(n);
        const sockaddr_in own = Address(options_.address, sync_port_);
        // A marker must come from the headset's own sync socket with the exact size and text;
        // anything else is checked as sound.
        if (from.sin_addr.s_addr == own.sin_addr.s_addr && from.sin_port == own.sin_port &&
            size == sizeof(kSyncMagic) + 8 &&
            std::memcmp(buffer.data(), kSyncMagic, sizeof(kSyncMagic)) == 0) {
            uint64_t number = 0;
            std::memcpy(&number, buffer.data() + sizeof(kSyncMagic), 8);
            std::lock_guard<std::mutex> lock(mutex_);
            // The number is stored, not counted; a Sync waits for its own number or a higher one,
            // so a later marker also releases it.
            syncs_seen_ = number;
            changed_.notify_all();
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        Check(buffer.data(), size);  // a cut datagram keeps its real size: it is bad
        // Pushed in the same locked section that counts the packet, so counters_.packets equals
        // the arrivals ever pushed, which ArrivalsSince relies on.
        arrivals_.push_back(arrived);
        while (arrivals_.size() > options_.keep_arrivals) arrivals_.pop_front();
        changed_.notify_all();
    }
}

// Called with mutex_ held.
void NetworkHeadset::Bad(const std::string& problem) {
    // The post-increment test is true for the first bad packet alone, so first_problem keeps its
    // text.
    if (counters_.bad_packets++ == 0) counters_.first_problem = problem;
}

// Called with mutex_ held.
void NetworkHeadset::Check(const uint8_t* data, size_t size) {
    // Counted and stored before checking, so bad packets are kept too; problem texts number
    // packets by this count, starting at 1.
    ++counters_.packets;
    if (packets_.size() < options_.keep_packets) {
        packets_.emplace_back(data, data + std::min<size_t>(size, 2048));
    }
    std::ostringstream problem;
    // A wrong size returns before any field is read, leaving sequence tracking and rate untouched.
    if (size != kHeader + kPayload && size != kHeader + kPayload44100) {
        Bad("packet " + std::to_string(counters_.packets) + ": " + std::to_string(size) + " bytes");
        return;
    }
    const uint16_t sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
    const uint32_t timestamp = BigEndian32(data + 4);
    const uint32_t rate = uint32_t{data[12]} | (uint32_t{data[13]} << 8) |
                          (uint32_t{data[14]} << 16) | (uint32_t{data[15]} << 24);
    const size_t payload = size - kHeader;

    // The sequence is followed even through a bad packet.
    if (any_packet_ && sequence != static_cast<uint16_t>(counters_.last_sequence + 1)) {
        ++counters_.sequence_gaps;
        counters_.missing += static_cast<uint16_t>(sequence - counters_.last_sequence - 1);
    }
    if (!any_packet_) counters_.first_sequence = sequence;
    const uint32_t previous_rate = counters_.sample_rate;
    counters_.last_sequence = sequence;
    counters_.sample_rate = rate;

    if (data[0] != 0x80) problem << "byte 0 is " << int{data[0]} << "; ";
    if (data[1] != 0xE1) problem << "byte 1 is " << int{data[1]} << "; ";
    if (BigEndian32(data + 8) != 6) problem << "SSRC " << BigEndian32(data + 8) << "; ";
    // Example: sequence 3 needs timestamp 15, and 14 fails the modulo; the quotient is compared in
    // 16 bits.
    if (timestamp % 5 != 0 || static_cast<uint16_t>(timestamp / 5) != sequence) {
        problem << "timestamp " << timestamp << " for sequence " << sequence << "; ";
    }
    // Only 44100 Hz goes with 896 bytes: 44100 with 960, or another rate with 896, is reported.
    if ((rate == 44100) != (payload == kPayload44100)) {
        problem << payload << " bytes of samples at " << rate << " Hz; ";
    }
    if (options_.expected_sample_rate && rate != options_.expected_sample_rate) {
        problem << "sample rate " << rate << "; ";
    }
    if (any_packet_ && previous_rate != rate) problem << "sample rate changed to " << rate << "; ";
    any_packet_ = true;

    const uint8_t* samples = data + kHeader;
    if (options_.pattern == SoundPattern::Ramp) {
        // Example at 48000 Hz: 960 bytes hold 480 samples, so sequence 3 with ramp_first_sequence
        // 0 starts at 1440, and sample i must be 1440 + i in 16 bits. Only the first wrong sample
        // is reported.
        const uint16_t chunk = static_cast<uint16_t>(sequence - options_.ramp_first_sequence);
        const uint16_t start = static_cast<uint16_t>(chunk * (payload / 2));
        for (size_t i = 0; i < payload / 2; ++i) {
            const uint16_t value = static_cast<uint16_t>(samples[2 * i] | (samples[2 * i + 1] << 8));
            if (value != static_cast<uint16_t>(start + i)) {
                problem << "sample " << i << " is " << value << ", not "
                        << static_cast<uint16_t>(start + i) << "; ";
                break;
            }
        }
    } else if (options_.pattern == SoundPattern::Silence) {
        for (size_t i = 0; i < payload; ++i) {
            if (samples[i] != 0) {
                problem << "byte " << kHeader + i << " of silence is " << int{samples[i]} << "; ";
                break;
            }
        }
    }
    const std::string text = problem.str();
    if (!text.empty()) Bad("packet " + std::to_string(counters_.packets) + ": " + text);
}

// The number is taken under the lock so concurrent calls get distinct ones; false comes back on a
// failed send or when the marker is not seen within the timeout.
bool NetworkHeadset::Sync(std::chrono::milliseconds timeout) {
    if (audio_socket_ < 0 || sync_socket_ < 0) return false;
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        number = ++syncs_sent_;
    }
    std::vector<uint8_t> datagram(sizeof(kSyncMagic) + 8);
    std::memcpy(datagram.data(), kSyncMagic, sizeof(kSyncMagic));
    std::memcpy(datagram.data() + sizeof(kSyncMagic), &number, 8);
    const sockaddr_in to = Address(options_.address, options_.audio_port);
    if (sendto(sync_socket_, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return syncs_seen_ >= number; });
}

bool NetworkHeadset::WaitForPackets(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counters_.packets >= count; });
}

std::vector<std::chrono::steady_clock::time_point> NetworkHeadset::Arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<std::chrono::steady_clock::time_point>(arrivals_.begin(), arrivals_.end());
}

std::vector<std::chrono::steady_clock::time_point> NetworkHeadset::ArrivalsSince(uint64_t* next) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every checked packet has its arrival: the count is the number of the next one.
    const uint64_t count = counters_.packets;
    // Example: keep_arrivals 3 after 7 packets keeps arrivals 4 to 6, so first_kept is 4; *next 2
    // is raised to 4, three come back and *next becomes 7. A *next past the count gets nothing.
    const uint64_t first_kept = count - arrivals_.size();
    const uint64_t from = std::min(std::max(*next, first_kept), count);
    *next = count;
    return std::vector<std::chrono::steady_clock::time_point>(arrivals_.begin() + static_cast<std::ptrdiff_t>(from - first_kept),
                                                              arrivals_.end());
}

SoundCounters NetworkHeadset::Counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

std::vector<std::vector<uint8_t>> NetworkHeadset::Packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

std::string NetworkHeadset::Summary() const {
    // Counters and HeartbeatsSent lock separately, so the two parts may come from slightly
    // different moments.
    const SoundCounters c = Counters();
    std::ostringstream out;
    out << options_.address << ": " << HeartbeatsSent() << " heartbeats sent, " << c.packets
        << " sound packets received";
    if (c.packets) out << " at " << c.sample_rate << " Hz";
    out << ", " << c.sequence_gaps << " sequence gaps (" << c.missing << " missing), "
        << c.bad_packets << " bad";
    if (c.bad_packets) out << " (first: " << c.first_problem << ")";
    return out.str();
}

}  // namespace sim_headset
