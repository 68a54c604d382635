// The audio player on the simulated machine: the virtual microphone's set-up and its records,
// block forwarding, the DirectSound player and its thread. One player per process, as in the
// bridge: each case starts from it as a new process has it (bridge_process.h).
#include <gtest/gtest.h>

#include <objbase.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio_player.h"
#include "bridge_machine.h"
#include "bridge_process.h"
#include "mic_settings.h"
#include "temp_dir.h"
#include "virtual_mic.h"

namespace {

namespace bm = bridge_machine;
using Clock = std::chrono::steady_clock;

// Each case gets its own temporary folder as the simulated machine, starts the process state there
// and takes the one player; TearDown clears that state so the next case finds the player as a new
// process would.
class Player : public ::testing::Test {
protected:
    void SetUp() override {
        bm::SetUp(machine_.path());
        // The records go to this case's folder, not to the test program's working folder.
        bridge_process::Start(machine_.path());
        // The same object is returned on every call in the process, so the tests reach its fields
        // (blocks, playThread, events) directly.
        player_ = AudioPlayer::GetInstance();
    }
    void TearDown() override { bridge_process::Clear(); }
    // The records are strings each followed by a zero byte, which is why the expected values spell
    // out their lengths: "vac init ok\0" is 11 characters plus the terminator, 12.
    std::string Records() const { return bm::Read(machine_.path() / "logmic.txt"); }
    std::string File(const char* name) const { return bm::Read(machine_.path() / name); }
    void Settings(const std::string& text) { bm::Write(machine_.path() / "WyxPlugin.ini", text); }
    // Bytes count up from first and wrap at 256, so blocks can be told apart by content:
    // Payload(960, 1) starts 1, 2, 3 and its byte 255 is 0.
    std::vector<unsigned char> Payload(size_t size, unsigned char first) const {
        std::vector<unsigned char> p(size);
        for (size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(first + i);
        return p;
    }
    // The player keeps its DirectSound objects for the process; a case that makes it again
    // lets go of the last ones first.
    void ReleasePlayer() { bridge_process::Clear(); }
    void InitDevice() {
        CoInitialize(nullptr);
        ASSERT_EQ(tryInitMicrophone(), 1);
    }

    // machine_ must stay declared before root_, which is built from its path; members are
    // initialized in declaration order.
    TempDir machine_;
    MachineRoot root_{machine_.path().string()};
    AudioPlayer* player_ = nullptr;
};

// Payloads are gathered into 1920-byte blocks, and nothing reaches vac-audio.bin until a block is
// full; micBlockFill holds the part not yet written.
TEST_F(Player, PairsOfPayloadsBecomeBlocks) {
    InitDevice();
    const auto a = Payload(960, 1), b = Payload(960, 2), c = Payload(1500, 3);
    player_->WriteMic(a.data(), 960);
    EXPECT_EQ(File("vac-audio.bin").size(), 0u);
    EXPECT_EQ(micBlockFill, 960);
    player_->WriteMic(b.data(), 960);
    ASSERT_EQ(File("vac-audio.bin").size(), 1920u);
    EXPECT_EQ(File("vac-audio.bin"), std::string(a.begin(), a.end()) + std::string(b.begin(), b.end()));
    // 960 then 1500: the block fills at 1920 and the other 540 bytes start the next one.
    player_->WriteMic(a.data(), 960);
    player_->WriteMic(c.data(), 1500);
    EXPECT_EQ(File("vac-audio.bin").size(), 3840u);
    EXPECT_EQ(File("vac-audio.bin").substr(1920), std::string(a.begin(), a.end()) + std::string(c.begin(), c.begin() + 960));
    // 960 + 1500 = 2460 bytes, of which 1920 filled the second block, leaving 540.
    EXPECT_EQ(micBlockFill, 540);
    EXPECT_EQ(std::vector<unsigned char>(micBlock, micBlock + 540), std::vector<unsigned char>(c.begin() + 960, c.end()));
    EXPECT_EQ(Records(), "");
}

// With the device refusing its second write, six payloads make three blocks: the first and third
// reach the file (2 × 1920 = 3840 bytes), and the refused one leaves one record and is not
// retried. 6 × 960 is exactly three blocks, so nothing is left over.
TEST_F(Player, ARefusedBlockIsOneRecordAndIsDropped) {
    bm::Write(machine_.path() / "vac.ini", "[device]\npresent=1\nrefuse_writes=2\n");
    InitDevice();
    const auto p = Payload(960, 9);
    for (int i = 0; i < 6; ++i) player_->WriteMic(p.data(), 960);
    EXPECT_EQ(Records(), std::string("vac write error\0", 16));
    EXPECT_EQ(File("vac-audio.bin").size(), 3840u);  // blocks 1 and 3
    EXPECT_EQ(micBlockFill, 0);
}

TEST_F(Player, SetupWithTheDeviceMakesItsMicrophoneTheDefaultForAllRoles) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(player_->SetupVirtualMic(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Records(), std::string("vac init ok\0", 12));
    // The three default calls carry ERole's console, multimedia and communications values, 0 to 2,
    // and come before the capture start.
    const std::string id = bm::kMicId;
    EXPECT_EQ(File("endpoint-calls.txt"),
              "default " + id + " 0\ndefault " + id + " 1\ndefault " + id + " 2\ncapture-start " + id + "\n");
    // Position 0 means these lines are printed first; more output may follow them.
    EXPECT_EQ(out.find("find VirtualAudioCable_83ed7f0e-2028-4956-b0b4-39c76fdaef1d\nfind device\nSetDefaultMicDevice\n"), 0u)
        << out;
}

TEST_F(Player, AMicrophoneNamedInAnotherLanguageStaysNotDefaultButStillTakesAudio) {
    // With the microphone's endpoint carrying this description, no default call is made, yet its
    // capture is still started.
    bm::Write(machine_.path() / "endpoints.txt",
              bm::EndpointLine("capture", "active", bm::kMicId, "Microphone (Vemo Streaming Virtual Audio)"));
    player_->SetupVirtualMic();
    EXPECT_EQ(Records(), std::string("vac init ok\0", 12));
    EXPECT_EQ(File("endpoint-calls.txt"), std::string("capture-start ") + bm::kMicId + "\n");
}

// Without devices.ini and vac.ini the device is never found. Four payloads make two blocks, each
// adding a 16-byte record to the 15-byte init error: 15 + 16 + 16 = 47.
TEST_F(Player, WithoutTheDeviceSixSearchesThenAnInitErrorAndARecordPerBlock) {
    std::filesystem::remove(machine_.path() / "devices.ini");
    std::filesystem::remove(machine_.path() / "vac.ini");
    const auto start = Clock::now();
    testing::internal::CaptureStdout();
    player_->SetupVirtualMic();
    const std::string out = testing::internal::GetCapturedStdout();
    const auto took = Clock::now() - start;
    // Six searches, each failed one followed by a second's wait.
    EXPECT_GE(took, std::chrono::milliseconds(5900));
    EXPECT_EQ(out.find("find device\n"), 0u) << out;
    EXPECT_EQ(Records(), std::string("vac init error\0", 15));
    const auto p = Payload(960, 0);
    for (int i = 0; i < 4; ++i) player_->WriteMic(p.data(), 960);
    EXPECT_EQ(Records(), std::string("vac init error\0vac write error\0vac write error\0", 47));
}

// A cancel from another thread 50 ms into the search ends it well before the second second, and
// leaves no record at all.
TEST_F(Player, AStoppingBridgeCutsTheSearchShort) {
    std::filesystem::remove(machine_.path() / "devices.ini");
    const auto start = Clock::now();
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        player_->CancelSetup();
    });
    player_->SetupVirtualMic();
    stopper.join();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(Records(), "");
}

// The machine's own device list is found first; then each case replaces devices.ini. Only a
// description holding the name with no hardware ids is found here; ids without a description, a
// match only in a later id, other letter case or Present=0 are not.
TEST_F(Player, TheCableIsFoundByItsHardwareIdOrInADescriptionWithoutIds) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(player_->FindCable());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "find VirtualAudioCable_83ed7f0e-2028-4956-b0b4-39c76fdaef1d\n");
    struct Case {
        const char* what;
        std::string device;
        bool found;
    };
    const std::vector<Case> cases = {
        {"no ids, the description holds it",
         "[ROOT\\MEDIA\\0001]\nDeviceDesc=VirtualAudioCable_83ed7f0e-2028-4956-b0b4-39c76fdaef1d\n", true},
        {"ids but no description", "[ROOT\\MEDIA\\0001]\nHardwareID=ROOT\\VirtualAudioCable_83ed7f0e-2028-4956-b0b4-39c76fdaef1d\n",
         false},
        {"only a later id holds it",
         "[ROOT\\MEDIA\\0001]\nDeviceDesc=Audio\nHardwareID=ROOT\\OTHER\nHardwareID=VirtualAudioCable_83ed7f0e-2028-4956-b0b4-39c76fdaef1d\n",
         false},
        {"other letter case", "[ROOT\\MEDIA\\0001]\nDeviceDesc=Audio\nHardwareID=ROOT\\virtualaudiocable_83ed7f0e-2028-4956-b0b4-39c76fdaef1d\n",
         false},
        {"not present", bm::CableDevice() + "Present=0\n", false},
    };
    for (const Case& c : cases) {
        bm::Write(machine_.path() / "devices.ini", c.device);
        testing::internal::CaptureStdout();
        EXPECT_EQ(player_->FindCable(), c.found) << c.what;
        // The captured output is read and dropped so that each capture is ended before the next
        // begins.
        testing::internal::GetCapturedStdout();
    }
}

// Of three active render endpoints the second is chosen. At 32000 Hz, 2 channels and 16 bits a
// second is 128000 bytes, so a 1920-byte block is 15 ms; the buffer holds four blocks (7680 bytes)
// with a notification at the start of each.
TEST_F(Player, DirectSoundOnTheLastVirtualRenderDeviceWithItsBufferAndNotifications) {
    bm::Write(machine_.path() / "endpoints.txt",
              bm::EndpointLine("render", "active", "{r1}", "Speakers (Ombrix Virtual Audio)") +
                  bm::EndpointLine("render", "active", "{r2}", "Line (Ombrix Virtual Audio 2)") +
                  bm::EndpointLine("render", "active", "{r3}", "Headphones"));
    ASSERT_EQ(player_->CreatPlayer(nullptr, 32000, 2, 16), 1);
    EXPECT_EQ(blockSize, 1920);
    EXPECT_EQ(player_->rate, 32000);
    EXPECT_EQ(File("dsound.txt"),
              "create Line (Ombrix Virtual Audio 2)\ncooperative-level 2\n"
              "buffer flags=0x581A0 bytes=7680 pcm rate=32000 channels=2 bits=16\nvolume 0\nnotify 0 1920 3840 5760\n");
    for (const auto& b : player_->blocks) {
        EXPECT_NE(b.data, nullptr);
        EXPECT_EQ(b.fill, 0u);
    }
}

// In the first case the virtual marker in the second description begins at character 258, past the
// 255 read, so the player falls back to the default render endpoint; with only a capture endpoint,
// creation fails.
TEST_F(Player, WithoutAVirtualRenderDeviceTheDefaultOneIsUsedAndWithoutAnyCreationFails) {
    struct Case {
        std::string endpoints;
        int result;
        std::string created;
    };
    // A description is read to its first 255 characters only.
    const std::string far = "Speakers" + std::string(250, ' ') + "(Ombrix Virtual Audio)";
    for (const Case& c : {Case{bm::EndpointLine("render", "active", "{r1}", "Headphones") +
                                   bm::EndpointLine("render", "active", "{r2}", far),
                               1, "create Headphones\n"},
                          Case{bm::EndpointLine("capture", "active", "{c1}", "Microphone"), 0, ""}}) {
        std::filesystem::remove(machine_.path() / "dsound.txt");
        bm::Write(machine_.path() / "endpoints.txt", c.endpoints);
        EXPECT_EQ(player_->CreatPlayer(nullptr, 32000, 2, 16), c.result);
        // Only the start of dsound.txt is compared; for the failing case the empty prefix matches
        // anything, so only the result is checked.
        EXPECT_EQ(File("dsound.txt").substr(0, c.created.size()), c.created);
        ReleasePlayer();
    }
}

// MicWork is read once, when the thread starts: 0 gives one volume of -10000 after the looping
// play, 1 gives no volume call. Each pass waits up to 20 s for those lines before stopping.
TEST_F(Player, ThePlaybackThreadSetsTheVolumeOnceFromMicWorkAndStopsPromptly) {
    for (const char* mic_work : {"0", "1"}) {
        Settings(std::string("[VEMO]\nMicWork=") + mic_work + "\n");
        std::filesystem::remove(machine_.path() / "dsound.txt");
        ASSERT_EQ(player_->CreatPlayer(nullptr, 32000, 2, 16), 1);
        ASSERT_EQ(player_->StartPlayThread(), 1);
        // The thread plays the looping buffer and then waits for a block nobody fills.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (File("dsound.txt").find("play looping") == std::string::npos && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string expected_volume = mic_work[0] == '0' ? "volume -10000\n" : "";
        while (File("dsound.txt").find("play looping\n" + expected_volume) == std::string::npos &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Settings("[VEMO]\nMicWork=1\n");  // not looked at again
        const auto stop = Clock::now();
        EXPECT_EQ(player_->StopPlay(), 0);
        EXPECT_LT(Clock::now() - stop, std::chrono::milliseconds(1000));
        EXPECT_EQ(player_->playThread, nullptr);  // it ended, and its handle is closed
        // The file from "play looping" on must be exactly these lines, so nothing was played or
        // set after the volume.
        EXPECT_EQ(File("dsound.txt").substr(File("dsound.txt").find("play looping")), "play looping\n" + expected_volume);
        for (const auto& b : player_->blocks) EXPECT_EQ(b.data, nullptr);
        ReleasePlayer();
    }
}

// The stop comes before the thread may have begun its loop, and must still find it ended, its
// handle closed and running false.
TEST_F(Player, AStopRightAfterTheStartStillEndsTheThread) {
    ASSERT_EQ(player_->CreatPlayer(nullptr, 32000, 2, 16), 1);
    ASSERT_EQ(player_->StartPlayThread(), 1);
    player_->StopPlay();
    EXPECT_EQ(player_->playThread, nullptr);  // ended and waited for
    EXPECT_FALSE(player_->running.load());
}

// Stopping a player whose thread was never started returns at once, and a second stop finds the
// handles and blocks already null.
TEST_F(Player, AStopWithoutAThreadDoesNotWaitAndASecondOneIsHarmless) {
    ASSERT_EQ(player_->CreatPlayer(nullptr, 32000, 2, 16), 1);
    for (int stop = 1; stop <= 2; ++stop) {
        const auto start = Clock::now();
        EXPECT_EQ(player_->StopPlay(), 0) << "stop " << stop;
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "stop " << stop;
        // Nothing is left to close or free again.
        EXPECT_EQ(player_->playThread, nullptr) << "stop " << stop;
        for (HANDLE event : {player_->blockDoneEvent, player_->spareEvent, player_->stopDoneEvent}) {
            EXPECT_EQ(event, nullptr) << "stop " << stop;
        }
        for (const auto& b : player_->blocks) EXPECT_EQ(b.data, nullptr) << "stop " << stop;
    }
    // The player twice stopped is made and played again as at first.
    ReleasePlayer();
    // A fresh dsound.txt shows that the new player reaches its looping play again after two stops
    // and a release.
    std::filesystem::remove(machine_.path() / "dsound.txt");
    ASSERT_EQ(player_->CreatPlayer(nullptr, 32000, 2, 16), 1);
    ASSERT_EQ(player_->StartPlayThread(), 1);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (File("dsound.txt").find("play looping") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(File("dsound.txt").find("play looping"), std::string::npos);
    EXPECT_EQ(player_->StopPlay(), 0);
    EXPECT_EQ(player_->playThread, nullptr);
    EXPECT_FALSE(player_->running.load());
}

}  // namespace
