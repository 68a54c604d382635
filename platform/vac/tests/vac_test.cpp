// The simulated virtual audio device: its four control calls and what it records.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "vemo/machine.h"
#include "vemo/virtual_audio_device.h"

namespace {

namespace vac = vemo::vac;

// Each test gets a fresh temporary folder as the machine root, so vac.ini and the record files
// start absent and nothing carries over between tests.
class VirtualAudioDevice : public ::testing::Test {
protected:
    // Reads a record file straight from the machine folder, without taking it away as TakeRecords
    // would.
    std::string Read(const char* name) const {
        std::string text;
        vemo::machine::ReadWholeFile((machine_.path() / name).string(), &text);
        return text;
    }
    // Asks for a 4-byte answer with no input; the call's success goes to ok, and the value, still
    // 0 if the device wrote nothing, is returned.
    uint32_t Query(vac::ControlDevice& d, uint32_t code, bool* ok) {
        DWORD value = 0, returned = 0, error = 0;
        *ok = d.Control(code, nullptr, 0, &value, 4, &returned, &error);
        return value;
    }
    bool Enable(vac::ControlDevice& d, const uint8_t* guard) {
        DWORD returned = 0, error = 0;
        return d.Control(vac::kEnableCode, guard, vac::kGuardSize, nullptr, 0, &returned, &error);
    }
    // Passes the block's own size as the input size, so a block other than 1920 bytes exercises
    // the size check.
    bool Write(vac::ControlDevice& d, const std::vector<uint8_t>& block, DWORD* error) {
        DWORD returned = 0;
        return d.Control(vac::kWriteCode, block.data(), static_cast<uint32_t>(block.size()), nullptr, 0, &returned, error);
    }

    TempDir machine_;
    MachineRoot root_{machine_.path().string()};
};

// No vac.ini, present=0, and no machine root at all once VEMO_PLATFORM_ROOT is unset each leave
// the device missing.
TEST_F(VirtualAudioDevice, MissingWithoutItsDescription) {
    EXPECT_EQ(vac::Open(), nullptr);
    machine_.Write("vac.ini", "[device]\npresent=0\n");
    EXPECT_EQ(vac::Open(), nullptr);
    unsetenv("VEMO_PLATFORM_ROOT");
    EXPECT_EQ(vac::Open(), nullptr);
}

TEST_F(VirtualAudioDevice, TakesBlocksOnlyAfterTheRightGuardAndRecordsThem) {
    // refuse_writes=3 refuses the third write of this open, counted from the first write call even
    // though that one fails for not being enabled.
    machine_.Write("vac.ini", "[device]\npresent=1\nrefuse_writes=3\n");
    auto device = vac::Open();
    ASSERT_NE(device, nullptr);
    bool ok = false;
    EXPECT_EQ(Query(*device, vac::kStatusCode, &ok), 1u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Query(*device, vac::kReadyCode, &ok), 1u);
    std::vector<uint8_t> block(1920, 0x11);
    DWORD error = 0;
    EXPECT_FALSE(Write(*device, block, &error));  // 1: not enabled yet
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A guard other than the default is refused and recorded as enable refused.
    uint8_t wrong[16] = {};
    EXPECT_FALSE(Enable(*device, wrong));
    EXPECT_TRUE(Enable(*device, vac::kDefaultGuard));
    EXPECT_TRUE(Write(*device, block, &error));  // 2
    block.assign(1920, 0x22);
    EXPECT_FALSE(Write(*device, block, &error));  // 3: refused by the machine
    EXPECT_TRUE(Write(*device, block, &error));   // 4
    EXPECT_FALSE(Write(*device, std::vector<uint8_t>(960), &error));  // 5: wrong size
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD returned = 0;
    // 0x222014 is none of the four codes, so it reaches the default branch and is recorded as
    // unknown.
    EXPECT_FALSE(device->Control(0x222014, nullptr, 0, nullptr, 0, &returned, &error));
    // Every call, accepted or refused, leaves one line in call order; the refused 960-byte write
    // shows that the line names the input size.
    EXPECT_EQ(Read("vac-calls.txt"),
              "open\nstatus ok\nready 1\nwrite 1920 refused\nenable refused\nenable ok\nwrite 1920 ok\n"
              "write 1920 refused\nwrite 1920 ok\nwrite 960 refused\nunknown 0x222014\n");
    const std::string audio = Read("vac-audio.bin");
    // Only writes 2 and 4 were accepted: 2 × 1920 = 3840 bytes, the 0x11 block then the 0x22
    // block.
    ASSERT_EQ(audio.size(), 3840u);
    EXPECT_EQ(audio.substr(0, 1920), std::string(1920, '\x11'));
    EXPECT_EQ(audio.substr(1920), std::string(1920, '\x22'));
}

TEST_F(VirtualAudioDevice, StatusReadinessAndGuardFromTheMachine) {
    // status=fail, ready=0, a custom guard and refuse_writes=all together exercise every setting
    // Open reads.
    machine_.Write("vac.ini",
                   "[device]\npresent=1\nstatus=fail\nready=0\nguard=000102030405060708090a0b0c0d0e0f\n"
                   "refuse_writes=all\n");
    auto device = vac::Open();
    ASSERT_NE(device, nullptr);
    bool ok = true;
    // The value is ignored: a failed status call writes nothing to the output.
    Query(*device, vac::kStatusCode, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Query(*device, vac::kReadyCode, &ok), 0u);
    // A guard in vac.ini replaces the default, so the default is now refused.
    EXPECT_FALSE(Enable(*device, vac::kDefaultGuard));
    const uint8_t guard[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_TRUE(Enable(*device, guard));
    DWORD error = 0;
    // refuse_writes=all refuses writes even on an enabled device.
    EXPECT_FALSE(Write(*device, std::vector<uint8_t>(1920), &error));
    DWORD value = 0, returned = 0;
    // A 2-byte output buffer is too small for the 4-byte answer.
    EXPECT_FALSE(device->Control(vac::kReadyCode, nullptr, 0, &value, 2, &returned, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(VirtualAudioDevice, EachBlockHasTheMomentItWasTakenAndAReaderTakesTheRecordsAway) {
    machine_.Write("vac.ini", "[device]\npresent=1\n");
    auto device = vac::Open();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Enable(*device, vac::kDefaultGuard));
    DWORD error = 0;
    // Both sides use steady_clock, so readings taken around the two writes must bracket the
    // recorded times.
    const auto before = std::chrono::steady_clock::now().time_since_epoch();
    ASSERT_TRUE(Write(*device, std::vector<uint8_t>(1920, 0x33), &error));
    ASSERT_TRUE(Write(*device, std::vector<uint8_t>(1920, 0x44), &error));
    const auto after = std::chrono::steady_clock::now().time_since_epoch();
    vac::Records taken = vac::TakeRecords();
    EXPECT_EQ(taken.calls, "open\nenable ok\nwrite 1920 ok\nwrite 1920 ok\n");
    EXPECT_EQ(taken.audio, std::string(1920, '\x33') + std::string(1920, '\x44'));
    std::istringstream times(taken.times);
    long long first = 0, second = 0;
    // times holds one nanosecond count per line, so two reads get the moments of the two blocks in
    // order.
    ASSERT_TRUE(times >> first >> second);
    EXPECT_GE(first, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
    EXPECT_LE(first, second);
    EXPECT_LE(second, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
    // After a take neither the record files nor their .taken copies remain.
    for (const char* name : {"vac-calls.txt", "vac-audio.bin", "vac-times.txt"}) {
        EXPECT_FALSE(std::filesystem::exists(machine_.path() / name)) << name;
        EXPECT_FALSE(std::filesystem::exists(machine_.path() / (std::string(name) + ".taken"))) << name;
    }
    // The device begins its records afresh; the next take has only what came since.
    ASSERT_TRUE(Write(*device, std::vector<uint8_t>(1920, 0x55), &error));
    // The device starts a new vac-audio.bin after the take, holding only the newest block.
    EXPECT_EQ(Read("vac-audio.bin"), std::string(1920, '\x55'));
    taken = vac::TakeRecords();
    // Read does not take, so this take still finds the 0x55 block; the take right after finds
    // nothing.
    EXPECT_EQ(taken.calls, "write 1920 ok\n");
    EXPECT_EQ(taken.audio, std::string(1920, '\x55'));
    EXPECT_EQ(vac::TakeRecords().audio, "");
}

TEST_F(VirtualAudioDevice, TakingTheRecordsWhileTheDeviceWritesLosesNothing) {
    machine_.Write("vac.ini", "[device]\npresent=1\n");
    auto device = vac::Open();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Enable(*device, vac::kDefaultGuard));
    // Clears the open and enable lines so only the writes are taken below.
    vac::TakeRecords();
    // Block i is filled with i mod 256, so order can be checked; blocks 0 and 256 are both zero
    // bytes.
    constexpr int kBlocks = 400;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            DWORD error = 0;
            EXPECT_TRUE(Write(*device, std::vector<uint8_t>(1920, static_cast<uint8_t>(i)), &error));
        }
        written = true;
    });
    std::string audio, times;
    // written is read before the take, so the loop's last take starts after every write has
    // returned and nothing is left behind.
    for (bool last = false; !last;) {
        last = written.load();
        const vac::Records taken = vac::TakeRecords();
        audio += taken.audio;
        times += taken.times;
    }
    writer.join();
    // Nothing is lost or duplicated across takes: 400 × 1920 = 768000 bytes, each block in write
    // order.
    ASSERT_EQ(audio.size(), 1920u * kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        ASSERT_EQ(audio.substr(1920u * static_cast<size_t>(i), 1920), std::string(1920, static_cast<char>(i))) << "block " << i;
    }
    // One time line per block, even though takes interleaved with writes.
    EXPECT_EQ(std::count(times.begin(), times.end(), '\n'), kBlocks);
}

// The Windows road to it: CreateFileW by its device name, DeviceIoControl on the handle.
TEST_F(VirtualAudioDevice, OpenedByNameAndDrivenThroughDeviceIoControl) {
    // Before vac.ini exists, opening the name fails with ERROR_FILE_NOT_FOUND.
    HANDLE missing = CreateFileW(L"\\\\.\\sVirtualAudioCable", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    machine_.Write("vac.ini", "[device]\npresent=1\n");
    // The name is matched without regard to case: the upper-case spelling opens the device.
    HANDLE device = CreateFileW(L"\\\\.\\SVIRTUALAUDIOCABLE", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    DWORD value = 0, returned = 0;
    EXPECT_TRUE(DeviceIoControl(device, vac::kReadyCode, nullptr, 0, &value, 4, &returned, nullptr));
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(returned, 4u);
    unsigned char block[1920] = {};
    // The device was never enabled, so the write fails and its error reaches GetLastError through
    // DeviceIoControl.
    EXPECT_FALSE(DeviceIoControl(device, vac::kWriteCode, block, 1920, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    DWORD read = 0;
    // Reading from the handle is not a device function and fails with ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(ReadFile(device, block, 4, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_TRUE(CloseHandle(device));
    // Once closed, the handle is rejected with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(DeviceIoControl(device, vac::kReadyCode, nullptr, 0, &value, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
