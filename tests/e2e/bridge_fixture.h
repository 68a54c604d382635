// The real microphone bridge on a simulated machine: vemo_mic.exe installed in the machine's
// driver folder beside its settings, a vrserver.exe of the test's own for it to live beside,
// and the simulated headset's microphone road. The tests run in a private process and
// network space (private_space.h), so the bridge sees only this vrserver.exe and the port is
// the test's alone.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bridge_machine.h"
#include "private_space_tests.h"
#include "processes_of_test.h"
#include "sim_headset/microphone_headset.h"
#include "temp_dir.h"

namespace e2e {

namespace bm = bridge_machine;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InPrivateSpace()) GTEST_SKIP() << "needs a process and network space of its own";
        std::filesystem::create_directories(bin_);
        std::filesystem::copy_file(BRIDGE_PROGRAM_PATH, bin_ / "vemo_mic.exe");
        Settings("[VEMO]\nMicWork=1\n");
        bm::SetUp(root());
        std::filesystem::create_directories(work_);
    }
    void TearDown() override {
        bridge_.Kill();
        server_.Kill();
    }
    const std::filesystem::path& root() const { return machine_.path(); }
    void Settings(const std::string& text) { bm::Write(bin_ / "WyxPlugin.ini", text); }
    std::string File(const char* name) const { return bm::Read(root() / name); }
    std::string Work(const char* name) const { return bm::Read(work_ / name); }
    std::string DeviceAudio() const { return File("vac-audio.bin"); }

    // SteamVR's server (a stand-in) and the bridge beside it, started from its folder's
    // program with the server's working folder; returns once its set-up wrote its record.
    void StartBridge() {
        ASSERT_TRUE(server_.Start(IdleProgramNamed(machine_.path() / "steamvr", "vrserver.exe")));
        ASSERT_TRUE(bridge_.Start((bin_ / "vemo_mic.exe").string(), work_.string()));
        ASSERT_TRUE(WaitUntil([&] { return !Work("logmic.txt").empty(); }))
            << "the bridge did not finish its set-up";
    }
    // Ends SteamVR's server; the bridge ends by itself. Returns how long that took.
    Clock::duration EndServer() {
        server_.Kill();
        const auto ended = Clock::now();
        EXPECT_TRUE(bridge_.Wait(30s)) << "the bridge did not end with the server";
        EXPECT_EQ(bridge_.exit_code(), 0);
        return Clock::now() - ended;
    }
    template <typename Condition>
    static bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = Clock::now() + timeout;
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // By the device file's size, not its bytes: it grows to megabytes, and reading it whole at
    // every look starves the bridge on a small machine (under the sanitizers above all).
    bool WaitForBlocks(size_t blocks) {
        const std::filesystem::path audio = root() / "vac-audio.bin";
        return WaitUntil([&] {
            std::error_code error;
            const auto size = std::filesystem::file_size(audio, error);
            return !error && size >= blocks * 1920;
        });
    }
    static std::string Payloads(uint64_t first, uint64_t count) {
        std::string audio;
        for (uint64_t k = first; k < first + count; ++k) {
            const auto p = sim_headset::MicrophoneHeadset::Payload(k);
            audio.append(p.begin(), p.end());
        }
        return audio;
    }

    TempDir machine_;
    MachineRoot root_{machine_.path().string()};
    const std::filesystem::path bin_ = machine_.path() / "drives/c/VemoVR/driver/bin/win64";
    // Where SteamVR's server runs: the bridge's relative files land here.
    const std::filesystem::path work_ = machine_.path() / "steamvr/work";
    TestProcess server_;
    TestProcess bridge_;
    sim_headset::MicrophoneHeadset headset_;
};

// Counts the reads of one file in a folder (each open that closes without writing).
class FileReads {
public:
    FileReads(const std::filesystem::path& folder, std::string name) : name_(std::move(name)) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Opens too, so that no two reads in a row come as one coalesced event.
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
    }
    ~FileReads() {
        if (fd_ >= 0) close(fd_);
    }
    // True once count more reads happened (a surplus counts towards the next wait).
    bool WaitFor(int count, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = Clock::now() + timeout;
        while (seen_ < count) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof(buffer));
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && name_ == event->name && (event->mask & IN_CLOSE_NOWRITE)) ++seen_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (n <= 0) {
                if (Clock::now() > deadline) return false;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        seen_ -= count;
        return true;
    }

private:
    int fd_ = -1;
    std::string name_;
    int seen_ = 0;
};

}  // namespace e2e
