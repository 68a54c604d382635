// The simulated headset's microphone road: MicAudioPackets (972 bytes: a 12-byte RTP header
// and 960 bytes of audio) from the headset's own address to the PC's UDP port 29712, at the
// headset's pace, carrying a known sound.
//
// The sound is 32000 Hz, 2 channels, 16-bit little-endian PCM, so a datagram holds 240 frames
// (7.5 ms) and two make one 1920-byte block of the virtual audio device. The counting ramp:
// interleaved sample n, counted from the first datagram's first sample, is n mod 65536.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim_headset {

struct MicrophoneOptions {
    std::string address = "127.0.0.2";  // the headset's own address
    std::string pc_address = "127.0.0.1";
    uint16_t port = 29712;
    std::chrono::microseconds period{7500};
    uint32_t ssrc = 0x4D494331;
};

// A stretch of a device's audio that is the stream's datagrams first_packet, first_packet + 1,
// ... in order, nothing missing or changed; or, with matches false, what is not.
struct MicrophoneRun {
    bool matches = false;
    uint64_t first_packet = 0;
    uint64_t packets = 0;  // datagrams of 960 bytes the stretch holds
    std::string problem;
};

class MicrophoneHeadset {
public:
    static constexpr size_t kPacketSize = 972;
    static constexpr size_t kPayloadSize = 960;

    explicit MicrophoneHeadset(MicrophoneOptions options = {});
    ~MicrophoneHeadset();
    MicrophoneHeadset(const MicrophoneHeadset&) = delete;
    MicrophoneHeadset& operator=(const MicrophoneHeadset&) = delete;

    const MicrophoneOptions& options() const { return options_; }

    // The ramp's 960 bytes for datagram n of the stream.
    static std::vector<uint8_t> Payload(uint64_t n);
    // Datagram n: version 2, payload type 96, sequence n, timestamp 240 n, the SSRC, Payload(n).
    std::vector<uint8_t> Packet(uint64_t n) const;
    // Any datagram, from the headset's address; false when it could not be sent.
    bool Send(const std::vector<uint8_t>& datagram);
    // The stream's next datagram.
    bool SendNext();
    // The next count datagrams, at once.
    bool SendNext(uint64_t count);
    uint64_t Sent() const;
    // When stream datagram n left (stamped as it was sent), for the latest kStampsKept
    // datagrams; empty for any other.
    static constexpr uint64_t kStampsKept = 8192;
    std::optional<std::chrono::steady_clock::time_point> SentAt(uint64_t n) const;

    // The stream from a thread of its own, one datagram per period, until StopStreaming.
    void StartStreaming();
    void StopStreaming();

    // A device's received audio as runs of the stream sent so far: a receiver that restarted
    // (and dropped datagrams) starts a new run.
    std::vector<MicrophoneRun> Runs(const std::string& device_audio) const;

    // Whether 960 bytes are the payload of datagram n.
    static bool IsPayload(const uint8_t* bytes, uint64_t n);

private:
    const MicrophoneOptions options_;
    int socket_ = -1;
    mutable std::mutex mutex_;
    uint64_t sent_ = 0;  // stream datagrams
    std::vector<std::chrono::steady_clock::time_point> stamps_;  // datagram n at n % kStampsKept
    bool streaming_ = false;
    std::condition_variable stop_;
    std::thread streamer_;
};

// A device's received audio followed as it grows: the runs of the stream it holds, found chunk
// by chunk without keeping the audio, for runs of any length. A chunk that goes on from the
// one before is that datagram; any other is taken for the latest datagram sent so far whose
// payload it is. The ramp repeats every 2048 datagrams (15 s), so feed the audio within
// seconds of the device taking it; Runs (of the headset) looks at a whole recording instead.
class MicrophoneAudioFollower {
public:
    explicit MicrophoneAudioFollower(const MicrophoneHeadset& headset) : headset_(headset) {}

    // The device's next bytes. Returns the datagram number of each 960-byte chunk they
    // complete, in order: -1 for a chunk that is no datagram the headset sent.
    std::vector<int64_t> Add(const std::string& bytes);
    // The runs so far; bytes short of a whole chunk at the end make a last run that does not
    // match.
    std::vector<MicrophoneRun> Runs() const;
    uint64_t Chunks() const { return chunks_; }

private:
    const MicrophoneHeadset& headset_;
    std::string partial_;
    uint64_t chunks_ = 0;
    std::vector<MicrophoneRun> runs_;
};

}  // namespace sim_headset
