// The controller in-process: default endpoints by name and role, its start and its stop with
// real threads and a real UDP socket on the bridge's port. Runs in a private space (process
// and network namespaces) where the machine allows it. (Its receiver alone, which needs no
// simulated machine, is tested in receiver_test.cpp, here and under wine.)
#include <gtest/gtest.h>

#include <winsock2.h>
#include <objbase.h>
#include <mmdeviceapi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "audio_player.h"
#include "blocked_call.h"
#include "dual/socket_value.h"
#include "bridge_machine.h"
#include "bridge_process.h"
#include "headset_peer.h"
#include "mic_settings.h"
#include "task_control.h"
#include "task_control_probe.h"
#include "temp_dir.h"
#include "vemo/winsock_hooks.h"

namespace {

namespace bm = bridge_machine;
using Clock = std::chrono::steady_clock;

class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        bm::SetUp(machine_.path());
        bm::Write(machine_.path() / "WyxPlugin.ini", "[VEMO]\nMicWork=1\n");
        bridge_process::Start(machine_.path());
        ASSERT_EQ(chdir(machine_.path().c_str()), 0);  // recv.pcm lands in the working folder
    }
    void TearDown() override { bridge_process::Clear(); }
    std::string File(const char* name) const { return bm::Read(machine_.path() / name); }
    template <typename Condition>
    bool WaitUntil(Condition condition) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    TempDir machine_;
    MachineRoot root_{machine_.path().string()};
};

TEST_F(Controller, DefaultsByNameForEveryMatchAndOnlyTheirRoles) {
    bm::Write(machine_.path() / "endpoints.txt",
              bm::EndpointLine("capture", "active", "{c1}", "Line (Ombrix Virtual Audio)") +
                  bm::EndpointLine("capture", "disabled", "{c2}", "Mic (Ombrix Virtual Audio)") +
                  bm::EndpointLine("capture", "active", "{c3}", "Mic 2 (Ombrix Virtual Audio)") +
                  bm::EndpointLine("render", "active", "{r1}", "Speakers (Steam Streaming Speakers)") +
                  bm::EndpointLine("render", "active", "{r2}", "Speakers (Ombrix Virtual Audio)"));
    TaskControl t;
    TaskControlProbe::Microphone(t);
    EXPECT_EQ(File("endpoint-calls.txt"),
              "default {c1} 0\ndefault {c1} 1\ndefault {c1} 2\ndefault {c3} 0\ndefault {c3} 1\ndefault {c3} 2\n");
    std::filesystem::remove(machine_.path() / "endpoint-calls.txt");
    TaskControlProbe::Speaker(t);
    EXPECT_EQ(File("endpoint-calls.txt"), "default {r1} 0\ndefault {r1} 1\ndefault {r1} 2\n");
    std::filesystem::remove(machine_.path() / "endpoint-calls.txt");
    TaskControlProbe::Communications(t);
    EXPECT_EQ(File("endpoint-calls.txt"), "default {r2} 2\n");
    std::filesystem::remove(machine_.path() / "endpoint-calls.txt");
    TaskControlProbe::SetDevice(t, L"{c1}", true);
    EXPECT_EQ(File("endpoint-calls.txt"), "default {c1} 2\n");
    EXPECT_TRUE(SetDefaultEndpointForAllRoles(L"{r2}"));
    bm::Write(machine_.path() / "audio.ini", "[policy]\ndefault_endpoint_object=0\n");
    EXPECT_FALSE(SetDefaultEndpointForAllRoles(L"{r2}"));
    CoUninitialize();
}

TEST_F(Controller, TheDefaultPlaybackDevicesIdAndNameOrWhyNot) {
    std::wstring id, name;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GetDefaultRenderEndpoint(id, name));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "IMMDeviceEnumerator::GetDefaultAudioEndpoint failed: hr = 0x80070490");
    bm::Write(machine_.path() / "audio.ini", "[render]\nformat=float\nname=Speakers (Realtek)\n");
    ASSERT_TRUE(GetDefaultRenderEndpoint(id, name));
    EXPECT_EQ(name, L"Speakers (Realtek)");
    EXPECT_FALSE(id.empty());
    IMMDevice* device = nullptr;
    ASSERT_TRUE(GetDefaultRenderDevice(&device));
    device->Release();
}

TEST_F(Controller, StartsEveryThreadAndItsEndWaitsForThemEvenDuringTheDeviceSearch) {
    // No device node: the receive thread searches for six seconds before it receives.
    std::filesystem::remove(machine_.path() / "devices.ini");
    TaskControl t;
    ASSERT_EQ(t.TaskControlInit(nullptr, headset_peer::kMicrophonePort), 1);
    EXPECT_NE(t.recvThread, nullptr);
    EXPECT_NE(t.loopThread, nullptr);
    EXPECT_EQ(t.stopThreadId, t.loopThreadId);
    // The player's buffer takes the headset's sound: 32000 Hz, 2 channels, 16 bits.
    EXPECT_NE(File("dsound.txt").find("\nbuffer flags=0x581A0 bytes=7680 pcm rate=32000 channels=2 bits=16\n"),
              std::string::npos)
        << File("dsound.txt");
    const auto stop = Clock::now();
    EXPECT_EQ(t.TaskEnd(), 0);
    EXPECT_LT(Clock::now() - stop, std::chrono::milliseconds(1500));
    EXPECT_EQ(t.recvThread, nullptr);  // ended and waited for
    EXPECT_EQ(t.loopThread, nullptr);
    EXPECT_EQ(AudioPlayer::GetInstance()->playThread, nullptr);
    EXPECT_EQ(t.socketHandle, INVALID_SOCKET);
    for (const auto& slot : t.slots) EXPECT_EQ(slot.data, nullptr);
}

TEST_F(Controller, ItsEndWakesAReceiveThatWaitsForADatagram) {
    TaskControl t;
    ASSERT_EQ(t.TaskControlInit(nullptr, headset_peer::kMicrophonePort), 1);
    // Set-up done: from here the receive thread waits in the socket.
    ASSERT_TRUE(WaitUntil([&] { return File("logmic.txt").size() == 12; }));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(machine_.path() / "recv.pcm"); }));
    const auto stop = Clock::now();
    t.TaskEnd();
    EXPECT_LT(Clock::now() - stop, std::chrono::milliseconds(1000));
    EXPECT_EQ(t.recvThread, nullptr);
    EXPECT_EQ(t.loopThread, nullptr);
}

// The stop is a thread message to the message thread, and Windows refuses (and drops) a thread
// message to a thread that has no message queue yet: once the start has returned, the thread
// takes it. The start returns soon after it started the thread, so it is tried many times over.
TEST_F(Controller, AStopPostedRightAfterTheStartReachesTheMessageThread) {
    for (int start = 0; start < 20; ++start) {
        TaskControl t;
        ASSERT_EQ(t.TaskControlInit(nullptr, headset_peer::kMicrophonePort), 1);
        const BOOL posted = PostThreadMessageW(t.stopThreadId, WM_USER + 15, 0, 0);
        const DWORD error = GetLastError();
        // That stop alone ends the thread: no second offer of the end's is needed.
        const DWORD ended = posted ? WaitForSingleObject(t.loopThread, 30000) : WAIT_FAILED;
        t.TaskEnd();
        ASSERT_TRUE(posted) << "start " << start << ": the message thread had no queue yet (error " << error << ")";
        ASSERT_EQ(ended, WAIT_OBJECT_0) << "start " << start << ": the message thread did not take its stop";
        EXPECT_EQ(t.loopThread, nullptr);
        bridge_process::Start(machine_.path());
    }
}

// The end may find the receive thread between its look at `receiving` and its next receive.
// Windows gives a closed socket's handle value to the next socket at once, so the end must not
// close the socket before the thread has ended: its receive would wait on, and read, whatever
// socket took the value. Here the thread is held just before its receive while the end runs; a
// socket opened meanwhile must not get the bridge's value, and the thread must end.
TEST_F(Controller, ItsEndDoesNotLeaveTheReceiveThreadOnAReusedSocketValue) {
    TaskControl t;
    ASSERT_EQ(t.TaskControlInit(nullptr, headset_peer::kMicrophonePort), 1);
    const SOCKET receiving = t.socketHandle;
    // Set-up done: from here the receive thread waits in the socket.
    ASSERT_TRUE(WaitUntil([&] { return !ThreadsInReceive(static_cast<int>(receiving)).empty(); }));
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> hold{true};
    const vemo::winsock::BeforeReceive hook([&](SOCKET s) {
        if (s != receiving || !hold.exchange(false)) return;
        SetEvent(held);
        WaitForSingleObject(release, 60000);
    });
    // A datagram ends the receive the thread waits in; the next one is held.
    const SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(headset_peer::kMicrophonePort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 1);
    closesocket(sender);
    ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0);

    auto end = std::async(std::launch::async, [&] { return t.TaskEnd(); });
    // Until the end has either given the value away or woken the receive to come (a datagram
    // waits on the socket).
    SOCKET taken = INVALID_SOCKET;
    ASSERT_TRUE(WaitUntil([&] { return dual::WokenOrValueGivenAway(receiving, &taken); }));
    SetEvent(release);
    EXPECT_EQ(taken, INVALID_SOCKET) << "the socket was closed while the receive thread was still to receive";
    end.wait();
    EXPECT_EQ(t.recvThread, nullptr) << "the receive thread did not end";
    EXPECT_EQ(t.socketHandle, INVALID_SOCKET);
    if (taken != INVALID_SOCKET) closesocket(taken);  // lets such a receive end
    CloseHandle(held);
    CloseHandle(release);
}

TEST_F(Controller, AnOccupiedPortFailsTheStartWithinASecondAndEndsTheMessageThread) {
    // A socket that holds the port without sharing it.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(headset_peer::kMicrophonePort);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
    TaskControl t;
    const auto start = Clock::now();
    EXPECT_EQ(t.TaskControlInit(nullptr, headset_peer::kMicrophonePort), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(t.loopThread, nullptr);
    EXPECT_EQ(t.recvThread, nullptr);
    EXPECT_EQ(AudioPlayer::GetInstance()->playThread, nullptr);
    close(holder);
}

TEST_F(Controller, NoPlaybackDeviceFailsTheStartBeforeAnyThread) {
    bm::Write(machine_.path() / "endpoints.txt", bm::EndpointLine("capture", "active", bm::kMicId, bm::kMicName));
    TaskControl t;
    const auto start = Clock::now();
    EXPECT_EQ(t.TaskControlInit(nullptr, headset_peer::kMicrophonePort), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));  // nothing to wait for
    EXPECT_EQ(t.loopThread, nullptr);
    EXPECT_EQ(File("logmic.txt"), "");  // the receive thread never ran
}

}  // namespace
