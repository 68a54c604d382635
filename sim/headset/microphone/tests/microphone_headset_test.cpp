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
    // Binds to loopback at port 0, then reads back the port the system picked. The 10 s receive
    // timeout makes Take return an empty vector instead of blocking for ever.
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
    // 2048 bytes is more than a 972-byte datagram. On a timeout or an error the result is empty.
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
    // Shows the headset's socket is bound to its own address rather than the default one.
    EXPECT_EQ(from, "127.0.0.2");
    ASSERT_EQ(first.size(), 972u);
    EXPECT_EQ(first[0], 0x80);
    EXPECT_EQ(first[1], 96);
    // Byte 3 is the low byte of datagram 1's sequence number.
    EXPECT_EQ(second[3], 1);  // sequence
    // Byte 7 is the low byte of datagram 1's timestamp, which is 1 * 240 frames.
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
    // The first datagram leaves at once, and the twentieth leaves 19 periods later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(19 * 7500));
    headset.StopStreaming();
    // At least 20, because the streamer may send more before StopStreaming returns.
    EXPECT_GE(headset.Sent(), 20u);
}

// Payloads first to first + count - 1, one after another, as a device would record them.
std::string Payloads(uint64_t first, uint64_t count) {
    std::string audio;
    for (uint64_t k = first; k < first + count; ++k) {
        const auto p = MicrophoneHeadset::Payload(k);
        audio.append(p.begin(), p.end());
    }
    return audio;
}

TEST(MicrophoneHeadset, StampsEachDatagramAsItLeaves) {
    MicrophoneHeadset headset;
    const auto before = std::chrono::steady_clock::now();
    headset.SendNext(3);
    ASSERT_TRUE(headset.SentAt(0) && headset.SentAt(1) && headset.SentAt(2));
    EXPECT_GE(*headset.SentAt(0), before);
    EXPECT_LE(*headset.SentAt(0), *headset.SentAt(1));
    EXPECT_LE(*headset.SentAt(1), *headset.SentAt(2));
    EXPECT_FALSE(headset.SentAt(3));  // not sent yet
    // After this sent_ is 8195, so stamps for 3 to 8194 are kept and stamp 2 is gone.
    headset.SendNext(MicrophoneHeadset::kStampsKept);
    EXPECT_FALSE(headset.SentAt(2));  // no longer kept
    EXPECT_TRUE(headset.SentAt(3));
    EXPECT_TRUE(headset.SentAt(MicrophoneHeadset::kStampsKept + 2));
}

TEST(MicrophoneAudioFollower, FindsWhatRunsFindsInAWholeRecordingPieceByPiece) {
    MicrophoneHeadset headset;
    headset.SendNext(300);
    std::string changed = Payloads(30, 3);
    // Flips one bit in the second datagram's payload. That chunk then matches nothing, and the
    // third chunk starts a new run at 32.
    changed[960 + 5] ^= 1;
    const struct {
        const char* what;
        std::string audio;
        std::vector<int64_t> numbers;
    } cases[] = {
        {"nothing", "", {}},
        {"one run", Payloads(0, 4), {0, 1, 2, 3}},
        {"a receiver that restarted", Payloads(30, 6) + Payloads(140, 4), {30, 31, 32, 33, 34, 35, 140, 141, 142, 143}},
        {"a changed datagram", changed, {30, -1, 32}},
        {"half a datagram at the end", Payloads(30, 2).substr(0, 1000), {30}},
        {"a datagram not sent yet", Payloads(299, 2), {299, -1}},
    };
    for (const auto& c : cases) {
        // 1-byte and 1000-byte pieces split chunks across calls to Add. 4096-byte pieces deliver
        // several chunks in one call.
        for (size_t piece : {size_t{1}, size_t{1000}, size_t{4096}}) {
            sim_headset::MicrophoneAudioFollower follower(headset);
            std::vector<int64_t> numbers;
            for (size_t at = 0; at < c.audio.size(); at += piece) {
                const auto some = follower.Add(c.audio.substr(at, piece));
                numbers.insert(numbers.end(), some.begin(), some.end());
            }
            EXPECT_EQ(numbers, c.numbers) << c.what << ", in pieces of " << piece;
            EXPECT_EQ(follower.Chunks(), c.numbers.size()) << c.what;
            // The follower must agree with a search of the whole recording, run by run.
            const auto whole = headset.Runs(c.audio);
            const auto runs = follower.Runs();
            ASSERT_EQ(runs.size(), whole.size()) << c.what << ", in pieces of " << piece;
            for (size_t i = 0; i < runs.size(); ++i) {
                EXPECT_EQ(runs[i].matches, whole[i].matches) << c.what << " run " << i;
                EXPECT_EQ(runs[i].first_packet, whole[i].first_packet) << c.what << " run " << i;
                EXPECT_EQ(runs[i].packets, whole[i].packets) << c.what << " run " << i;
                EXPECT_EQ(runs[i].problem, whole[i].problem) << c.what << " run " << i;
            }
        }
    }
}

TEST(MicrophoneAudioFollower, TakesALoneDatagramForTheLatestOneSentWithItsPayload) {
    // The ramp repeats every 2048 datagrams: datagram 4100's payload is datagram 4's and 2052's.
    MicrophoneHeadset headset;
    headset.SendNext(5000);
    sim_headset::MicrophoneAudioFollower follower(headset);
    // With 5000 sent, datagrams 4, 2052 and 4100 share this payload. The follower takes the latest
    // of them.
    EXPECT_EQ(follower.Add(Payloads(4100, 2)), (std::vector<int64_t>{4100, 4101}));
    EXPECT_EQ(headset.Runs(Payloads(4100, 2))[0].first_packet, 4u);  // a whole recording: the earliest
}

TEST(MicrophoneHeadset, FindsTheRunsOfTheStreamInADevicesAudio) {
    MicrophoneHeadset headset;
    headset.SendNext(300);  // nobody listens; they are counted all the same
    const auto payloads = Payloads;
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
    // Three runs: 30, the changed chunk, and then 32.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[1].matches);
    EXPECT_EQ(runs[1].problem, "960 bytes at offset 960 are no datagram the headset sent");
    // 1000 bytes are one whole chunk from datagram 30 plus 40 bytes, which become a final run that
    // does not match.
    runs = headset.Runs(payloads(30, 2).substr(0, 1000));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FALSE(runs[1].matches);
    // Empty audio gives no runs at all, not even a tail.
    EXPECT_TRUE(headset.Runs("").empty());
}

}  // namespace
