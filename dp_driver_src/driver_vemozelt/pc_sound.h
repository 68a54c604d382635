// The PC's sound to the headset: loopback capture of the default playback device, sent
// as RTP to the address the headset's heartbeats come from.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <audioclient.h>

#include <atomic>
#include <cstdint>
#include <string>

// The capture thread and what it shares with the thread that started it.
struct AudioCaptureContext {
    // Manual reset, unnamed: only StopPcSound signals it.
    HANDLE stop_event = nullptr;
    HANDLE thread = nullptr;
    // Of the captured stream, set by the thread.
    std::atomic<int32_t> sample_rate{0};
};

// Starts the heartbeat listener, the audio ring, the RTP sender and the capture thread.
// Returns the capture context, valid until StopPcSound. While a stream is running a further
// call starts nothing and returns the running stream's context.
AudioCaptureContext* StartPcSound();

// Stops and joins the listener and capture threads and closes their sockets; a later
// StartPcSound starts afresh (no destination learned). Does nothing when nothing runs.
void StopPcSound();

// Listens on UDP 29722 for the headset's heartbeats and learns the destination of the sound
// from them.
class HeartbeatListener {
public:
    // The listener, created on first use; it lives until StopPcSound.
    static HeartbeatListener* Get();

    // 1: the thread was started; -1: no socket; 0: the socket could not be bound, so no
    // thread was started.
    int Start();
    // Ends and joins the thread and closes the socket.
    void Stop();
    // Datagrams received so far, valid or not (failed receives are not counted).
    uint64_t Datagrams() const { return datagrams_.load(); }
    // One received datagram of length bytes in the 59-byte buffer, from sender: the heartbeat
    // checks, then the destination learned or looked at again. On the listener's thread.
    void Take(const char* buffer, int length, const SOCKADDR_IN& sender);

    std::atomic<bool> running{false};
    SOCKET socket = INVALID_SOCKET;
    SOCKADDR_IN sender{};  // of the last datagram; the listener thread's own

private:
    friend unsigned __stdcall ListenLoop(void* listener);
    HANDLE thread_ = nullptr;
    bool winsock_started_ = false;
    std::atomic<uint64_t> datagrams_{0};
    int heartbeats_ = 0;  // since the one the destination was learned from
};

// The listener's thread procedure.
unsigned __stdcall ListenLoop(void* listener);

// The headset's address in dotted form, as the log shows it; written and read by the
// listener thread only (and reset by StopPcSound once that thread has ended).
extern std::string Dstip;
// The same address for every other thread: read as one value, so a packet never sees a
// half-replaced address. 0 until learned; network byte order.
uint32_t DstipAddress();
bool DstipLearned();

// Builds and sends the RTP packets of one stream.
class RtpAudioSender {
public:
    explicit RtpAudioSender(uint16_t port) : port_(port) {}
    // Opens and binds the socket; failures go to the debugger output, and nothing stops.
    void Open();
    void Close();
    // One packet: the header, the sample-rate word and length bytes of data, sent to the
    // learned destination (nothing is sent before one is learned).
    void Send(const char* data, int length, int sample_rate);

    static constexpr int kPacketSize = 1450;

private:
    SOCKET socket_ = INVALID_SOCKET;
    SOCKADDR_IN destination_{};
    char packet_[kPacketSize] = {};
    uint32_t timestamp_ = 0;
    uint32_t timestamp_step_ = 5;
    uint16_t sequence_ = 0;
    uint32_t ssrc_ = 6;
    uint16_t port_ = 0;
};

// The 5 ms chunks between capture and sending.
class AudioRing {
public:
    static constexpr int kSlots = 200;
    static constexpr int kSlotBytes = 1024;

    // The ring, created zeroed on first use.
    static AudioRing& Get();
    // Back to zero: indices, pre-buffer, the unfinished chunk; no sender.
    void Reset();
    // Cuts bytes of 16-bit PCM into chunks of chunk_bytes; a rest that does not fill a chunk
    // is kept for the next call. data null: that many bytes of silence.
    void Add(const BYTE* data, size_t bytes, int chunk_bytes, int sample_rate);

    RtpAudioSender* sender = nullptr;
    int32_t prebuffer = 0;  // chunks to hold back before the first send

private:
    void Commit(int sample_rate);

    struct Slot {
        char data[kSlotBytes];
        int32_t length;
    };
    Slot slots_[kSlots] = {};
    int32_t write_index_ = 0;
    int32_t read_index_ = 0;
    int32_t filled_ = 0;  // bytes of the write slot's chunk gathered so far
};

// Drains the capture client's ready packets into the ring; frames are block_align bytes.
void SendCapturedAudio(IAudioCaptureClient* capture, int sample_rate, int block_align);

// The capture thread's procedure (parameter: its AudioCaptureContext); returns 0.
DWORD WINAPI AudioCaptureThread(LPVOID context);
