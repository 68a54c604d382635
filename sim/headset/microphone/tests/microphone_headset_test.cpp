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

TEST(MicrophoneHeadset, ComparesADevicesAudioWithWhatWasSent) {
    MicrophoneHeadset headset;
    headset.SendNext(40);  // nobody listens; they are counted all the same
    std::string audio;
    for (uint64_t k = 30; k < 36; ++k) {
        const auto p = MicrophoneHeadset::Payload(k);
        audio.append(p.begin(), p.end());
    }
    auto match = headset.Compare(audio);
    EXPECT_TRUE(match.matches) << match.problem;
    EXPECT_EQ(match.first_packet, 30u);
    EXPECT_EQ(match.packets, 6u);

    std::string gap = audio;
    gap.replace(2 * 960, 960, std::string(960, '\0'));
    match = headset.Compare(gap);
    EXPECT_FALSE(match.matches);
    EXPECT_EQ(match.problem, "datagram 32 is missing or changed");
    EXPECT_FALSE(headset.Compare(audio.substr(0, 1000)).matches);
    EXPECT_FALSE(headset.Compare("").matches);
}

}  // namespace
