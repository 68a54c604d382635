#include "sim_headset/microphone_headset.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim_headset {

namespace {

constexpr size_t kSamplesPerPacket = MicrophoneHeadset::kPayloadSize / 2;

sockaddr_in Address(const std::string& dotted, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted.c_str(), &a.sin_addr);
    return a;
}

}  // namespace

MicrophoneHeadset::MicrophoneHeadset(MicrophoneOptions options) : options_(std::move(options)) {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = Address(options_.address, 0);
    if (socket_ >= 0 && bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        close(socket_);
        socket_ = -1;
    }
}

MicrophoneHeadset::~MicrophoneHeadset() {
    StopStreaming();
    if (socket_ >= 0) close(socket_);
}

std::vector<uint8_t> MicrophoneHeadset::Payload(uint64_t n) {
    std::vector<uint8_t> payload(kPayloadSize);
    for (size_t i = 0; i < kSamplesPerPacket; ++i) {
        const uint16_t sample = static_cast<uint16_t>((n * kSamplesPerPacket + i) & 0xFFFF);
        payload[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        payload[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    return payload;
}

std::vector<uint8_t> MicrophoneHeadset::Packet(uint64_t n) const {
    std::vector<uint8_t> packet(12);
    const uint16_t sequence = static_cast<uint16_t>(n);
    const uint32_t timestamp = static_cast<uint32_t>(n * (kSamplesPerPacket / 2));
    packet[0] = 0x80;
    packet[1] = 96;
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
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
        const ssize_t n = sendto(socket_, datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&pc), sizeof(pc));
        if (n == static_cast<ssize_t>(datagram.size())) return true;
        if (n < 0 && errno != ECONNREFUSED) return false;
    }
    return false;
}

bool MicrophoneHeadset::SendNext() {
    uint64_t n = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        n = sent_++;
    }
    return Send(Packet(n));
}

bool MicrophoneHeadset::SendNext(uint64_t count) {
    bool ok = true;
    for (uint64_t i = 0; i < count; ++i) ok = SendNext() && ok;
    return ok;
}

uint64_t MicrophoneHeadset::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void MicrophoneHeadset::StartStreaming() {
    StopStreaming();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = true;
    }
    streamer_ = std::thread([this] {
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (streaming_) {
            lock.unlock();
            SendNext();
            next += options_.period;
            lock.lock();
            stop_.wait_until(lock, next, [this] { return !streaming_; });
        }
    });
}

void MicrophoneHeadset::StopStreaming() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = false;
    }
    stop_.notify_all();
    if (streamer_.joinable()) streamer_.join();
}

MicrophoneMatch MicrophoneHeadset::Compare(const std::string& device_audio) const {
    MicrophoneMatch match;
    const uint64_t sent = Sent();
    if (device_audio.size() % kPayloadSize) {
        match.problem = "the audio is not whole datagrams";
        return match;
    }
    match.packets = device_audio.size() / kPayloadSize;
    if (match.packets == 0) {
        match.problem = "no audio";
        return match;
    }
    if (match.packets > sent) {
        match.problem = "more audio than was sent";
        return match;
    }
    // The first datagram: the ramp repeats every 2048 datagrams, so the earliest one that fits.
    for (uint64_t first = 0; first + match.packets <= sent; ++first) {
        if (Payload(first) != std::vector<uint8_t>(device_audio.begin(), device_audio.begin() + kPayloadSize)) continue;
        bool whole = true;
        for (uint64_t k = 1; k < match.packets && whole; ++k) {
            const std::vector<uint8_t> expected = Payload(first + k);
            whole = std::memcmp(device_audio.data() + k * kPayloadSize, expected.data(), kPayloadSize) == 0;
            if (!whole) match.problem = "datagram " + std::to_string(first + k) + " is missing or changed";
        }
        if (whole) {
            match.matches = true;
            match.first_packet = first;
            match.problem.clear();
            return match;
        }
    }
    if (match.problem.empty()) match.problem = "its first bytes are no datagram the headset sent";
    return match;
}

}  // namespace sim_headset
