// The real bridge receiving the headset's microphone through a real UDP socket and writing it
// to the simulated virtual audio device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace e2e {
namespace {

using sim_headset::MicrophoneHeadset;

TEST_F(BridgeTest, ForwardsEveryDatagramAfterTheFirst29AsPairsToTheDevice) {
    StartBridge();
    EXPECT_EQ(Work("logmic.txt"), std::string("vac init ok\0", 12));
    // The set-up: the microphone the default for every role, its capture stream, the device's
    // handshake in its order.
    const std::string mic = bm::kMicId;
    EXPECT_EQ(File("endpoint-calls.txt"),
              "default " + mic + " 0\ndefault " + mic + " 1\ndefault " + mic + " 2\ncapture-start " + mic + "\n");
    ASSERT_TRUE(headset_.SendNext(29 + 10));
    ASSERT_TRUE(WaitForBlocks(5));
    EXPECT_EQ(File("vac-calls.txt"),
              "open\nstatus ok\nready 1\nenable ok\nwrite 1920 ok\nwrite 1920 ok\nwrite 1920 ok\nwrite 1920 ok\n"
              "write 1920 ok\n");
    EndServer();
    // The 30th datagram (index 29) is the first forwarded; recv.pcm holds exactly the payloads.
    EXPECT_EQ(DeviceAudio(), Payloads(29, 10));
    EXPECT_EQ(Work("recv.pcm"), Payloads(29, 10));
    EXPECT_EQ(Work("logmic.txt"), std::string("vac init ok\0", 12));
    // The player's buffer on the virtual render device, at the volume MicWork chose.
    EXPECT_EQ(File("dsound.txt").substr(0, 38), "create Speakers (Ombrix Virtual Audio)");
    EXPECT_NE(File("dsound.txt").find("play looping\n"), std::string::npos);
}

TEST_F(BridgeTest, DatagramsOfAnotherLengthOrVersionAreIgnored) {
    StartBridge();
    ASSERT_TRUE(headset_.SendNext(29));
    std::vector<uint8_t> version1 = headset_.Packet(100);
    version1[0] = 0x40;
    std::vector<uint8_t> all_bits = headset_.Packet(200);  // version 2 with every other bit set
    all_bits[0] = 0xBF;
    for (const std::vector<uint8_t>& d : {std::vector<uint8_t>(), std::vector<uint8_t>(971, 0x80), std::vector<uint8_t>(973, 0x80),
                                          std::vector<uint8_t>(12, 0x80), std::vector<uint8_t>(1500, 0x80), version1,
                                          all_bits}) {
        ASSERT_TRUE(headset_.Send(d));
    }
    ASSERT_TRUE(headset_.SendNext(3));
    ASSERT_TRUE(WaitForBlocks(2));
    EndServer();
    const std::string expected = Payloads(200, 1) + Payloads(29, 3);
    EXPECT_EQ(DeviceAudio(), expected);
    EXPECT_EQ(Work("recv.pcm"), expected);
}

TEST_F(BridgeTest, MicWorkSwitchedOffDropsEverythingAndOnAgainDrops29More) {
    StartBridge();
    ASSERT_TRUE(headset_.SendNext(29 + 2));
    ASSERT_TRUE(WaitForBlocks(1));
    // Off: each datagram reads the switch (the first twice) and is dropped.
    FileReads reads(bin_, "WyxPlugin.ini");
    Settings("[VEMO]\nMicWork=0\n");
    ASSERT_TRUE(headset_.SendNext(5));
    ASSERT_TRUE(reads.WaitFor(6)) << "the bridge did not read the switch for every datagram";
    // On again: 29 more are dropped before the next is forwarded.
    Settings("[VEMO]\nMicWork=1\n");
    ASSERT_TRUE(headset_.SendNext(29 + 2));
    ASSERT_TRUE(WaitForBlocks(2));
    EndServer();
    const std::string expected = Payloads(29, 2) + Payloads(29 + 2 + 5 + 29, 2);
    EXPECT_EQ(DeviceAudio(), expected);
    EXPECT_EQ(Work("recv.pcm"), expected);
}

TEST_F(BridgeTest, ARefusedBlockGivesOneWriteErrorRecord) {
    bm::Write(root() / "vac.ini", "[device]\npresent=1\nrefuse_writes=2\n");
    StartBridge();
    ASSERT_TRUE(headset_.SendNext(29 + 6));
    ASSERT_TRUE(WaitUntil([&] { return Work("logmic.txt").size() == 12 + 16 && DeviceAudio().size() == 2 * 1920; }));
    EndServer();
    EXPECT_EQ(Work("logmic.txt"), std::string("vac init ok\0vac write error\0", 28));
    EXPECT_EQ(DeviceAudio(), Payloads(29, 2) + Payloads(33, 2));
    EXPECT_EQ(Work("recv.pcm"), Payloads(29, 6));  // the dump keeps what was received
}

TEST_F(BridgeTest, AMissingDeviceGivesAnInitErrorAndARecordPerBlock) {
    std::filesystem::remove(root() / "vac.ini");
    StartBridge();
    EXPECT_EQ(Work("logmic.txt"), std::string("vac init error\0", 15));
    ASSERT_TRUE(headset_.SendNext(29 + 4));
    ASSERT_TRUE(WaitUntil([&] { return Work("logmic.txt").size() == 15 + 2 * 16; }));
    EndServer();
    EXPECT_EQ(Work("logmic.txt"), std::string("vac init error\0vac write error\0vac write error\0", 47));
    EXPECT_EQ(Work("recv.pcm"), Payloads(29, 4));
}

TEST_F(BridgeTest, TheStreamBelongsToItsFirstSenderUntilItFallsSilent) {
    StartBridge();
    sim_headset::MicrophoneOptions other_options;
    other_options.address = "127.0.0.3";
    MicrophoneHeadset other(other_options);
    ASSERT_TRUE(headset_.SendNext(29 + 2));
    ASSERT_TRUE(WaitForBlocks(1));
    // Another host while ours talks: ignored; ours goes on.
    ASSERT_TRUE(other.Send(other.Packet(1000)) && other.Send(other.Packet(1001)));
    ASSERT_TRUE(headset_.SendNext(2));
    ASSERT_TRUE(WaitForBlocks(2));
    // Ours silent for longer than 2 s: the other host's next valid datagram takes the stream.
    std::this_thread::sleep_for(2100ms);
    ASSERT_TRUE(other.Send(other.Packet(2000)) && other.Send(other.Packet(2001)));
    ASSERT_TRUE(WaitForBlocks(3));
    ASSERT_TRUE(headset_.SendNext(2));  // now ours is the other one
    ASSERT_TRUE(other.Send(other.Packet(2002)) && other.Send(other.Packet(2003)));
    ASSERT_TRUE(WaitForBlocks(4));
    EndServer();
    EXPECT_EQ(DeviceAudio(), Payloads(29, 4) + Payloads(2000, 4));
}

// The silence that frees the stream counts from the sender's last datagram, not its first: a
// headset that talks on for longer than 2 s keeps the stream.
TEST_F(BridgeTest, AnotherHostNeverTakesOverAStreamThatDoesNotPause) {
    StartBridge();
    sim_headset::MicrophoneOptions other_options;
    other_options.address = "127.0.0.3";
    MicrophoneHeadset other(other_options);
    headset_.StartStreaming();  // at the headset's own pace
    ASSERT_TRUE(WaitForBlocks(1));
    // Taken from here at the latest; ours talks on past 2 s, then the other host sends.
    const auto latched = Clock::now();
    std::this_thread::sleep_until(latched + 2200ms);
    const size_t blocks = DeviceAudio().size() / 1920;
    ASSERT_TRUE(other.Send(other.Packet(5000)) && other.Send(other.Packet(5001)));
    // Ours goes on: its next blocks come after the other host's datagrams in the socket.
    ASSERT_TRUE(WaitForBlocks(blocks + 10));
    headset_.StopStreaming();
    EndServer();
    const std::string audio = DeviceAudio();
    EXPECT_TRUE(audio == Payloads(29, audio.size() / 960)) << "not only our headset's stream from its 30th datagram";
}

TEST_F(BridgeTest, RecvPcmStopsAt60SecondsOfAudio) {
    StartBridge();
    // 60 s at 32000 Hz, 2 channels, 16 bits: 8000 datagrams. The headset sends faster than it
    // would, so the sends wait for the device to keep up.
    const uint64_t total = 29 + 8000 + 100;
    ASSERT_TRUE(headset_.SendNext(29));
    for (uint64_t sent = 29; sent < total; sent += 100) {
        ASSERT_TRUE(headset_.SendNext(100));
        const size_t blocks = (sent + 100 - 29) / 2;
        ASSERT_TRUE(WaitForBlocks(blocks)) << "after " << sent + 100 << " datagrams";
    }
    EndServer();
    const std::string dump = Work("recv.pcm");
    EXPECT_EQ(dump.size(), 8000u * 960);
    EXPECT_TRUE(dump == Payloads(29, 8000));
    EXPECT_EQ(DeviceAudio().size(), 8100u / 2 * 1920);
}

TEST_F(BridgeTest, EndsSoonAfterSteamVRsServerWithItsFilesComplete) {
    StartBridge();
    ASSERT_TRUE(headset_.SendNext(29 + 3));
    ASSERT_TRUE(WaitForBlocks(1));
    ASSERT_TRUE(WaitUntil([&] { return File("vac-calls.txt").find("write") != std::string::npos; }));
    const auto took = EndServer();
    // About 10 ms on an idle machine; the bound leaves room for a loaded one.
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    RecordProperty("exit_after_server_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // The third payload waited in the gathered block; the dump has all three.
    EXPECT_EQ(Work("recv.pcm"), Payloads(29, 3));
}

TEST_F(BridgeTest, WithoutSteamVRsServerItSetsUpAndEndsAtOnce) {
    ASSERT_TRUE(bridge_.Start((bin_ / "vemo_mic.exe").string(), work_.string()));
    ASSERT_TRUE(bridge_.Wait(30s));
    EXPECT_EQ(bridge_.exit_code(), 0);
    // StartTask ran in full: the player was created before the loop's first look.
    EXPECT_NE(File("dsound.txt").find("notify 0 1920 3840 5760"), std::string::npos);
    // logmic.txt is opened in the working folder before main.
    EXPECT_TRUE(std::filesystem::exists(work_ / "logmic.txt"));
}

TEST_F(BridgeTest, ItsLogFileLiesBesideTheProgramEmptiedAndStaysEmpty) {
    // From a previous run: the folder is there, the log holds lines.
    bm::Write(bin_ / "Logs/AudioPlugin.log", "[INFO ][10:00:00][x.cpp:1] an old line\n");
    StartBridge();
    ASSERT_TRUE(headset_.SendNext(29 + 4));  // every dropped datagram is handed to the log tool
    ASSERT_TRUE(WaitForBlocks(2));
    EndServer();
    ASSERT_TRUE(std::filesystem::exists(bin_ / "Logs/AudioPlugin.log"));
    EXPECT_EQ(std::filesystem::file_size(bin_ / "Logs/AudioPlugin.log"), 0u);
}

TEST_F(BridgeTest, ItsLogFolderIsMadeWhenMissing) {
    StartBridge();
    EndServer();
    EXPECT_TRUE(std::filesystem::is_directory(bin_ / "Logs"));
    EXPECT_EQ(std::filesystem::file_size(bin_ / "Logs/AudioPlugin.log"), 0u);
}

TEST_F(BridgeTest, WithoutALogFolderItRunsOnAllTheSame) {
    bm::Write(bin_ / "Logs", "a file where the folder would be");
    StartBridge();
    ASSERT_TRUE(headset_.SendNext(29 + 2));
    ASSERT_TRUE(WaitForBlocks(1));
    EndServer();
    EXPECT_TRUE(std::filesystem::is_regular_file(bin_ / "Logs"));
    EXPECT_EQ(DeviceAudio(), Payloads(29, 2));
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) { return RunTestsInPrivateSpace(argc, argv); }
