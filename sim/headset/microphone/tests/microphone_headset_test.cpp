// The simulated headset's microphone road, received on a socket of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim_headset/microphone_headset.h"

namespace {

using sim_headset::MicrophoneHeadset;

// A receiver on 127.0.0.1 at a free port.
struct Receiver {
    Receiver() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t size = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~Receiver() { close(fd); }
    std::vector<uint8_t> Take(std::string* from = nullptr) {
        std::vector<uint8_t> d(2048);
        sockaddr_in sender{};
        socklen_t size = sizeof(sender);
        const ssize_t n = recvfrom(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&sender), &size);
        d.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (from) from->assign(inet_ntoa(sender.sin_addr));
        return d;
    }
    int fd;
    uint16_t port;
};

TEST(MicrophoneHeadset, PacketsCarryTheRtpHeaderAndTheRamp) {
    Receiver receiver;
    sim_headset::MicrophoneOptions options;
    options.port = receiver.port;
    MicrophoneHeadset headset(options);
    ASSERT_TRUE(headset.SendNext(2));
    std::string from;
    const auto first = receiver.Take(&from);
    const auto second = receiver.Take();
    EXPECT_EQ(from, "127.0.0.2");
    ASSERT_EQ(first.size(), 972u);
    EXPECT_EQ(first[0], 0x80);
    EXPECT_EQ(first[1], 96);
    EXPECT_EQ(second[3], 1);  // sequence
    EXPECT_EQ(second[7], 240);  // timestamp in frames
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 12, first.end()), MicrophoneHeadset::Payload(0));
    // Sample 480, the second datagram's first: 0x01E0 little-endian.
    EXPECT_EQ(second[12], 0xE0);
    EXPECT_EQ(second[13], 0x01);
    EXPECT_EQ(headset.Sent(), 2u);
}

TEST(MicrophoneHeadset, StreamsAtItsPace) {
    Receiver receiver;
    sim_headset::MicrophoneOptions options;
    options.port = receiver.port;
    MicrophoneHeadset headset(options);
    const auto start = std::chrono::steady_clock::now();
    headset.StartStreaming();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(receiver.Take().size(), 972u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(19 * 7500));
    headset.StopStreaming();
    EXPECT_GE(headset.Sent(), 20u);
}

TEST(MicrophoneHeadset, FindsTheRunsOfTheStreamInADevicesAudio) {
    MicrophoneHeadset headset;
    headset.SendNext(300);  // nobody listens; they are counted all the same
    const auto payloads = [](uint64_t first, uint64_t count) {
        std::string audio;
        for (uint64_t k = first; k < first + count; ++k) {
            const auto p = MicrophoneHeadset::Payload(k);
            audio.append(p.begin(), p.end());
        }
        return audio;
    };
    // Two runs of a receiver that restarted in between.
    auto runs = headset.Runs(payloads(30, 6) + payloads(140, 4));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].matches && runs[1].matches);
    EXPECT_EQ(runs[0].first_packet, 30u);
    EXPECT_EQ(runs[0].packets, 6u);
    EXPECT_EQ(runs[1].first_packet, 140u);
    EXPECT_EQ(runs[1].packets, 4u);
    // A changed datagram is a run that does not match.
    std::string changed = payloads(30, 3);
    changed[960 + 5] ^= 1;
    runs = headset.Runs(changed);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[1].matches);
    EXPECT_EQ(runs[1].problem, "960 bytes at offset 960 are no datagram the headset sent");
    runs = headset.Runs(payloads(30, 2).substr(0, 1000));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FALSE(runs[1].matches);
    EXPECT_TRUE(headset.Runs("").empty());
}

}  // namespace
