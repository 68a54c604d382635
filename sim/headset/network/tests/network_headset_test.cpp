// The network road against plain sockets standing in for the PC (ephemeral ports only).
#include "sim_headset/network_headset.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;
using sim_headset::Heartbeat;
using sim_headset::NetworkHeadset;
using sim_headset::NetworkOptions;
using sim_headset::SoundPattern;

sockaddr_in Address(const char* dotted, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

// A UDP socket on address, port chosen by the system.
struct Peer {
    // Binds port 0 and reads back the port the system chose, so no test needs a fixed port.
    explicit Peer(const char* address) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Address(address, 0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t size = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    ~Peer() { close(fd); }
    // One datagram within 10 s; false on time-out.
    bool Receive(std::vector<uint8_t>* datagram, sockaddr_in* from) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return false;
        // Grown before the receive and shrunk afterwards to the length received.
        datagram->resize(2048);
        socklen_t size = sizeof(*from);
        const ssize_t n = recvfrom(fd, datagram->data(), datagram->size(), 0,
                                   reinterpret_cast<sockaddr*>(from), &size);
        if (n < 0) return false;
        datagram->resize(static_cast<size_t>(n));
        return true;
    }
    void SendTo(const char* address, uint16_t to_port, const std::vector<uint8_t>& datagram) {
        const sockaddr_in a = Address(address, to_port);
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&a),
               sizeof(a));
    }
    int fd;
    uint16_t port;
};

// The temporary Peer closes its socket on return, leaving the port it was given free for the
// headset to bind.
uint16_t FreePort(const char* address) { return Peer(address).port; }

TEST(NetworkHeadset, SendsEachKindOfHeartbeatFromItsOwnAddress) {
    Peer pc("127.0.0.1");
    NetworkOptions options;
    options.address = "127.0.0.5";
    // Points the heartbeats at the pc peer's port, so the test can read each one.
    options.heartbeat_port = pc.port;
    NetworkHeadset headset(options);
    const struct {
        Heartbeat kind;
        size_t size;
        int first;  // -1: none
        int last;
    } cases[] = {{Heartbeat::Valid, 59, 0x13, 0xEE},         {Heartbeat::Short, 58, 0x13, 0xEE},
                 {Heartbeat::Empty, 0, -1, -1},              {Heartbeat::WrongFirstByte, 59, 0x14, 0xEE},
                 {Heartbeat::WrongLastByte, 59, 0x13, 0x00}, {Heartbeat::Long, 60, 0x13, 0xEE}};
    for (const auto& c : cases) {
        ASSERT_TRUE(headset.SendHeartbeat(c.kind));
        std::vector<uint8_t> datagram;
        sockaddr_in from{};
        ASSERT_TRUE(pc.Receive(&datagram, &from));
        // The source must be the headset's own address, not the PC's.
        EXPECT_EQ(from.sin_addr.s_addr, Address("127.0.0.5", 0).sin_addr.s_addr);
        ASSERT_EQ(datagram.size(), c.size);
        // Empty has no bytes to look at.
        if (c.first >= 0) {
            EXPECT_EQ(datagram.front(), c.first);
            EXPECT_EQ(datagram.back(), c.last);
        }
        if (c.kind == Heartbeat::Long) {
            EXPECT_EQ(datagram[58], 0xEE);
        }
    }
    // One per case, six in all.
    EXPECT_EQ(headset.HeartbeatsSent(), 6u);

    // The three read here come from the heartbeat thread after the six above were read, and each
    // must equal a Valid heartbeat.
    headset.StartHeartbeats(5ms);
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> datagram;
        sockaddr_in from{};
        ASSERT_TRUE(pc.Receive(&datagram, &from));
        EXPECT_EQ(datagram, NetworkHeadset::MakeHeartbeat(Heartbeat::Valid));
    }
    headset.StopHeartbeats();
}

// A packet as the PC sends it: sequence, timestamp 5 × n, SSRC 6, rate word, ramp samples.
std::vector<uint8_t> Packet(uint16_t n, uint32_t rate) {
    // Mirrors what Check reads: sequence and timestamp big-endian, just byte 11 of the SSRC set
    // since the rest stay zero, the rate little-endian in bytes 12–15, and a ramp continuing
    // across packets. Example: n 3 at 48000 Hz gives 960 bytes of samples, timestamp 15 and a ramp
    // from 1440.
    const size_t payload = rate == 44100 ? 896 : 960;
    std::vector<uint8_t> p(16 + payload);
    p[0] = 0x80;
    p[1] = 0xE1;
    p[2] = static_cast<uint8_t>(n >> 8);
    p[3] = static_cast<uint8_t>(n);
    const uint32_t ts = 5u * n;
    p[4] = static_cast<uint8_t>(ts >> 24);
    p[5] = static_cast<uint8_t>(ts >> 16);
    p[6] = static_cast<uint8_t>(ts >> 8);
    p[7] = static_cast<uint8_t>(ts);
    p[11] = 6;
    for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<uint8_t>(rate >> (8 * i));
    const uint16_t start = static_cast<uint16_t>(n * (payload / 2));
    for (size_t i = 0; i < payload / 2; ++i) {
        const uint16_t v = static_cast<uint16_t>(start + i);
        p[16 + 2 * i] = static_cast<uint8_t>(v);
        p[17 + 2 * i] = static_cast<uint8_t>(v >> 8);
    }
    return p;
}

struct Fixture {
    explicit Fixture(SoundPattern pattern, uint32_t expected_rate = 0, size_t keep_arrivals = 200000) : pc("127.0.0.1") {
        NetworkOptions options;
        options.address = "127.0.0.6";
        options.audio_port = FreePort("127.0.0.6");
        options.pattern = pattern;
        options.expected_sample_rate = expected_rate;
        options.keep_arrivals = keep_arrivals;
        headset = std::make_unique<NetworkHeadset>(options);
        EXPECT_TRUE(headset->StartReceiving());
    }
    void Send(const std::vector<uint8_t>& p) { pc.SendTo("127.0.0.6", headset->options().audio_port, p); }
    Peer pc;
    std::unique_ptr<NetworkHeadset> headset;
};

TEST(NetworkHeadset, ChecksAGoodStreamAndCountsGaps) {
    for (uint32_t rate : {48000u, 44100u}) {
        Fixture f(SoundPattern::Ramp, rate);
        // Sequences 0, 1, 2, 5, 6 have one gap, from 2 to 5, skipping 3 and 4.
        for (uint16_t n : {0, 1, 2, 5, 6}) f.Send(Packet(n, rate));
        // Waits until the receiver has handled all five before the counters are read.
        ASSERT_TRUE(f.headset->Sync(10s));
        const auto c = f.headset->Counters();
        EXPECT_EQ(c.packets, 5u);
        EXPECT_EQ(c.bad_packets, 0u) << c.first_problem;
        EXPECT_EQ(c.sequence_gaps, 1u);
        EXPECT_EQ(c.missing, 2u);
        EXPECT_EQ(c.sample_rate, rate);
        EXPECT_EQ(c.last_sequence, 6);
        EXPECT_EQ(f.headset->Packets().size(), 5u);
    }
}

TEST(NetworkHeadset, ASequenceWrapsWithoutAGap) {
    Fixture f(SoundPattern::Any);
    // 65535 to 0 wraps in 16 bits.
    f.Send(Packet(65535, 48000));
    f.Send(Packet(0, 48000));
    ASSERT_TRUE(f.headset->Sync(10s));
    // Timestamps: 5 × 65535 and then 0 (5 × 65536 wraps the 16 bits it is checked against).
    EXPECT_EQ(f.headset->Counters().sequence_gaps, 0u);
}

TEST(NetworkHeadset, FindsEveryWrongField) {
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        SoundPattern pattern;
    } cases[] = {
        {"byte 0", [](std::vector<uint8_t>& p) { p[0] = 0x90; }, SoundPattern::Any},
        {"byte 1", [](std::vector<uint8_t>& p) { p[1] = 0x61; }, SoundPattern::Any},
        {"SSRC", [](std::vector<uint8_t>& p) { p[11] = 7; }, SoundPattern::Any},
        {"timestamp", [](std::vector<uint8_t>& p) { p[7] ^= 1; }, SoundPattern::Any},
        {"bytes of samples", [](std::vector<uint8_t>& p) { p[12] = 0x44; p[13] = 0xAC; },
         SoundPattern::Any},
        {"bytes", [](std::vector<uint8_t>& p) { p.pop_back(); }, SoundPattern::Any},
        {"sample 7", [](std::vector<uint8_t>& p) { p[16 + 14] ^= 1; }, SoundPattern::Ramp},
        {"of silence", [](std::vector<uint8_t>&) {}, SoundPattern::Silence},
    };
    for (const auto& c : cases) {
        Fixture f(c.pattern);
        // Each case spoils one thing in a good packet and looks for the text naming it. Writing
        // 0x44 and 0xAC into the rate word makes 0xAC44, which is 44100, with 960 bytes of
        // samples; popping a byte leaves 975, which matches no size; byte 30 is the low byte of
        // sample 7; the unspoiled ramp is not silence.
        std::vector<uint8_t> p = Packet(3, 48000);
        c.spoil(p);
        f.Send(p);
        ASSERT_TRUE(f.headset->Sync(10s));
        const auto counters = f.headset->Counters();
        EXPECT_EQ(counters.packets, 1u) << c.what;
        EXPECT_EQ(counters.bad_packets, 1u) << c.what;
        EXPECT_NE(counters.first_problem.find(c.what), std::string::npos)
            << c.what << ": " << counters.first_problem;
    }
}

TEST(NetworkHeadset, SummaryNamesWhatCrossed) {
    Fixture f(SoundPattern::Ramp);
    f.Send(Packet(0, 48000));
    ASSERT_TRUE(f.headset->WaitForPackets(1, 10s));
    EXPECT_EQ(f.headset->Arrivals().size(), 1u);  // the moment it came
    // No heartbeats are sent in this test, so the line reports 0.
    EXPECT_EQ(f.headset->Summary(),
              "127.0.0.6: 0 heartbeats sent, 1 sound packets received at 48000 Hz, 0 sequence "
              "gaps (0 missing), 0 bad");
}

TEST(NetworkHeadset, ArrivalsAreTakenAsTheyComeAndOnlyTheLatestKept) {
    // keep_arrivals 3 keeps just the latest three arrivals.
    Fixture f(SoundPattern::Ramp, 0, 3);
    uint64_t next = 0;
    // Before any packet, nothing comes back and next stays 0.
    EXPECT_TRUE(f.headset->ArrivalsSince(&next).empty());
    EXPECT_EQ(next, 0u);
    for (uint16_t n = 0; n < 2; ++n) f.Send(Packet(n, 48000));
    ASSERT_TRUE(f.headset->Sync(10s));
    const auto first = f.headset->ArrivalsSince(&next);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_LE(first[0], first[1]);
    EXPECT_EQ(next, 2u);
    // A second call with next 2 finds nothing new.
    EXPECT_TRUE(f.headset->ArrivalsSince(&next).empty());
    // Five more: the reader missed two of them, which are no longer kept.
    for (uint16_t n = 2; n < 7; ++n) f.Send(Packet(n, 48000));
    ASSERT_TRUE(f.headset->Sync(10s));
    const auto later = f.headset->ArrivalsSince(&next);
    // Seven packets leave arrivals 4 to 6; next 2 is raised to 4, so three come back and the two
    // missed are gone.
    EXPECT_EQ(later.size(), 3u);
    EXPECT_EQ(next, 7u);
    EXPECT_GE(later.front(), first.back());
    EXPECT_EQ(f.headset->Arrivals().size(), 3u);
    // Counters still count all seven, though only three arrivals remain.
    EXPECT_EQ(f.headset->Counters().packets, 7u);
}

}  // namespace
