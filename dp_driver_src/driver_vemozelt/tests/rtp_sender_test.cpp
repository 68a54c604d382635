// The PC sound's RTP sender and its ring of 5 ms chunks, over Winsock on the loopback network:
// the packets' bytes as the headset receives them, nothing sent before a destination is
// learned, the destination followed, and the ring's chunks, carry, silence and pre-buffer.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver_context.h"
#include "driver_log_capture.h"
#include "pc_sound.h"
#include "portable/host.h"
#include "portable/udp_peer.h"
#include "support/windows_folder.h"

namespace {

using portable::UdpPeer;

const bool g_own_network = portable::UseNetworkOfThisTest();

// A packet as the headset must receive it: the RTP header (version 2, marker, payload type 97,
// SSRC 6), the sample rate little-endian, then the samples.
std::string ExpectedPacket(uint16_t sequence, uint32_t timestamp, uint32_t rate, const std::string& payload) {
    std::string p = {'\x80', '\xE1', static_cast<char>(sequence >> 8), static_cast<char>(sequence)};
    for (int shift : {24, 16, 8, 0}) p += static_cast<char>(timestamp >> shift);
    p += std::string("\0\0\0\x06", 4);
    for (int shift : {0, 8, 16, 24}) p += static_cast<char>(rate >> shift);
    return p + payload;
}

// Bytes that differ from their neighbours and repeat only every 251 bytes, so that a chunk out
// of place shows.
std::string Sound(size_t bytes, size_t from = 0) {
    std::string sound(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) sound[i] = static_cast<char>((from + i) % 251);
    return sound;
}

class RtpStream : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        driver_context::SetLogSink(&log_);
        AudioRing::Get().Reset();
    }
    void TearDown() override {
        AudioRing::Get().Reset();
        if (sender_) sender_->Close();
        sender_.reset();
        peers_.clear();
        StopPcSound();  // forgets the destination
        driver_context::SetLogSink(nullptr);
        WSACleanup();
    }

    // The stream's sender, bound to 0.0.0.0 on a port no other socket holds, as StartPcSound
    // makes it; it sends to the same port at its destination.
    RtpAudioSender& Sender() {
        if (port_ == 0) {
            const UdpPeer probe("0.0.0.0");
            port_ = probe.port();
        }
        sender_ = std::make_unique<RtpAudioSender>(port_);
        sender_->Open();
        return *sender_;
    }
    // A headset's receiving socket on the stream's port, which the sender holds on 0.0.0.0: both
    // share it. Made after the sender: where two sockets share a port, wine (on Linux) hands the
    // datagrams to the one bound last even when the other one's address is the more specific,
    // where Windows hands them to the more specific one.
    UdpPeer& Headset(const char* address) {
        EXPECT_NE(port_, 0) << "the sender first";
        peers_.push_back(std::make_unique<UdpPeer>(address, port_, true));
        EXPECT_TRUE(peers_.back()->ok()) << address;
        return *peers_.back();
    }
    // The destination learned from a heartbeat of that address, as the listener learns it.
    static void HeartbeatFrom(const char* address) {
        std::string heartbeat(59, ' ');
        heartbeat[0] = '\x13';
        heartbeat[58] = '\xEE';
        SOCKADDR_IN from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(40000);
        inet_pton(AF_INET, address, &from.sin_addr);
        HeartbeatListener::Get()->Take(heartbeat.data(), static_cast<int>(heartbeat.size()), from);
    }
    static std::string Received(UdpPeer& headset) {
        std::string packet;
        EXPECT_TRUE(headset.Receive(&packet)) << "no packet";
        return packet;
    }
    // True when the next datagram the headset receives is a marker sent now from another
    // socket: nothing else was sent to it before.
    bool NothingElseArrived(UdpPeer& headset) {
        UdpPeer marker("127.0.0.1");
        EXPECT_TRUE(marker.SendTo(headset.address().c_str(), headset.port(), "marker"));
        return Received(headset) == "marker";
    }

    LogCapture log_;
    std::vector<std::unique_ptr<UdpPeer>> peers_;
    std::unique_ptr<RtpAudioSender> sender_;
    uint16_t port_ = 0;
};

TEST_F(RtpStream, PacketsCarryTheHeaderTheSampleRateAndTheSamples) {
    RtpAudioSender& sender = Sender();
    UdpPeer& headset = Headset("127.0.0.2");
    HeartbeatFrom("127.0.0.2");
    struct Case {
        uint32_t rate;
        size_t payload;
    } cases[] = {{48000, 960}, {44100, 896}, {96000, 960}, {48000, 0}};
    for (uint16_t n = 0; n < 4; ++n) {
        const std::string samples = Sound(cases[n].payload, n);
        sender.Send(samples.data(), static_cast<int>(samples.size()), static_cast<int>(cases[n].rate));
        // Sequence and timestamp start at 0; the timestamp goes on by 5 (one 5 ms chunk).
        EXPECT_EQ(Received(headset), ExpectedPacket(n, 5u * n, cases[n].rate, samples)) << "packet " << n;
    }
    EXPECT_TRUE(NothingElseArrived(headset));
}

// Without a destination nothing is sent, but the sequence and the timestamp go on; the
// sequence wraps at 65536.
TEST_F(RtpStream, NothingIsSentBeforeADestinationIsLearnedAndTheCountsGoOn) {
    RtpAudioSender& sender = Sender();
    UdpPeer& headset = Headset("127.0.0.3");
    const std::string samples = Sound(960);
    for (int n = 0; n < 65535; ++n) sender.Send(samples.data(), 960, 48000);
    HeartbeatFrom("127.0.0.3");
    sender.Send(samples.data(), 960, 48000);
    sender.Send(samples.data(), 960, 48000);
    EXPECT_EQ(Received(headset), ExpectedPacket(65535, 5u * 65535, 48000, samples));
    EXPECT_EQ(Received(headset), ExpectedPacket(0, 5u * 65536, 48000, samples));
    EXPECT_TRUE(NothingElseArrived(headset));
}

// A heartbeat from another address moves the stream there with its next packet.
TEST_F(RtpStream, TheStreamFollowsTheDestination) {
    // Wine binds a UDP socket that asks for one IPv4 address to any address of that address's
    // interface (so that it receives broadcasts as a Windows socket does): two headsets on one
    // port of the loopback are one and the same there.
    if (conformance::RunningOnWine()) GTEST_SKIP() << "wine does not keep apart two loopback peers of one port";
    RtpAudioSender& sender = Sender();
    UdpPeer& first = Headset("127.0.0.4");
    UdpPeer& second = Headset("127.0.0.5");
    const std::string samples = Sound(960);
    HeartbeatFrom("127.0.0.4");
    sender.Send(samples.data(), 960, 48000);
    EXPECT_EQ(Received(first), ExpectedPacket(0, 0, 48000, samples));
    HeartbeatFrom("127.0.0.5");  // the first heartbeat after the learning one is compared
    ASSERT_EQ(log_.Count("Dstip_change=127.0.0.5"), 1u);
    sender.Send(samples.data(), 960, 48000);
    EXPECT_EQ(Received(second), ExpectedPacket(1, 5, 48000, samples));
    EXPECT_TRUE(NothingElseArrived(first));
    EXPECT_TRUE(NothingElseArrived(second));
}

// A length the 1450-byte packet cannot hold is refused whole: nothing sent, nothing counted.
TEST_F(RtpStream, LengthsThePacketCannotHoldAreNotSent) {
    RtpAudioSender& sender = Sender();
    UdpPeer& headset = Headset("127.0.0.6");
    HeartbeatFrom("127.0.0.6");
    const std::string samples = Sound(RtpAudioSender::kPacketSize);
    sender.Send(samples.data(), -1, 48000);
    sender.Send(samples.data(), RtpAudioSender::kPacketSize - 15, 48000);
    sender.Send(samples.data(), RtpAudioSender::kPacketSize - 16, 48000);  // the most it holds
    EXPECT_EQ(Received(headset), ExpectedPacket(0, 0, 48000, samples.substr(0, RtpAudioSender::kPacketSize - 16)));
    EXPECT_TRUE(NothingElseArrived(headset));
}

class RingStream : public RtpStream {
protected:
    // Feeds the captured bytes (silent: as capture packets marked silent) to the ring in adds of
    // add_size, receiving after each add the packets sent by then: the stream lags the capture
    // by the pre-buffer's chunks, so after k chunks k - prebuffer have gone (a negative
    // pre-buffer holds nothing back).
    std::vector<std::string> Stream(UdpPeer& headset, const std::string& sound, size_t add_size, int chunk,
                                    int rate, int prebuffer = 0, bool silent = false) {
        AudioRing& ring = AudioRing::Get();
        ring.sender = sender_.get();
        ring.prebuffer = prebuffer;
        std::vector<std::string> packets;
        for (size_t fed = 0; fed < sound.size();) {
            const size_t n = std::min(add_size, sound.size() - fed);
            ring.Add(silent ? nullptr : reinterpret_cast<const BYTE*>(sound.data() + fed), n, chunk, rate);
            fed += n;
            const long long chunks = static_cast<long long>(fed / static_cast<size_t>(chunk));
            const long long due = std::max(0LL, chunks - std::max(0, prebuffer));
            while (static_cast<long long>(packets.size()) < due) {
                std::string packet;
                if (!headset.Receive(&packet)) {
                    ADD_FAILURE() << "packet " << packets.size() << " did not come";
                    return packets;
                }
                packets.push_back(packet);
            }
        }
        EXPECT_TRUE(NothingElseArrived(headset));
        return packets;
    }
};

// Whatever the capture packets' size, the sound goes out whole and in order in chunks of 960
// bytes (896 at 44100 Hz); the rest of a capture packet is carried into the next chunk.
TEST_F(RingStream, CutsTheSoundIntoChunksAndCarriesTheRest) {
    struct Case {
        const char* name;
        int rate;
        int chunk;
        size_t add;  // bytes of one capture packet
        size_t adds;
        size_t packets;
    } cases[] = {
        {"480 stereo frames at 48000 Hz: two chunks a packet", 48000, 960, 1920, 10, 20},
        {"441 stereo frames at 44100 Hz: one chunk, 868 bytes carried", 44100, 896, 1764, 64, 126},
        {"480 mono frames: one chunk a packet", 48000, 960, 960, 10, 10},
        {"480 frames of six channels", 48000, 960, 5760, 5, 30},
        {"packets of no chunk's size", 96000, 960, 1000, 29, 30},
    };
    const char* addresses[] = {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        AudioRing::Get().Reset();
        port_ = 0;
        Sender();
        UdpPeer& headset = Headset(addresses[i]);
        HeartbeatFrom(addresses[i]);
        const std::string sound = Sound(c.add * c.adds);
        const std::vector<std::string> packets = Stream(headset, sound, c.add, c.chunk, c.rate);
        ASSERT_EQ(packets.size(), c.packets);
        for (size_t n = 0; n < packets.size(); ++n) {
            const std::string chunk = sound.substr(n * c.chunk, c.chunk);
            ASSERT_EQ(packets[n], ExpectedPacket(static_cast<uint16_t>(n), 5u * static_cast<uint32_t>(n),
                                                 static_cast<uint32_t>(c.rate), chunk))
                << "packet " << n;
        }
        sender_->Close();
        sender_.reset();
        StopPcSound();
    }
}

struct DelayCase {
    const char* name;
    int32_t delay_ms;  // AudioDelayTime, of which StartPcSound makes the pre-buffer
    size_t held_chunks;
};

class PreBuffer : public RingStream, public ::testing::WithParamInterface<DelayCase> {};

// The stream lags the capture by AudioDelayTime / 5 chunks: of a finite sound, that many of
// the last chunks are still held when it ends, and the first packet is the first chunk.
TEST_P(PreBuffer, HoldsBackTheDelay) {
    const DelayCase c = GetParam();
    Sender();
    UdpPeer& headset = Headset("127.0.0.20");
    HeartbeatFrom("127.0.0.20");
    const size_t chunks = 150;
    const std::string sound = Sound(chunks * 960);
    const std::vector<std::string> packets = Stream(headset, sound, 1920, 960, 48000, c.delay_ms / 5);
    ASSERT_EQ(packets.size(), chunks - c.held_chunks);
    for (size_t n = 0; n < packets.size(); ++n) {
        ASSERT_EQ(packets[n], ExpectedPacket(static_cast<uint16_t>(n), 5u * static_cast<uint32_t>(n), 48000,
                                             sound.substr(n * 960, 960)))
            << "packet " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(RingStream, PreBuffer,
                         ::testing::Values(DelayCase{"None", 0, 0}, DelayCase{"Most", 500, 100},
                                           DelayCase{"Negative", -20, 0}, DelayCase{"BelowAChunk", 7, 1}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

// A capture packet marked silent holds no sound of its own: its bytes go out as zeros, also
// where they finish a chunk that began with sound.
TEST_F(RingStream, SilenceGoesOutAsZeros) {
    Sender();
    UdpPeer& headset = Headset("127.0.0.21");
    HeartbeatFrom("127.0.0.21");
    const std::vector<std::string> silent = Stream(headset, std::string(1920, '\0'), 1920, 960, 48000, 0, true);
    ASSERT_EQ(silent.size(), 2u);
    EXPECT_EQ(silent[0], ExpectedPacket(0, 0, 48000, std::string(960, '\0')));
    EXPECT_EQ(silent[1], ExpectedPacket(1, 5, 48000, std::string(960, '\0')));

    const std::string sound = Sound(500);
    AudioRing::Get().Add(reinterpret_cast<const BYTE*>(sound.data()), sound.size(), 960, 48000);
    AudioRing::Get().Add(nullptr, 460, 960, 48000);
    EXPECT_EQ(Received(headset), ExpectedPacket(2, 10, 48000, sound + std::string(460, '\0')));
    EXPECT_TRUE(NothingElseArrived(headset));
}

}  // namespace
