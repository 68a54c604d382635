// The bridge's receiver in-process over real UDP sockets on 127.0.0.1: its datagram checks, the
// stream's latch to its first sender, the end of its thread, and its port kept to itself. No
// virtual audio device is searched for or present: the receive thread goes straight to its
// socket, forwarded audio shows in "recv.pcm" and every block the missing device refuses in a
// record of "logmic.txt", both in the test's folder. Built twice: against our layers here, and as
// a Windows program run under wine (windows.cmake).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "audio_player.h"
#include "bridge_process.h"
#include "dual/bind_error.h"
#include "dual/held_stream.h"
#include "dual/named_child.h"
#include "dual/pending_bytes.h"
#include "dual/socket_value.h"
#include "dual/working_folder.h"
#include "mic_settings.h"
#include "support/child_process.h"
#include "support/windows_folder.h"
#include "task_control.h"
#include "task_control_probe.h"

namespace {

using conformance::ReadWholeFile;
using conformance::WaitUntil;
using conformance::WindowsFolder;
using conformance::WriteWholeFile;

constexpr int kPayloadSize = kMicPacketSize - kRtpHeaderSize;
// "vac write error" with its terminating zero: the record of a block the device refused.
const std::string kWriteError("vac write error\0", 16);

// The k-th datagram of a headset's stream: RTP version 2, payload type 96, and a payload that
// begins with k.
std::vector<unsigned char> Packet(uint32_t k) {
    std::vector<unsigned char> d(kMicPacketSize);
    d[0] = 0x80;
    d[1] = 0x60;
    d[2] = static_cast<unsigned char>(k >> 8);
    d[3] = static_cast<unsigned char>(k);
    for (int i = 0; i < kPayloadSize; ++i) d[kRtpHeaderSize + i] = static_cast<unsigned char>(k * 131 + i * 7);
    std::memcpy(&d[kRtpHeaderSize], &k, sizeof(k));
    return d;
}

std::string Payloads(uint32_t first, uint32_t count) {
    std::string audio;
    for (uint32_t k = first; k < first + count; ++k) {
        const std::vector<unsigned char> d = Packet(k);
        audio.append(d.begin() + kRtpHeaderSize, d.end());
    }
    return audio;
}

// The indices of the payloads in forwarded audio, in order (-1 for bytes that are no payload of
// a datagram made by Packet), so that a failure shows which datagrams were forwarded.
std::vector<long> Indices(const std::string& audio) {
    std::vector<long> indices;
    for (size_t at = 0; at < audio.size(); at += kPayloadSize) {
        uint32_t k = 0;
        if (audio.size() - at >= sizeof(k)) std::memcpy(&k, audio.data() + at, sizeof(k));
        indices.push_back(audio.compare(at, kPayloadSize, Payloads(k, 1)) == 0 ? static_cast<long>(k) : -1);
    }
    return indices;
}

std::vector<long> Range(long first, long count) {
    std::vector<long> indices;
    for (long k = first; k < first + count; ++k) indices.push_back(k);
    return indices;
}

std::vector<long> operator+(std::vector<long> a, const std::vector<long>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A headset's socket: bound to an address of the loopback network, sending to the bridge's port
// on 127.0.0.1.
class Sender {
public:
    Sender(const char* address, u_short port) : s_(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
        SOCKADDR_IN local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        address_ = local.sin_addr.s_addr;
        bound_ = bind(s_, reinterpret_cast<const SOCKADDR*>(&local), sizeof(local)) == 0;
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Sender() { closesocket(s_); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    bool Send(const std::vector<unsigned char>& d) {
        const char none = 0;
        const char* bytes = d.empty() ? &none : reinterpret_cast<const char*>(d.data());
        return bound_ && sendto(s_, bytes, static_cast<int>(d.size()), 0, reinterpret_cast<const SOCKADDR*>(&to_),
                                sizeof(to_)) == static_cast<int>(d.size());
    }
    bool SendPackets(uint32_t first, uint32_t count) {
        for (uint32_t k = first; k < first + count; ++k) {
            if (!Send(Packet(k))) return false;
        }
        return true;
    }
    // Whether its datagrams reach a socket on 127.0.0.1 from the address it is bound to.
    bool SeenAsItself() {
        const SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        SOCKADDR_IN at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof(at);
        const DWORD timeout_ms = 5000;
        setsockopt(probe, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
        SOCKADDR_IN from{};
        int from_size = sizeof(from);
        char byte = 0;
        const bool seen = bind(probe, reinterpret_cast<const SOCKADDR*>(&at), sizeof(at)) == 0 &&
                          getsockname(probe, reinterpret_cast<SOCKADDR*>(&at), &size) == 0 &&
                          sendto(s_, "x", 1, 0, reinterpret_cast<const SOCKADDR*>(&at), sizeof(at)) == 1 &&
                          recvfrom(probe, &byte, 1, 0, reinterpret_cast<SOCKADDR*>(&from), &from_size) == 1 &&
                          from.sin_addr.s_addr == address_;
        closesocket(probe);
        return seen;
    }

private:
    SOCKET s_;
    uint32_t address_ = 0;
    bool bound_ = false;
    SOCKADDR_IN to_{};
};

int BindExclusive(SOCKET s, u_short port) {
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof(on));
    SOCKADDR_IN local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(s, reinterpret_cast<const SOCKADDR*>(&local), sizeof(local)) == 0 ? 0 : WSAGetLastError();
}

// A port no socket holds now, as the system picks one: the tests need not run alone.
u_short FreePort() {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    u_short port = 0;
    if (BindExclusive(s, 0) == 0) {
        SOCKADDR_IN local{};
        int size = sizeof(local);
        if (getsockname(s, reinterpret_cast<SOCKADDR*>(&local), &size) == 0) port = ntohs(local.sin_port);
    }
    closesocket(s);
    return port;
}

class Receiver : public ::testing::Test {
protected:
    void SetUp() override {
        bridge_process::Clear();
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        winsock_ = true;
        ASSERT_TRUE(WriteWholeFile(folder_ / L"WyxPlugin.ini", "[VEMO]\nMicWork=1\n"));
        g_settings.Load(dual::AnsiPath(folder_ / L"WyxPlugin.ini"));
        // The receive thread's files land in the working folder.
        working_.emplace(folder_.path());
        ASSERT_TRUE(working_->entered());
        if (logMicFile) fclose(logMicFile);
        logMicFile = fopen("logmic.txt", "wb+");
        ASSERT_NE(logMicFile, nullptr);
        port_ = FreePort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        if (running_) TaskControlProbe::CloseRtpReceiver(t_);
        if (logMicFile) fclose(logMicFile);
        logMicFile = nullptr;
        working_.reset();
        bridge_process::Clear();
        if (winsock_) WSACleanup();
    }

    // The receiver bound and its thread started; returns once the thread is past its set-up
    // (it has made recv.pcm), so in or about to be in its receive.
    void Start() {
        // The device search is cut short, as for a bridge being stopped: the thread goes on to its
        // socket at once.
        AudioPlayer::GetInstance()->CancelSetup();
        ASSERT_EQ(TaskControlProbe::InitSocket(t_, port_), 1);
        ASSERT_EQ(TaskControlProbe::StartRecvThread(t_), 1);
        running_ = true;
        ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesW((folder_ / L"recv.pcm").c_str()) != INVALID_FILE_ATTRIBUTES; }))
            << "the receive thread did not get past its set-up";
    }
    void End() {
        TaskControlProbe::CloseRtpReceiver(t_);
        running_ = false;
    }
    // Another host's sender on the loopback network, bound to 127.0.0.3. Wine binds a UDP socket
    // to one address of an interface as to every address of it (so that it also gets the
    // interface's broadcasts): its datagrams leave from 127.0.0.1, the headset's own address, and
    // a second host cannot be had there.
    void RequireAnotherHost(Sender& other) {
        if (other.SeenAsItself()) return;
        if (conformance::RunningOnWine()) GTEST_SKIP() << "wine sends from 127.0.0.1 for a socket bound to 127.0.0.3";
        FAIL() << "a socket bound to 127.0.0.3 does not send from it";
    }
    std::string Records() const { return ReadWholeFile(folder_ / L"logmic.txt"); }
    size_t Blocks() const { return Records().size() / kWriteError.size(); }
    // What the receive thread dumped; complete once it has ended.
    std::string Dump() const { return ReadWholeFile(folder_ / L"recv.pcm"); }

    WindowsFolder folder_;
    std::optional<dual::WorkingFolder> working_;
    bool winsock_ = false;
    u_short port_ = 0;
    TaskControl t_;
    bool running_ = false;
};

// After the first 29 datagrams, a datagram is forwarded only when it is 972 bytes long and of RTP
// version 2; its other header bits are not looked at. Every other length is dropped: none at all,
// the header alone, and more than the receive buffer holds among them.
TEST_F(Receiver, DatagramsOfAnotherLengthOrVersionAreIgnored) {
    Start();
    Sender headset("127.0.0.1", port_);
    ASSERT_TRUE(headset.SendPackets(0, 29));
    std::vector<unsigned char> version1 = Packet(100);
    version1[0] = 0x40;
    std::vector<unsigned char> all_bits = Packet(200);  // version 2 with every other bit set
    all_bits[0] = 0xBF;
    for (const std::vector<unsigned char>& d :
         {std::vector<unsigned char>(), std::vector<unsigned char>(971, 0x80), std::vector<unsigned char>(973, 0x80),
          std::vector<unsigned char>(12, 0x80), std::vector<unsigned char>(1500, 0x80), version1, all_bits}) {
        ASSERT_TRUE(headset.Send(d)) << d.size();
    }
    ASSERT_TRUE(headset.SendPackets(29, 3));
    // Four payloads make two blocks, which the missing device refuses.
    ASSERT_TRUE(WaitUntil([&] { return Blocks() >= 2; })) << Blocks() << " blocks";
    End();
    EXPECT_EQ(Indices(Dump()), Range(200, 1) + Range(29, 3));
    EXPECT_EQ(Records(), kWriteError + kWriteError);
}

// The stream is its first sender's: another host's datagrams, valid as they are, are dropped
// while it talks.
TEST_F(Receiver, TheStreamBelongsToItsFirstSenderWhileItTalks) {
    Start();
    Sender headset("127.0.0.1", port_);
    Sender other("127.0.0.3", port_);
    RequireAnotherHost(other);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(headset.SendPackets(0, 29 + 2));
    ASSERT_TRUE(WaitUntil([&] { return Blocks() >= 1; }));
    ASSERT_TRUE(other.SendPackets(1000, 2));
    ASSERT_TRUE(headset.SendPackets(31, 2));
    ASSERT_TRUE(WaitUntil([&] { return Blocks() >= 2; }));
    End();
    EXPECT_EQ(Indices(Dump()), Range(29, 4));
}

// Once its sender has been silent for 2 s, the next valid datagram of another host takes the
// stream, which is then that host's: the first sender's datagrams are dropped from then on.
TEST_F(Receiver, AfterItsSenderFellSilentAnotherHostTakesTheStream) {
    Start();
    Sender headset("127.0.0.1", port_);
    Sender other("127.0.0.3", port_);
    RequireAnotherHost(other);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(headset.SendPackets(0, 29 + 2));
    ASSERT_TRUE(WaitUntil([&] { return Blocks() >= 1; }));
    // The other host talks on, a datagram every millisecond, until its datagrams make a block.
    uint32_t sent = 0;
    const auto talk = [&] { return other.Send(Packet(2000 + sent++)); };
    ASSERT_TRUE(WaitUntil([&] { return !talk() || Blocks() >= 2; }, 30000));
    // Once the thread has taken what was sent, at most the datagram it deals with now is still to
    // make a block; the first sender's next datagrams come before any the other host sends next.
    ASSERT_TRUE(WaitUntil([&] { return dual::PendingBytes(t_.socketHandle) == 0; }));
    ASSERT_TRUE(headset.SendPackets(31, 2));
    const size_t blocks = Blocks();
    ASSERT_TRUE(WaitUntil([&] { return !talk() || Blocks() >= blocks + 2; }));
    End();
    // The first sender's two, then the other host's from the first datagram that took the
    // stream on, with none of the first sender's among them.
    const std::vector<long> forwarded = Indices(Dump());
    ASSERT_GE(forwarded.size(), 4u);
    const long first = forwarded[2] - 2000;
    const long count = static_cast<long>(forwarded.size()) - 2;
    EXPECT_GE(first, 1) << "another host took the stream while its sender had just talked";
    EXPECT_LE(first + count, static_cast<long>(sent));
    EXPECT_EQ(forwarded, Range(29, 2) + Range(2000 + first, count));
}

// The end wakes a receive that waits for a datagram, waits for the thread's end and only then
// closes the socket, whose port is then free again.
TEST_F(Receiver, TheEndWakesAReceiveThatWaitsAndThenClosesTheSocket) {
    Start();
    End();
    EXPECT_EQ(t_.recvThread, nullptr) << "the receive thread did not end";
    EXPECT_EQ(t_.socketHandle, INVALID_SOCKET);
    EXPECT_EQ(t_.stopEvent, nullptr);
    for (const auto& slot : t_.slots) EXPECT_EQ(slot.data, nullptr);
    const SOCKET again = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_EQ(BindExclusive(again, port_), 0);
    closesocket(again);
}

// The end may find the thread between two receives. Windows gives a closed socket's handle value
// to the next socket at once, so the end must not close the socket before the thread has ended:
// its next receive would wait on, and read, whatever socket took the value. So the end wakes the
// thread with a datagram of its own to the open socket. Here the thread is held in the record of
// a refused block (the test holds logmic.txt's stream) while the end runs: the end's datagram must
// reach the socket, no socket opened meanwhile may get the socket's value, and the thread must end.
TEST_F(Receiver, TheEndWakesItsThreadWithADatagramOfItsOwnBeforeItClosesTheSocket) {
    Start();
    const SOCKET receiving = t_.socketHandle;
    Sender headset("127.0.0.1", port_);
    std::optional<dual::HeldStream> held(std::in_place, logMicFile);
    // The 31st datagram completes a block: its record waits for the stream. A short datagram
    // after it stays in the socket meanwhile.
    ASSERT_TRUE(headset.SendPackets(0, 29 + 2));
    ASSERT_TRUE(headset.Send(std::vector<unsigned char>(100, 0x80)));
    ASSERT_TRUE(WaitUntil([&] { return dual::PendingBytes(receiving) == 100; }))
        << "the thread did not take the block's datagram";
    // The test takes that one itself: nothing waits on the socket now.
    char buffer[128];
    ASSERT_EQ(recvfrom(receiving, buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, nullptr), 100);

    auto end = std::async(std::launch::async, [&] { return TaskControlProbe::CloseRtpReceiver(t_); });
    // Until the end has either woken the receive to come (a datagram waits on the socket) or
    // given the socket's value away.
    SOCKET taken = INVALID_SOCKET;
    ASSERT_TRUE(WaitUntil([&] { return dual::WokenOrValueGivenAway(receiving, &taken); }));
    held.reset();
    EXPECT_EQ(taken, INVALID_SOCKET) << "the socket was closed while its thread was still to receive";
    end.wait();
    running_ = false;
    EXPECT_EQ(t_.recvThread, nullptr) << "the receive thread did not end";
    EXPECT_EQ(t_.socketHandle, INVALID_SOCKET);
    EXPECT_EQ(Records(), kWriteError);
    if (taken != INVALID_SOCKET) closesocket(taken);
}

// The microphone's port is the bridge's alone: a second bridge fails to bind it, and so does
// any other local program, even with address reuse (on Windows it would take every datagram).
TEST_F(Receiver, ASecondBridgeAndAnyOtherProgramFailToBindItsPort) {
    TaskControl first;
    ASSERT_EQ(TaskControlProbe::InitSocket(first, port_), 1);
    // What keeps the port on Windows is SO_EXCLUSIVEADDRUSE on the bound socket. Without it a
    // second program with SO_REUSEADDR would bind the port there and take the datagrams, but
    // that sharing cannot be shown here: Linux (and so wine, which runs on it) has no such port
    // sharing, and a second SO_REUSEADDR socket never takes the datagrams of a socket that did
    // not share its port. So the option itself is read back.
    EXPECT_EQ(dual::ExclusiveAddressUse(first.socketHandle), TRUE);
    TaskControl second;
    EXPECT_EQ(TaskControlProbe::InitSocket(second, port_), 0);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    TaskControlProbe::CloseRtpReceiver(second);
    // A second bind fails whatever it asks: with SO_REUSEADDR as an exclusive port refuses it.
    EXPECT_EQ(dual::BindError(port_, SO_REUSEADDR), WSAEACCES);
    EXPECT_EQ(dual::BindError(port_), WSAEADDRINUSE);
    TaskControlProbe::CloseRtpReceiver(first);
    EXPECT_EQ(first.socketHandle, INVALID_SOCKET);
}

}  // namespace
