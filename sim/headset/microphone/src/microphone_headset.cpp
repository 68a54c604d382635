/*
 * Builds RTP-framed datagrams that carry a counting ramp and sends them over UDP from a socket
 * bound to the headset's address. Sending can be done by hand or by a streamer thread at a fixed
 * period. mutex_ guards the sent count, the send stamps and the streaming flag, and the stop
 * condition variable wakes the streamer when the flag drops. StartStreaming stops any earlier
 * streamer before starting a new one, and the destructor stops streaming before it closes the
 * socket. Received audio is checked against the ramp in two ways: Runs searches a whole recording,
 * and MicrophoneAudioFollower matches it chunk by chunk as it arrives.
 */
#include "sim_headset/microphone_headset.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim_headset {

namespace {

// 960 bytes hold 480 16-bit samples, which is 240 frames of two channels.
constexpr size_t kSamplesPerPacket = MicrophoneHeadset::kPayloadSize / 2;

// An IPv4 address with its port converted to network byte order.
sockaddr_in Address(const std::string& dotted, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted.c_str(), &a.sin_addr);
    return a;
}

}  // namespace

// Binding to port 0 lets the system pick the port, while datagrams leave from the headset's
// address. If the socket or the bind fails, socket_ stays -1 and every Send returns false. stamps_
// is sized once here, so SendNext only ever overwrites slots.
MicrophoneHeadset::MicrophoneHeadset(MicrophoneOptions options) : options_(std::move(options)), stamps_(kStampsKept) {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = Address(options_.address, 0);
    if (socket_ >= 0 && bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        close(socket_);
        socket_ = -1;
    }
}

// The streamer is stopped first, so it never sends on a closed socket.
MicrophoneHeadset::~MicrophoneHeadset() {
    StopStreaming();
    if (socket_ >= 0) close(socket_);
}

// Sample i of datagram n is (480 n + i) mod 65536, stored low byte first. For n = 1 the first
// sample is 480 = 0x01E0, stored as E0 01.
std::vector<uint8_t> MicrophoneHeadset::Payload(uint64_t n) {
    std::vector<uint8_t> payload(kPayloadSize);
    for (size_t i = 0; i < kSamplesPerPacket; ++i) {
        const uint16_t sample = static_cast<uint16_t>((n * kSamplesPerPacket + i) & 0xFFFF);
        payload[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        payload[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    return payload;
}

// Uses the same formula as Payload but compares in place, stopping at the first byte that differs.
// bytes must point to at least 960 bytes.
bool MicrophoneHeadset::IsPayload(const uint8_t* bytes, uint64_t n) {
    for (size_t i = 0; i < kSamplesPerPacket; ++i) {
        const uint16_t sample = static_cast<uint16_t>((n * kSamplesPerPacket + i) & 0xFFFF);
        if (bytes[2 * i] != static_cast<uint8_t>(sample & 0xFF) || bytes[2 * i + 1] != static_cast<uint8_t>(sample >> 8)) return false;
    }
    return true;
}

// 0x80 is RTP version 2 with no padding, extension or CSRCs. Byte 1 is payload type 96 with the
// marker clear. The sequence number wraps at 65536. The timestamp advances 240 frames per
// datagram, so datagram 1 carries timestamp 240.
std::vector<uint8_t> MicrophoneHeadset::Packet(uint64_t n) const {
    std::vector<uint8_t> packet(12);
    const uint16_t sequence = static_cast<uint16_t>(n);
    const uint32_t timestamp = static_cast<uint32_t>(n * (kSamplesPerPacket / 2));
    packet[0] = 0x80;
    packet[1] = 96;
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        // Big-endian: byte 4 takes bits 24 to 31 of the timestamp, and byte 8 takes the same bits
        // of the SSRC.
        packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        packet[8 + i] = static_cast<uint8_t>(options_.ssrc >> (24 - 8 * i));
    }
    const std::vector<uint8_t> payload = Payload(n);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

bool MicrophoneHeadset::Send(const std::vector<uint8_t>& datagram) {
    if (socket_ < 0) return false;
    const sockaddr_in pc = Address(options_.pc_address, options_.port);
    // A PC that is not listening yet answers with "port unreachable", which the next send
    // reports; the datagram itself was sent.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Only ECONNREFUSED leads to a second try. Any other error, a short send or a second
        // refusal returns false.
        const ssize_t n = sendto(socket_, datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&pc), sizeof(pc));
        if (n == static_cast<ssize_t>(datagram.size())) return true;
        if (n < 0 && errno != ECONNREFUSED) return false;
    }
    return false;
}

// The number, the packet and the stamp are all taken under the lock, so concurrent callers get
// distinct numbers with stamps in number order. The send itself happens outside the lock. sent_
// grows even when Send fails.
bool MicrophoneHeadset::SendNext() {
    uint64_t n = 0;
    std::vector<uint8_t> packet;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        n = sent_++;
        packet = Packet(n);
        stamps_[n % kStampsKept] = std::chrono::steady_clock::now();
    }
    return Send(packet);
}

bool MicrophoneHeadset::SendNext(uint64_t count) {
    bool ok = true;
    // SendNext() comes first in the expression, so a failed send does not skip the sends that
    // follow.
    for (uint64_t i = 0; i < count; ++i) ok = SendNext() && ok;
    return ok;
}

uint64_t MicrophoneHeadset::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::optional<std::chrono::steady_clock::time_point> MicrophoneHeadset::SentAt(uint64_t n) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the latest kStampsKept numbers are kept, since older slots have been overwritten. With
    // sent_ at 8195, numbers 3 to 8194 are answered and 2 is not.
    if (n >= sent_ || sent_ - n > kStampsKept) return std::nullopt;
    return stamps_[n % kStampsKept];
}

void MicrophoneHeadset::StartStreaming() {
    // Joins any earlier streamer first, because assigning to a joinable std::thread would call
    // std::terminate.
    StopStreaming();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = true;
    }
    streamer_ = std::thread([this] {
        // next moves on by one period from the start, not from each wake-up, so a late send does
        // not delay every later one.
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (streaming_) {
            // The lock is released around SendNext, which takes mutex_ itself.
            lock.unlock();
            SendNext();
            next += options_.period;
            lock.lock();
            // Returns early as soon as StopStreaming clears the flag, rather than sleeping out the
            // period.
            stop_.wait_until(lock, next, [this] { return !streaming_; });
        }
    });
}

// The flag is cleared under the lock, so the streamer's wait predicate sees it before notify. This
// can be called when nothing is streaming.
void MicrophoneHeadset::StopStreaming() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = false;
    }
    stop_.notify_all();
    if (streamer_.joinable()) streamer_.join();
}

// For each chunk it tries every sent datagram as a starting point and keeps the longest run that
// follows. A later start replaces the run only when its run is strictly longer, so ties keep the
// earliest. The cost is up to sent times chunks comparisons of 960 bytes.
std::vector<MicrophoneRun> MicrophoneHeadset::Runs(const std::string& device_audio) const {
    std::vector<MicrophoneRun> runs;
    const uint64_t sent = Sent();
    const uint64_t chunks = device_audio.size() / kPayloadSize;
    const auto chunk_is = [&](uint64_t chunk, uint64_t packet) {
        const std::vector<uint8_t> expected = Payload(packet);
        return std::memcmp(device_audio.data() + chunk * kPayloadSize, expected.data(), kPayloadSize) == 0;
    };
    uint64_t chunk = 0;
    while (chunk < chunks) {
        // Where this stretch starts: the ramp repeats every 2048 datagrams, so the earliest
        // datagram from which the most chunks follow (a later repeat cannot give more).
        MicrophoneRun run;
        for (uint64_t first = 0; first < sent; ++first) {
            if (!chunk_is(chunk, first)) continue;
            uint64_t n = 1;
            while (chunk + n < chunks && first + n < sent && chunk_is(chunk + n, first + n)) ++n;
            if (n > run.packets) {
                run.matches = true;
                run.first_packet = first;
                run.packets = n;
            }
            // A run that reaches the end of the audio cannot be beaten, so the search stops.
            if (chunk + n == chunks) break;
        }
        if (!run.matches) {
            run.packets = 1;
            run.problem = "960 bytes at offset " + std::to_string(chunk * kPayloadSize) +
                          " are no datagram the headset sent";
        }
        chunk += run.packets;
        runs.push_back(run);
    }
    // Leftover bytes short of 960 become a final run that does not match.
    if (device_audio.size() % kPayloadSize) {
        MicrophoneRun tail;
        tail.problem = "the audio ends in the middle of a datagram";
        runs.push_back(tail);
    }
    return runs;
}

// Bytes are kept in partial_ until a whole 960-byte chunk is there, and the remainder waits for
// the next call. A chunk that continues the last matching run extends it. Any other chunk starts a
// new one-datagram run.
std::vector<int64_t> MicrophoneAudioFollower::Add(const std::string& bytes) {
    std::vector<int64_t> numbers;
    partial_ += bytes;
    // Read once per call, so a datagram sent during this call counts only from the next call on.
    const uint64_t sent = headset_.Sent();
    size_t at = 0;
    for (; at + MicrophoneHeadset::kPayloadSize <= partial_.size(); at += MicrophoneHeadset::kPayloadSize) {
        const auto* chunk = reinterpret_cast<const uint8_t*>(partial_.data() + at);
        int64_t n = -1;
        // Fetched again for each chunk, because push_back below may move runs_.
        MicrophoneRun* last = runs_.empty() ? nullptr : &runs_.back();
        if (last && last->matches && last->first_packet + last->packets < sent &&
            MicrophoneHeadset::IsPayload(chunk, last->first_packet + last->packets)) {
            n = static_cast<int64_t>(last->first_packet + last->packets);
            ++last->packets;
        } else {
            // Datagram n starts with sample 480 n mod 65536, so its first sample names n mod 2048
            // (15 is invertible mod 2048: 15 * 1775 = 1 + 13 * 2048).
            const uint16_t first = static_cast<uint16_t>(chunk[0] | (chunk[1] << 8));
            // Sample 480 n mod 65536 is 32 times (15 n mod 2048). For n = 4100 the first sample is
            // 1920, 1920 / 32 = 60, and 60 * 1775 mod 2048 = 4, which is 4100 mod 2048.
            const uint64_t residue = (uint64_t{first} / 32 * 1775) % 2048;
            if (first % 32 == 0 && residue < sent) {
                // The largest number below sent with this residue. With 5000 sent and residue 4,
                // this gives 4 + 2 * 2048 = 4100.
                const uint64_t latest = residue + (sent - 1 - residue) / 2048 * 2048;
                if (MicrophoneHeadset::IsPayload(chunk, latest)) n = static_cast<int64_t>(latest);
            }
            MicrophoneRun run;
            run.packets = 1;
            if (n >= 0) {
                run.matches = true;
                run.first_packet = static_cast<uint64_t>(n);
            } else {
                // chunks_ has not been incremented yet, so this is the chunk's byte offset in the
                // whole audio, the same offset Runs reports.
                run.problem = "960 bytes at offset " + std::to_string(chunks_ * MicrophoneHeadset::kPayloadSize) +
                              " are no datagram the headset sent";
            }
            runs_.push_back(run);
        }
        numbers.push_back(n);
        ++chunks_;
    }
    // Only whole chunks are removed. A partial chunk stays for the next call.
    partial_.erase(0, at);
    return numbers;
}

// The tail uses the same wording as MicrophoneHeadset::Runs, so the two results compare equal.
std::vector<MicrophoneRun> MicrophoneAudioFollower::Runs() const {
    std::vector<MicrophoneRun> runs = runs_;
    if (!partial_.empty()) {
        MicrophoneRun tail;
        tail.problem = "the audio ends in the middle of a datagram";
        runs.push_back(tail);
    }
    return runs;
}

}  // namespace sim_headset
