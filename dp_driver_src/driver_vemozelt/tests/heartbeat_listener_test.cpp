// The heartbeat listener on UDP 29722, met by headsets on 127.0.0.x: the heartbeat checks, the
// destination learned and looked at again every 300 heartbeats, the port kept to the listener,
// and its stop, which wakes the waiting receive, joins the thread and only then closes the socket.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver_context.h"
#include "driver_log_capture.h"
#include "dual/bind_error.h"
#include "pc_sound.h"
#include "portable/host.h"
#include "portable/udp_peer.h"
#include "support/windows_folder.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using portable::Ipv4;
using portable::UdpPeer;

const bool g_own_network = portable::UseNetworkOfThisTest();

constexpr uint16_t kHeartbeatPort = 29722;
constexpr auto kLongWait = 30s;

enum class Heartbeat { Valid, Short, Empty, WrongFirstByte, WrongLastByte, Long };

// A heartbeat as the headset sends it (59 bytes, 0x13 first, 0xEE last), or broken one way.
std::string MakeHeartbeat(Heartbeat kind) {
    size_t size = 59;
    if (kind == Heartbeat::Short) size = 58;
    if (kind == Heartbeat::Empty) size = 0;
    if (kind == Heartbeat::Long) size = 60;
    std::string datagram(size, '\0');
    for (size_t i = 0; i < size; ++i) datagram[i] = static_cast<char>(0x20 + i);  // filler
    if (size == 0) return datagram;
    datagram[0] = static_cast<char>(kind == Heartbeat::WrongFirstByte ? 0x14 : 0x13);
    datagram[size - 1] = static_cast<char>(kind == Heartbeat::WrongLastByte ? 0x00 : 0xEE);
    if (kind == Heartbeat::Long) datagram[58] = static_cast<char>(0xEE);  // valid but for its length
    return datagram;
}

// Wine binds a UDP socket that asks for one IPv4 address to any address of that address's
// interface instead (so that it receives broadcasts as a Windows socket does): on the loopback
// every peer's datagrams then leave from the interface's first address, 127.0.0.1, where on
// Windows (and here) they leave from the address the peer is bound to. The address a peer bound
// to that address is seen from:
std::string SeenFrom(const char* bound) { return conformance::RunningOnWine() ? "127.0.0.1" : bound; }
// Cases that need headsets on distinct addresses of the loopback do not run on wine.
#define NEEDS_DISTINCT_LOOPBACK_ADDRESSES()                                                           \
    if (conformance::RunningOnWine()) GTEST_SKIP() << "wine sends every loopback peer's datagrams " \
                                                      "from 127.0.0.1"

// Whether no other socket holds the port: an exclusive bind of it succeeds.
bool CanBindExclusively(uint16_t port) { return dual::BindError(port, SO_EXCLUSIVEADDRUSE) == 0; }

class Heartbeats : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        driver_context::SetLogSink(&log_);
        threads_before_ = portable::ThreadCount();
    }
    void TearDown() override {
        peers_.clear();
        StopPcSound();  // stops the listener, forgets the destination
        ThreadsComeTo(threads_before_);  // so that the next case counts from here
        driver_context::SetLogSink(nullptr);
        WSACleanup();
    }

    // Waits until the process has that many threads: a thread that has been joined may still
    // be counted for a moment while the system lets it go.
    static bool ThreadsComeTo(int count) {
        return test_support::WaitUntil([&] { return portable::ThreadCount() == count; }, kLongWait);
    }

    static HeartbeatListener* StartListener() {
        HeartbeatListener* listener = HeartbeatListener::Get();
        EXPECT_EQ(listener->Start(), 1);
        return listener;
    }
    UdpPeer& Headset(const char* address) {
        peers_.push_back(std::make_unique<UdpPeer>(address));
        EXPECT_TRUE(peers_.back()->ok()) << address;
        return *peers_.back();
    }
    bool Send(UdpPeer& headset, Heartbeat kind = Heartbeat::Valid) {
        return headset.SendTo("127.0.0.1", kHeartbeatPort, MakeHeartbeat(kind));
    }
    // Sends count valid heartbeats, a few at a time, and waits until the listener has taken
    // all of them (so that none is lost in a full receive buffer).
    void Send(UdpPeer& headset, int count) {
        for (int sent = 0; sent < count;) {
            const int batch = std::min(count - sent, 25);
            for (int i = 0; i < batch; ++i) ASSERT_TRUE(Send(headset));
            sent += batch;
            datagrams_ += batch;
            ASSERT_TRUE(test_support::WaitUntil(
                [&] { return HeartbeatListener::Get()->Datagrams() >= datagrams_; }, kLongWait));
        }
    }

    LogCapture log_;
    std::vector<std::unique_ptr<UdpPeer>> peers_;
    uint64_t datagrams_ = 0;
    int threads_before_ = 0;
};

TEST_F(Heartbeats, AValidHeartbeatTeachesTheDestination) {
    StartListener();
    UdpPeer& headset = Headset("127.0.0.2");
    EXPECT_FALSE(DstipLearned());
    Send(headset, 1);
    const std::string address = SeenFrom("127.0.0.2");
    ASSERT_TRUE(log_.WaitFor("Dstip=" + address));
    EXPECT_TRUE(DstipLearned());
    EXPECT_EQ(DstipAddress(), Ipv4(address.c_str()));
    const std::vector<std::string> lines = log_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "socketport:29722");
}

struct BrokenCase {
    const char* name;
    Heartbeat kind;
    size_t socket_errors;  // a fresh listener's buffer is all zeros
};

class BrokenHeartbeat : public Heartbeats, public ::testing::WithParamInterface<BrokenCase> {};

// A broken heartbeat goes no further: once it has been taken nothing is learned; the valid one
// after it is the one learned.
TEST_P(BrokenHeartbeat, IsNotLearned) {
    const BrokenCase c = GetParam();
    StartListener();
    UdpPeer& headset = Headset("127.0.0.3");
    ASSERT_TRUE(Send(headset, c.kind));
    // A 60-byte datagram fails the receive itself and is not counted as received.
    if (c.kind != Heartbeat::Long) {
        ASSERT_TRUE(test_support::WaitUntil([] { return HeartbeatListener::Get()->Datagrams() == 1; }, kLongWait));
        EXPECT_FALSE(DstipLearned());
    }
    ASSERT_TRUE(Send(headset));
    const std::string address = SeenFrom("127.0.0.3");
    ASSERT_TRUE(log_.WaitFor("Dstip=" + address));
    EXPECT_EQ(log_.Count("socket error\n"), c.socket_errors);
    EXPECT_EQ(DstipAddress(), Ipv4(address.c_str()));
    EXPECT_EQ(HeartbeatListener::Get()->Datagrams(), c.kind == Heartbeat::Long ? 1u : 2u);
    // The error lines, then the learning one.
    const std::vector<std::string> lines = log_.Lines();
    ASSERT_EQ(lines.size(), 2 + c.socket_errors);
    EXPECT_EQ(lines.back(), "Dstip=" + address);
}

INSTANTIATE_TEST_SUITE_P(
    Heartbeats, BrokenHeartbeat,
    ::testing::Values(BrokenCase{"FiftyEightBytes", Heartbeat::Short, 2},
                      BrokenCase{"Empty", Heartbeat::Empty, 2},
                      BrokenCase{"WrongFirstByte", Heartbeat::WrongFirstByte, 1},
                      BrokenCase{"LastByteZero", Heartbeat::WrongLastByte, 1},
                      BrokenCase{"SixtyBytes", Heartbeat::Long, 0}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST_F(Heartbeats, TheFirstHeartbeatAfterTheLearningOneIsCompared) {
    NEEDS_DISTINCT_LOOPBACK_ADDRESSES();
    StartListener();
    UdpPeer& a = Headset("127.0.0.5");
    UdpPeer& b = Headset("127.0.0.6");
    Send(a, 1);
    Send(b, 1);
    ASSERT_TRUE(log_.WaitFor("Dstip_change=127.0.0.6"));
    EXPECT_EQ(DstipAddress(), Ipv4("127.0.0.6"));
}

// Heartbeat 1 is learned; 2, 302, 602, ... are compared with the destination.
TEST_F(Heartbeats, AChangedAddressIsTakenAtTheNextMultipleOfThreeHundred) {
    NEEDS_DISTINCT_LOOPBACK_ADDRESSES();
    StartListener();
    UdpPeer& a = Headset("127.0.0.7");
    UdpPeer& b = Headset("127.0.0.8");
    Send(a, 2);    // 1, 2
    Send(b, 299);  // 3 .. 301
    EXPECT_EQ(DstipAddress(), Ipv4("127.0.0.7"));
    EXPECT_EQ(log_.Count("Dstip_change=127.0.0.8"), 0u);
    Send(b, 1);  // 302
    ASSERT_TRUE(log_.WaitFor("Dstip_change=127.0.0.8"));
    EXPECT_EQ(DstipAddress(), Ipv4("127.0.0.8"));

    // Broken heartbeats are not counted among the 300.
    Send(a, 150);  // 303 .. 452
    for (Heartbeat kind : {Heartbeat::Short, Heartbeat::WrongFirstByte, Heartbeat::WrongLastByte}) {
        ASSERT_TRUE(Send(a, kind));
        ++datagrams_;
    }
    Send(a, 149);  // 453 .. 601
    EXPECT_EQ(DstipAddress(), Ipv4("127.0.0.8"));
    Send(a, 1);  // 602
    ASSERT_TRUE(log_.WaitFor("Dstip_change=127.0.0.7"));
    EXPECT_EQ(log_.Count("Dstip_change=127.0.0.7"), 1u);
    EXPECT_EQ(log_.Count("Dstip_change=127.0.0.8"), 1u);
    EXPECT_EQ(log_.Count("Dstip=127.0.0.7"), 1u);
}

// The listener's port is its own: no other local program can bind it, even with address reuse
// (on Windows that program would take every heartbeat), and the heartbeats keep reaching it.
TEST_F(Heartbeats, TheHeartbeatPortIsTheListenersAlone) {
    HeartbeatListener* listener = StartListener();
    UdpPeer& headset = Headset("127.0.0.25");
    // What keeps the port on Windows is SO_EXCLUSIVEADDRUSE on the bound socket. Without it a
    // second program with SO_REUSEADDR would bind the port there and take the heartbeats, but
    // that sharing cannot be shown here: Linux (and so wine, which runs on it) has no such port
    // sharing, and a second SO_REUSEADDR socket never takes the datagrams of a socket that did
    // not share its port. So the option itself is read back.
    EXPECT_EQ(dual::ExclusiveAddressUse(listener->socket), TRUE);
    // A second bind fails whatever it asks: with SO_REUSEADDR as an exclusive port refuses it.
    EXPECT_EQ(dual::BindError(kHeartbeatPort, SO_REUSEADDR), WSAEACCES);
    EXPECT_EQ(dual::BindError(kHeartbeatPort), WSAEADDRINUSE);
    datagrams_ = HeartbeatListener::Get()->Datagrams();
    Send(headset, 40);
    EXPECT_TRUE(DstipLearned());
}

// A port that another socket holds: the bind failure in the GBK code page, and no thread.
TEST_F(Heartbeats, APortTakenAlreadyIsReportedInChineseAndStartsNoThread) {
    UdpPeer taken("0.0.0.0", kHeartbeatPort);
    ASSERT_TRUE(taken.ok());
    HeartbeatListener* listener = HeartbeatListener::Get();
    EXPECT_EQ(listener->Start(), 0);
    EXPECT_EQ(listener->socket, INVALID_SOCKET);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"socketport:29722", portable::GbkFromUtf8(u8"绑定失败"),
                                                       "heartbeat listener not started\n"}));
    EXPECT_TRUE(ThreadsComeTo(threads_before_)) << portable::ThreadCount();
}

// The stop joins the thread and closes the socket; a new start learns its destination afresh.
TEST_F(Heartbeats, StopJoinsTheThreadClosesTheSocketAndAllowsAFreshStart) {
    StopPcSound();  // nothing running: nothing to do
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const char* bound = round == 0 ? "127.0.0.17" : "127.0.0.18";
        const std::string address = SeenFrom(bound);
        UdpPeer& headset = Headset(bound);
        log_.Clear();
        StartListener();
        EXPECT_TRUE(ThreadsComeTo(threads_before_ + 1)) << portable::ThreadCount();
        datagrams_ = 0;
        Send(headset, 1);
        ASSERT_TRUE(log_.WaitFor("Dstip=" + address));
        EXPECT_EQ(DstipAddress(), Ipv4(address.c_str()));

        StopPcSound();
        EXPECT_TRUE(ThreadsComeTo(threads_before_)) << portable::ThreadCount();
        EXPECT_FALSE(DstipLearned());
        EXPECT_EQ(DstipAddress(), 0u);
        EXPECT_TRUE(CanBindExclusively(kHeartbeatPort));
        StopPcSound();
    }
}

// The listener's thread comes to its receive. A Windows program cannot see another thread's
// wait (portable/host.h): there the thread is given a moment and nothing is asserted, and the
// Linux build of this test is what checks the wait.
void ComesToItsReceive(SOCKET s) {
    if constexpr (portable::kSeesThreadsInReceives) {
        ASSERT_TRUE(portable::WaitUntilAThreadWaitsInAReceive(s));
    } else {
        Sleep(50);
    }
}

// The stop does not wait for the receive's 2 s time-out: a datagram of its own wakes the
// receive the thread waits in.
TEST_F(Heartbeats, StopEndsTheListenersWaitingReceiveAtOnce) {
    HeartbeatListener* listener = StartListener();
    UdpPeer& headset = Headset("127.0.0.23");
    // A receive that has just begun: the listener takes a heartbeat and waits again.
    ASSERT_NO_FATAL_FAILURE(ComesToItsReceive(listener->socket));
    Send(headset, 1);
    ASSERT_NO_FATAL_FAILURE(ComesToItsReceive(listener->socket));
    const auto start = std::chrono::steady_clock::now();
    StopPcSound();
    const auto took = std::chrono::steady_clock::now() - start;
    // The time-out would end it after 2 s; a woken receive ends in milliseconds.
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(ThreadsComeTo(threads_before_)) << portable::ThreadCount();
}

}  // namespace
