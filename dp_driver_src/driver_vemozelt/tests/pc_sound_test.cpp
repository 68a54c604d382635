// The PC's sound stream in-process: the real listener on UDP 29722 and the real sender,
// fed by the simulated machine's PC sound and met by simulated headsets on 127.0.0.x. (The
// listener's own cases and the sender's and ring's bytes are heartbeat_listener_test.cpp and
// rtp_sender_test.cpp, which need no simulated machine.)
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blocked_call.h"
#include "dual/bind_error.h"
#include "dual/socket_value.h"
#include "wait_until.h"
#include "driver_context.h"
#include "driver_log_capture.h"
#include "hmd_device_driver.h"
#include "pc_sound.h"
#include "plugin_settings.h"
#include "portable/host.h"
#include "sim_headset/network_headset.h"
#include "temp_dir.h"
#include "thread_count.h"
#include "vemo/pc_sound_machine.h"
#include "vemo/winsock_hooks.h"

namespace {

using namespace std::chrono_literals;
namespace audio = vemo::audio;
using sim_headset::Heartbeat;
using sim_headset::NetworkHeadset;
using sim_headset::NetworkOptions;
using sim_headset::SoundPattern;

constexpr uint16_t kAudioPort = 29810;
constexpr auto kLongWait = 30s;

bool WaitUntil(const std::function<bool()>& condition) { return test_support::WaitUntil(condition, kLongWait); }

// A packet as the headset must receive it: chunk n of the counting ramp.
std::vector<uint8_t> ExpectedPacket(uint16_t n, uint32_t rate) {
    const size_t payload = rate == 44100 ? 896 : 960;
    std::vector<uint8_t> p = {0x80, 0xE1, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    const uint32_t ts = 5u * n;
    for (int shift : {24, 16, 8, 0}) p.push_back(static_cast<uint8_t>(ts >> shift));
    for (uint8_t b : {0, 0, 0, 6}) p.push_back(b);
    for (int shift : {0, 8, 16, 24}) p.push_back(static_cast<uint8_t>(rate >> shift));
    for (size_t i = 0; i < payload / 2; ++i) {
        const auto sample = static_cast<uint16_t>(audio::RampSample(n * (payload / 2) + i));
        p.push_back(static_cast<uint8_t>(sample & 0xFF));
        p.push_back(static_cast<uint8_t>(sample >> 8));
    }
    return p;
}

class PcSound : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<MachineRoot>(machine_.path().string());
        driver_context::SetLogSink(&log_);
        g_settings.AudioCapturePort = kAudioPort;
        g_settings.VemoAudioModel = 1;
        g_settings.AudioDelayTime = 0;
        audio::UseMachineFiles();
        audio::UseRealClock();
        audio::ResetStats();
        threads_before_ = ThreadCount();
    }
    void TearDown() override {
        headsets_.clear();
        StopPcSound();
        audio::UseMachineFiles();
        driver_context::SetLogSink(nullptr);
    }

    NetworkHeadset& Headset(const char* address, SoundPattern pattern = SoundPattern::Ramp) {
        NetworkOptions options;
        options.address = address;
        options.audio_port = kAudioPort;
        options.pattern = pattern;
        headsets_.push_back(std::make_unique<NetworkHeadset>(options));
        EXPECT_TRUE(headsets_.back()->StartReceiving());
        return *headsets_.back();
    }

    static void PlugSpeakers(audio::MixFormat format = audio::MixFormat::ExtensibleFloat,
                             uint32_t rate = 48000, uint16_t channels = 2,
                             int64_t period = 100000) {
        audio::SetRenderEndpoint({format, rate, channels, period});
    }

    // Sends count valid heartbeats, a few at a time, and waits until the listener has
    // taken all of them (so that none is lost in a full receive buffer).
    void Heartbeats(NetworkHeadset& headset, int count) {
        for (int sent = 0; sent < count;) {
            const int batch = std::min(count - sent, 25);
            for (int i = 0; i < batch; ++i) ASSERT_TRUE(headset.SendHeartbeat());
            sent += batch;
            datagrams_ += batch;
            ASSERT_TRUE(WaitUntil([&] { return HeartbeatListener::Get()->Datagrams() >= datagrams_; }));
        }
    }

    // Waits until the capture has taken every frame of a finite source and the headset has
    // checked every packet sent for them.
    void DrainCapture(uint64_t frames, NetworkHeadset& headset) {
        ASSERT_TRUE(WaitUntil([&] { return audio::Stats().frames_released >= frames; }))
            << audio::Stats().frames_released << " of " << frames;
        ASSERT_TRUE(headset.Sync(kLongWait));
    }

    std::string DebuggerOutput() const {
        std::ifstream in(machine_.path() / "debugger.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir machine_;
    std::unique_ptr<MachineRoot> root_;
    LogCapture log_;
    std::vector<std::unique_ptr<NetworkHeadset>> headsets_;
    uint64_t datagrams_ = 0;
    int threads_before_ = 0;
};

TEST_F(PcSound, NothingIsSentBeforeAHeartbeat) {
    PlugSpeakers();
    audio::SetSoundSource(audio::MakeRamp());
    NetworkHeadset& headset = Headset("127.0.0.9");
    StartPcSound();
    // 20 chunks built and not sent: there is nowhere to send them.
    ASSERT_TRUE(WaitUntil([] { return audio::Stats().frames_released >= 4800; }));
    ASSERT_TRUE(headset.Sync(kLongWait));
    EXPECT_EQ(headset.Counters().packets, 0u);

    Heartbeats(headset, 1);
    ASSERT_TRUE(headset.WaitForPackets(10, kLongWait));
    const auto counters = headset.Counters();
    // The sequence went on while nothing was sent; the samples still match their chunks.
    EXPECT_GE(counters.first_sequence, 20);
    EXPECT_EQ(counters.bad_packets, 0u) << counters.first_problem;
    EXPECT_EQ(counters.sequence_gaps, 0u);
}

TEST_F(PcSound, PacketsAreByteExact) {
    PlugSpeakers();
    NetworkHeadset& headset = Headset("127.0.0.10");
    StartPcSound();
    Heartbeats(headset, 1);
    ASSERT_TRUE(log_.WaitFor("Dstip=127.0.0.10"));
    audio::SetSoundSource(audio::MakeRamp(4800));  // 0.1 s: 20 chunks
    DrainCapture(4800, headset);
    const auto packets = headset.Packets();
    ASSERT_EQ(packets.size(), 20u);
    for (uint16_t n = 0; n < 20; ++n) {
        ASSERT_EQ(packets[n], ExpectedPacket(n, 48000)) << "packet " << n;
    }
    EXPECT_EQ(headset.Counters().bad_packets, 0u);
}

struct DelayCase {
    const char* name;
    int32_t delay_ms;
    uint64_t held_chunks;
};

class PreBuffer : public PcSound, public ::testing::WithParamInterface<DelayCase> {};

// The stream lags the capture by AudioDelayTime / 5 chunks: of a finite sound, that many of
// the last chunks are still held when it ends, and the first packet is the first chunk.
TEST_P(PreBuffer, HoldsBackTheDelay) {
    const DelayCase c = GetParam();
    g_settings.AudioDelayTime = c.delay_ms;
    PlugSpeakers();
    NetworkHeadset& headset = Headset("127.0.0.11");
    StartPcSound();
    Heartbeats(headset, 1);
    ASSERT_TRUE(log_.WaitFor("Dstip=127.0.0.11"));
    const uint64_t chunks = 150;
    audio::SetSoundSource(audio::MakeRamp(chunks * 240));
    DrainCapture(chunks * 240, headset);
    const auto counters = headset.Counters();
    EXPECT_EQ(counters.packets, chunks - c.held_chunks);
    EXPECT_EQ(counters.first_sequence, 0);
    EXPECT_EQ(counters.bad_packets, 0u) << counters.first_problem;
    EXPECT_EQ(counters.sequence_gaps, 0u);
}

INSTANTIATE_TEST_SUITE_P(PcSound, PreBuffer,
                         ::testing::Values(DelayCase{"None", 0, 0}, DelayCase{"Most", 500, 100},
                                           DelayCase{"Negative", -20, 0},
                                           DelayCase{"BelowAChunk", 7, 1}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) {
                             return info.param.name;
                         });

struct ChunkCase {
    const char* name;
    audio::MixFormat format;
    uint32_t rate;
    uint16_t channels;
    int64_t period;
    uint64_t frames;  // of the sound played
    uint64_t packets;
};

class Chunking : public PcSound, public ::testing::WithParamInterface<ChunkCase> {};

// Whatever the mix format, the sound arrives whole, in order, in chunks of 960 bytes (896 at
// 44100 Hz, the rest of a capture packet carried into the next).
TEST_P(Chunking, SendsEveryByteInChunks) {
    const ChunkCase c = GetParam();
    PlugSpeakers(c.format, c.rate, c.channels, c.period);
    NetworkHeadset& headset = Headset("127.0.0.12");
    StartPcSound();
    Heartbeats(headset, 1);
    ASSERT_TRUE(log_.WaitFor("Dstip=127.0.0.12"));
    audio::SetSoundSource(audio::MakeRamp(c.frames));
    DrainCapture(c.frames, headset);
    const auto counters = headset.Counters();
    EXPECT_EQ(counters.packets, c.packets);
    EXPECT_EQ(counters.sample_rate, c.rate);
    EXPECT_EQ(counters.bad_packets, 0u) << counters.first_problem;
    EXPECT_EQ(counters.sequence_gaps, 0u);
    EXPECT_EQ(audio::Stats().client_samples, audio::ClientSamples::Pcm16);
    const size_t payload = c.rate == 44100 ? 896 : 960;
    for (const auto& p : headset.Packets()) ASSERT_EQ(p.size(), 16 + payload);
}

INSTANTIATE_TEST_SUITE_P(
    PcSound, Chunking,
    ::testing::Values(
        // 480 frames a packet, 1920 bytes: two chunks.
        ChunkCase{"Stereo48000", audio::MixFormat::ExtensibleFloat, 48000, 2, 100000, 4800, 20},
        // 441 frames, 1764 bytes: one chunk and 868 bytes carried on; 126 chunks in all.
        ChunkCase{"Stereo44100", audio::MixFormat::Float, 44100, 2, 100000, 441 * 64, 126},
        ChunkCase{"Mono44100", audio::MixFormat::ExtensiblePcm16, 44100, 1, 100000, 441 * 64, 63},
        // Two bytes a frame: one chunk a packet, nothing read past the packet.
        ChunkCase{"Mono48000", audio::MixFormat::ExtensibleFloat, 48000, 1, 100000, 4800, 10},
        ChunkCase{"SixChannels", audio::MixFormat::ExtensibleFloat, 48000, 6, 100000, 4800, 60},
        // Already 16-bit PCM: captured as it is.
        ChunkCase{"Pcm16", audio::MixFormat::Pcm16, 48000, 2, 100000, 4800, 20},
        ChunkCase{"Rate96000", audio::MixFormat::Float, 96000, 2, 100000, 9600, 40},
        // A 1 ms device period: the timer runs every 1 ms, not once.
        ChunkCase{"ShortDevicePeriod", audio::MixFormat::ExtensibleFloat, 48000, 2, 10000, 4800,
                  20}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST_F(PcSound, SilentPacketsAreSentAsSilence) {
    PlugSpeakers();
    NetworkHeadset& headset = Headset("127.0.0.13", SoundPattern::Silence);
    StartPcSound();
    Heartbeats(headset, 1);
    ASSERT_TRUE(log_.WaitFor("Dstip=127.0.0.13"));
    audio::SetSoundSource(audio::MakeSilence(4800));
    DrainCapture(4800, headset);
    EXPECT_EQ(audio::Stats().silent_packets, 10u);
    const auto counters = headset.Counters();
    EXPECT_EQ(counters.packets, 20u);
    EXPECT_EQ(counters.bad_packets, 0u) << counters.first_problem;
}

TEST_F(PcSound, AudioModelZeroCapturesInTheMixFormatAndSendsNothing) {
    g_settings.VemoAudioModel = 0;
    PlugSpeakers();
    audio::SetSoundSource(audio::MakeRamp());
    NetworkHeadset& headset = Headset("127.0.0.14");
    StartPcSound();
    Heartbeats(headset, 1);
    ASSERT_TRUE(log_.WaitFor("Dstip=127.0.0.14"));
    const uint64_t released = audio::Stats().frames_released;
    ASSERT_TRUE(WaitUntil([&] { return audio::Stats().frames_released >= released + 4800; }));
    ASSERT_TRUE(headset.Sync(kLongWait));
    EXPECT_EQ(headset.Counters().packets, 0u);
    EXPECT_EQ(audio::Stats().client_samples, audio::ClientSamples::Float32);
}

struct NoCaptureCase {
    const char* name;
    std::function<void()> machine;
};

class NoCapture : public PcSound, public ::testing::WithParamInterface<NoCaptureCase> {};

// The capture thread ends by itself, quietly, and nothing is captured.
TEST_P(NoCapture, EndsTheCaptureThread) {
    GetParam().machine();
    AudioCaptureContext* context = StartPcSound();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(WaitForSingleObject(context->thread, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(audio::Stats().streams_started, 0u);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{"socketport:29722"});
    // A thread that was ending while the fixture counted may take a moment to be gone.
    for (int i = 0; i < 200 && ThreadCount() != threads_before_ + 1; ++i) Sleep(10);
    EXPECT_EQ(ThreadCount(), threads_before_ + 1);  // the listener
}

INSTANTIATE_TEST_SUITE_P(
    PcSound, NoCapture,
    ::testing::Values(NoCaptureCase{"NoPlaybackDevice", [] { audio::RemoveRenderEndpoint(); }},
                      NoCaptureCase{"NoMachineAudioFile", [] {}},
                      NoCaptureCase{"TwentyFourBitMix",
                                    [] {
                                        audio::SetRenderEndpoint(
                                            {audio::MixFormat::ExtensiblePcm24, 48000, 2, 100000});
                                    }}),
    [](const ::testing::TestParamInfo<NoCaptureCase>& info) { return info.param.name; });

TEST_F(PcSound, TheSoundFollowsTheHeadsetToItsNewAddress) {
    PlugSpeakers();
    audio::SetSoundSource(audio::MakeRamp());
    NetworkHeadset& a = Headset("127.0.0.15");
    NetworkHeadset& b = Headset("127.0.0.16");
    StartPcSound();
    Heartbeats(a, 1);
    ASSERT_TRUE(a.WaitForPackets(5, kLongWait));
    Heartbeats(b, 1);
    ASSERT_TRUE(b.WaitForPackets(5, kLongWait));
    ASSERT_TRUE(a.Sync(kLongWait));
    const uint64_t a_packets = a.Counters().packets;
    ASSERT_TRUE(b.WaitForPackets(15, kLongWait));
    ASSERT_TRUE(a.Sync(kLongWait));
    EXPECT_EQ(a.Counters().packets, a_packets);
    for (NetworkHeadset* h : {&a, &b}) {
        const auto counters = h->Counters();
        EXPECT_EQ(counters.bad_packets, 0u) << counters.first_problem;
        EXPECT_EQ(counters.sequence_gaps, 0u);
    }
    // Together they saw one unbroken stream.
    EXPECT_EQ(b.Counters().first_sequence, static_cast<uint16_t>(a.Counters().last_sequence + 1));
}

// Whether no other socket holds the port: a plain bind of it succeeds.
bool CanBindExclusively(uint16_t port) { return dual::BindError(port) == 0; }

TEST_F(PcSound, StopJoinsTheThreadsClosesTheSocketsAndAllowsAFreshStart) {
    StopPcSound();  // nothing running: nothing to do
    PlugSpeakers();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        audio::SetSoundSource(nullptr);
        audio::ResetStats();
        NetworkHeadset& headset = Headset(round == 0 ? "127.0.0.17" : "127.0.0.18");
        const int threads = ThreadCount();
        AudioCaptureContext* context = StartPcSound();
        EXPECT_EQ(StartPcSound(), context);  // a running stream is not started twice
        EXPECT_EQ(ThreadCount(), threads + 2);
        datagrams_ = 0;
        Heartbeats(headset, 1);
        ASSERT_TRUE(WaitUntil([] { return DstipLearned(); }));
        audio::SetSoundSource(audio::MakeRamp(4800));
        DrainCapture(4800, headset);
        const auto counters = headset.Counters();
        EXPECT_EQ(counters.packets, 20u);
        EXPECT_EQ(counters.first_sequence, 0);  // a new sender
        EXPECT_EQ(counters.bad_packets, 0u) << counters.first_problem;

        StopPcSound();
        EXPECT_EQ(ThreadCount(), threads);
        EXPECT_FALSE(DstipLearned());
        headsets_.clear();
        EXPECT_TRUE(CanBindExclusively(29722));
        EXPECT_TRUE(CanBindExclusively(kAudioPort));
        StopPcSound();
    }
}

// The stop may find the listener between its look at the running flag and its next receive.
// Windows gives a closed socket's handle value to the next socket at once, so the stop must not
// close the socket before the thread has ended: the thread's receive would wait on whatever
// socket took the value (for good, with one that stays open). Here the thread is held just
// before its receive while the stop runs; a socket opened meanwhile must not get the
// listener's value, and the stop must end once the thread is let go.
TEST_F(PcSound, StopDoesNotLeaveTheListenerToReceiveOnAReusedSocketValue) {
    StartPcSound();
    NetworkHeadset& headset = Headset("127.0.0.24");
    const SOCKET listening = HeartbeatListener::Get()->socket;
    ASSERT_NE(listening, INVALID_SOCKET);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> hold{true};
    // The thread waits in its first receive before the hook is set.
    ASSERT_TRUE(WaitUntil([&] { return !ThreadsInReceive(static_cast<int>(listening)).empty(); }));
    const vemo::winsock::BeforeReceive hook([&](SOCKET s) {
        if (s != listening || !hold.exchange(false)) return;
        SetEvent(held);
        WaitForSingleObject(release, 60000);
    });
    // The heartbeat ends the receive the listener waits in; the next one is held.
    Heartbeats(headset, 1);
    ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0);

    auto stop = std::async(std::launch::async, [] { StopPcSound(); });
    // Until the stop has either given the value away or woken the receive to come (a datagram
    // waits on the socket).
    SOCKET taken = INVALID_SOCKET;
    ASSERT_TRUE(WaitUntil([&] { return dual::WokenOrValueGivenAway(listening, &taken); }));
    SetEvent(release);
    EXPECT_EQ(taken, INVALID_SOCKET) << "the listener's socket was closed while its thread was still to receive";
    EXPECT_EQ(stop.wait_for(20s), std::future_status::ready) << "the stop waits on a receive on another socket";
    if (taken != INVALID_SOCKET) closesocket(taken);  // lets such a receive end
    stop.wait();
    CloseHandle(held);
    CloseHandle(release);
}

// SteamVR may clean the driver up and initialise it again without unloading it: each
// activation after an Init streams, and Cleanup leaves no pointer to the freed context.
TEST_F(PcSound, TheHmdStreamsAgainAfterCleanupInitAndActivate) {
    PlugSpeakers();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        audio::SetSoundSource(nullptr);
        audio::ResetStats();
        NetworkHeadset& headset = Headset(round % 2 == 0 ? "127.0.0.21" : "127.0.0.22");
        ASSERT_TRUE(g_hmd.Init());
        ASSERT_EQ(g_hmd.Activate(0), vr::VRInitError_None);
        ASSERT_NE(g_hmd.capture_, nullptr);  // the stream started
        datagrams_ = 0;
        Heartbeats(headset, 1);
        ASSERT_TRUE(WaitUntil([] { return DstipLearned(); }));
        audio::SetSoundSource(audio::MakeRamp(4800));
        DrainCapture(4800, headset);
        EXPECT_EQ(headset.Counters().packets, 20u);
        EXPECT_EQ(headset.Counters().bad_packets, 0u) << headset.Counters().first_problem;

        g_hmd.Cleanup();
        EXPECT_EQ(g_hmd.capture_, nullptr);
        EXPECT_TRUE(CanBindExclusively(29722));  // the stream ended with it
        headsets_.clear();
    }
}

TEST_F(PcSound, SocketFailuresAreReportedInChineseAndTheListenerDoesNotStart) {
    // Both ports taken by sockets that share with nobody.
    std::vector<int> taken;
    for (uint16_t port : {uint16_t{29722}, kAudioPort}) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << port;
        taken.push_back(s);
    }
    audio::RemoveRenderEndpoint();
    AudioCaptureContext* context = StartPcSound();
    ASSERT_EQ(WaitForSingleObject(context->thread, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"socketport:29722", portable::GbkFromUtf8("绑定失败"),
                                                       "heartbeat listener not started\n"}));
    EXPECT_EQ(ThreadCount(), threads_before_);  // no listener thread
    EXPECT_EQ(DebuggerOutput(), "绑定失败");    // the sender's bind, as UTF-16 text
    StopPcSound();
    for (int s : taken) close(s);
}

}  // namespace
