// The simulated headset's network road: heartbeats to the PC's UDP port 29722, and the PC's
// sound (RTP, one PcAudioPacket per 5 ms chunk) received on its AudioCapturePort.
//
// The headset has its own address on the loopback network (127.0.0.x): heartbeats leave from
// it, and the sound is received on it, so several headsets can run side by side. Every
// received packet is checked field by field (version byte 0x80, marker and payload type
// 0xE1, SSRC 6, a sample-rate word that matches the payload size: 896 bytes at 44100 Hz and
// 960 at every other rate, the timestamp five times the sequence number, the sequence one
// more than the last packet's) and, when a pattern is chosen, its samples against the
// pattern.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim_headset {

enum class Heartbeat {
    Valid,           // 59 bytes, 0x13 first, 0xEE last
    Short,           // 58 bytes, 0x13 first, 0xEE last
    Empty,           // 0 bytes
    WrongFirstByte,  // 59 bytes, 0x14 first
    WrongLastByte,   // 59 bytes, 0x00 last
    Long,            // 60 bytes, 0x13 first, 0xEE at offset 58 and 59
};

// What the payload of every packet must hold.
enum class SoundPattern {
    Any,      // not looked at
    Ramp,     // the counting ramp: interleaved sample n is n mod 65536 as 16 bits, where n
              // counts from 0 at the packet with sequence ramp_first_sequence
    Silence,  // all zeros
};

struct NetworkOptions {
    std::string address = "127.0.0.2";  // the headset's own address
    std::string pc_address = "127.0.0.1";
    uint16_t heartbeat_port = 29722;  // on the PC
    uint16_t audio_port = 0;          // AudioCapturePort, on the headset's address
    SoundPattern pattern = SoundPattern::Any;
    uint16_t ramp_first_sequence = 0;
    uint32_t expected_sample_rate = 0;  // 0: any, but the same in every packet
    size_t keep_packets = 4096;         // the first this many packets are kept whole
    size_t keep_arrivals = 200000;      // the latest this many arrival moments are kept
};

struct SoundCounters {
    uint64_t packets = 0;        // PcAudioPackets received
    uint64_t bad_packets = 0;    // with any field, size or sample wrong
    uint64_t sequence_gaps = 0;  // packets whose sequence is not the last one's + 1
    uint64_t missing = 0;        // packets the gaps skipped
    uint32_t sample_rate = 0;    // of the last packet
    uint16_t first_sequence = 0;
    uint16_t last_sequence = 0;
    std::string first_problem;   // what was wrong with the first bad packet
};

class NetworkHeadset {
public:
    explicit NetworkHeadset(NetworkOptions options);
    ~NetworkHeadset();
    NetworkHeadset(const NetworkHeadset&) = delete;
    NetworkHeadset& operator=(const NetworkHeadset&) = delete;

    const NetworkOptions& options() const { return options_; }

    static std::vector<uint8_t> MakeHeartbeat(Heartbeat kind);
    // From the headset's address to the PC's heartbeat port; false when it could not be sent.
    bool SendHeartbeat(Heartbeat kind = Heartbeat::Valid);
    bool SendDatagram(const std::vector<uint8_t>& datagram);
    uint64_t HeartbeatsSent() const;
    // Valid heartbeats from a thread of their own, every interval, until StopHeartbeats.
    void StartHeartbeats(std::chrono::milliseconds interval);
    void StopHeartbeats();

    // Binds the headset's address and audio port and checks what arrives there.
    bool StartReceiving();
    void StopReceiving();
    // Returns once every datagram sent to the audio port before the call has been checked.
    bool Sync(std::chrono::milliseconds timeout);
    bool WaitForPackets(uint64_t count, std::chrono::milliseconds timeout);
    SoundCounters Counters() const;
    std::vector<std::vector<uint8_t>> Packets() const;
    // When each PcAudioPacket arrived (as the receive returned), the latest keep_arrivals.
    std::vector<std::chrono::steady_clock::time_point> Arrivals() const;
    // The kept arrivals from number *next on (counting every packet from 0), and *next set
    // to the count so far: for a reader that takes them as they come.
    std::vector<std::chrono::steady_clock::time_point> ArrivalsSince(uint64_t* next) const;
    // One line for a report: packets, gaps, bad ones and the sample rate.
    std::string Summary() const;

private:
    void ReceiveLoop();
    void Check(const uint8_t* data, size_t size);
    void Bad(const std::string& problem);

    const NetworkOptions options_;
    int heartbeat_socket_ = -1;
    int sync_socket_ = -1;
    int audio_socket_ = -1;
    uint16_t sync_port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    SoundCounters counters_;
    bool any_packet_ = false;
    std::vector<std::vector<uint8_t>> packets_;
    std::deque<std::chrono::steady_clock::time_point> arrivals_;
    uint64_t heartbeats_sent_ = 0;
    uint64_t syncs_sent_ = 0;
    uint64_t syncs_seen_ = 0;
    bool receiving_ = false;
    bool heartbeats_running_ = false;
    std::thread receiver_;
    std::thread heartbeats_;
};

}  // namespace sim_headset
