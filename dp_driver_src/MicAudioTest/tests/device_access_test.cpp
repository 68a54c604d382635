// Access to the virtual audio device on the simulated machine: the set-up handshake in its
// order, each way it fails, and the 1920-byte writes. The device's handle, once open, stays
// for the process (as in the bridge): each case starts without it (bridge_process.h).
#include <gtest/gtest.h>

#include <objbase.h>

#include <string>
#include <vector>

#include "bridge_machine.h"
#include "bridge_process.h"
#include "temp_dir.h"
#include "virtual_mic.h"

namespace {

namespace bm = bridge_machine;

// Each case gets its own simulated machine folder; SetUp lays it out first and only then clears
// the process, so that a device handle left open by an earlier case cannot make tryInitMicrophone
// return 1 without touching this case's device.
class DeviceAccess : public ::testing::Test {
protected:
    void SetUp() override {
        bm::SetUp(machine_.path());
        // Clear runs after bm::SetUp because releasing the player's objects happens on the case's
        // own machine.
        bridge_process::Clear();
    }
    void TearDown() override { bridge_process::Clear(); }
    // The device records each call it sees as one line, in order, so a whole-string compare checks
    // both which calls came and their order.
    std::string Calls() const { return bm::Read(machine_.path() / "vac-calls.txt"); }
    std::string EndpointCalls() const { return bm::Read(machine_.path() / "endpoint-calls.txt"); }
    // Vac writes a present device with the extra keys appended; for example, Vac("guard=ab\n")
    // gives "[device]\npresent=1\nguard=ab\n".
    void Vac(const std::string& extra) { bm::Write(machine_.path() / "vac.ini", "[device]\npresent=1\n" + extra); }
    void Endpoints(const std::string& text) { bm::Write(machine_.path() / "endpoints.txt", text); }

    TempDir machine_;
    MachineRoot root_{machine_.path().string()};
    // 1920 bytes is the only size a write accepts; the fill byte 0x5C lets the test find the block
    // unchanged in vac-audio.bin.
    std::vector<unsigned char> block_ = std::vector<unsigned char>(1920, 0x5C);
};

TEST_F(DeviceAccess, HandshakeInOrderThenBlocksReachTheDevice) {
    // With no handle open yet the write returns 0, and the calls file below shows no write line
    // from it.
    EXPECT_EQ(tryWriteToMicrophone(block_.data(), 1920), 0);  // before the set-up: nothing sent
    testing::internal::CaptureStdout();
    // Stdout is captured so the test can check the endpoint name and id that the set-up prints.
    ASSERT_EQ(tryInitMicrophone(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Microphone (USB Audio)\r\npwszID:{0.0.1.00000000}.{usb-mic}\r\n"), std::string::npos) << out;
    EXPECT_EQ(Calls(), "open\nstatus ok\nready 1\nenable ok\n");
    EXPECT_EQ(EndpointCalls(), std::string("capture-start ") + bm::kMicId + "\n");

    // Once open, a second set-up touches nothing.
    EXPECT_EQ(tryInitMicrophone(), 1);
    // The file is unchanged: an open handle makes the set-up return 1 at once, with no second
    // open.
    EXPECT_EQ(Calls(), "open\nstatus ok\nready 1\nenable ok\n");

    // This is the only accepted write, so it is the one "write 1920 ok" line in the record.
    EXPECT_NE(tryWriteToMicrophone(block_.data(), 1920), 0);
    // Wrong sizes and a null block never reach the device.
    EXPECT_EQ(tryWriteToMicrophone(block_.data(), 960), 0);
    EXPECT_EQ(tryWriteToMicrophone(block_.data(), 1921), 0);
    EXPECT_EQ(tryWriteToMicrophone(nullptr, 1920), 0);
    EXPECT_EQ(Calls(), "open\nstatus ok\nready 1\nenable ok\nwrite 1920 ok\n");
    EXPECT_EQ(bm::Read(machine_.path() / "vac-audio.bin"), std::string(1920, '\x5C'));
}

// The architecture comes from machine.ini; x86 counts as 32-bit and the set-up stops before
// opening, while ia64 counts as 64-bit.
TEST_F(DeviceAccess, OnA32BitWindowsNothingIsOpened) {
    bm::Write(machine_.path() / "machine.ini", "[system]\narchitecture=x86\n");
    EXPECT_EQ(IsNative64Bit(), 0);
    EXPECT_EQ(tryInitMicrophone(), 0);
    EXPECT_EQ(Calls(), "");
    bm::Write(machine_.path() / "machine.ini", "[system]\narchitecture=ia64\n");
    EXPECT_EQ(IsNative64Bit(), 1);
}

// Each way the set-up fails, and how far it got first.
TEST_F(DeviceAccess, EveryFailingStepReturns0) {
    // Each row is one failure, with what the device recorded before it; stream_started says
    // whether the capture stream was started on the endpoint.
    struct Case {
        const char* what;
        std::string vac;        // vac.ini, "" for no device
        std::string endpoints;  // endpoints.txt
        std::string calls;      // what the device saw
        bool stream_started;
    };
    const std::string ours = bm::EndpointLine("capture", "active", bm::kMicId, bm::kMicName);
    // Read in order, the rows show the handshake: open, then status, then the endpoint is found
    // and its stream started, then the ready check, then the guard.
    const std::vector<Case> cases = {
        {"device missing", "", ours, "", false},
        {"status fails", "[device]\npresent=1\nstatus=fail\n", ours, "open\nstatus failed\n", false},
        {"no endpoint", "[device]\npresent=1\n", bm::EndpointLine("capture", "active", "{x}", "Microphone"),
         "open\nstatus ok\n", false},
        {"not ready", "[device]\npresent=1\nready=0\n", ours, "open\nstatus ok\nready 0\n", true},
        {"guard refused", "[device]\npresent=1\nguard=00000000000000000000000000000000\n", ours,
         "open\nstatus ok\nready 1\nenable refused\n", true},
    };
    // COM is started once for all rows and ended at the bottom.
    CoInitialize(nullptr);  // as on the bridge's receive thread
    for (const Case& c : cases) {
        // The records are removed for each row so that it sees only its own calls.
        std::filesystem::remove(machine_.path() / "vac-calls.txt");
        std::filesystem::remove(machine_.path() / "endpoint-calls.txt");
        if (c.vac.empty()) {
            std::filesystem::remove(machine_.path() / "vac.ini");
        } else {
            bm::Write(machine_.path() / "vac.ini", c.vac);
        }
        Endpoints(c.endpoints);
        EXPECT_EQ(tryInitMicrophone(), 0) << c.what;
        EXPECT_EQ(Calls(), c.calls) << c.what;
        EXPECT_EQ(EndpointCalls().find("capture-start") != std::string::npos, c.stream_started) << c.what;
        // After a failed set-up no handle is kept, so a write still returns 0.
        EXPECT_EQ(tryWriteToMicrophone(block_.data(), 1920), 0) << c.what;
    }
    // The guard value the device expects, from the setting: the set-up goes through.
    Vac("guard=000102030405060708090a0b0c0d0e0f\n");
    // The guard takes 32 hex digits in either letter case; the short and non-hex strings return
    // false and leave this value in place, which is why the set-up then succeeds.
    ASSERT_TRUE(SetMicrophoneGuard("000102030405060708090A0B0C0D0E0F"));
    EXPECT_FALSE(SetMicrophoneGuard("00010203"));
    EXPECT_FALSE(SetMicrophoneGuard("000102030405060708090A0B0C0D0EXY"));
    EXPECT_EQ(tryInitMicrophone(), 1);
    CoUninitialize();
}

TEST_F(DeviceAccess, ADisabledMicrophoneIsShownBeforeItsStreamStarts) {
    Endpoints(bm::EndpointLine("capture", "disabled", bm::kMicId, bm::kMicName));
    ASSERT_EQ(tryInitMicrophone(), 1);
    // A disabled endpoint is made visible (1) before its capture stream starts.
    EXPECT_EQ(EndpointCalls(), std::string("visibility ") + bm::kMicId + " 1\ncapture-start " + bm::kMicId + "\n");
}

TEST_F(DeviceAccess, TheFirstOfTwoMatchingMicrophonesIsUsed) {
    // The unplugged endpoint comes first but is passed over, so the answer is the first active
    // match.
    Endpoints(bm::EndpointLine("capture", "unplugged", "{gone}", "Vemo Streaming Virtual Audio (gone)") +
              bm::EndpointLine("capture", "active", "{first}", "Mic (Vemo Streaming Virtual Audio)") +
              bm::EndpointLine("capture", "active", "{second}", "Mic 2 (Vemo Streaming Virtual Audio)"));
    CoInitialize(nullptr);
    // The caller owns the returned device and releases it; the id string is freed with
    // CoTaskMemFree, as COM requires.
    IMMDevice* found = FindVirtualMicEndpoint();
    ASSERT_NE(found, nullptr);
    LPWSTR id = nullptr;
    found->GetId(&id);
    EXPECT_STREQ(id, L"{first}");
    CoTaskMemFree(id);
    found->Release();
    EXPECT_EQ(IsVirtualMicName(L"vemo streaming virtual audio"), nullptr);  // letter case counts
    const wchar_t* name = L"Mic (Vemo Streaming Virtual Audio)";
    // The match points into the name where the virtual audio's name begins, here after the five
    // characters "Mic (".
    EXPECT_EQ(IsVirtualMicName(name), name + 5);
    CoUninitialize();
}

TEST_F(DeviceAccess, MakingAnEndpointVisibleNeedsThePolicyObject) {
    Endpoints(bm::EndpointLine("capture", "disabled", bm::kMicId, bm::kMicName));
    CoInitialize(nullptr);
    const std::wstring id = L"{0.0.1.00000000}.{vemo-mic}";
    // Without the policy object, ShowEndpoint returns 0 and records nothing.
    bm::Write(machine_.path() / "audio.ini", "[policy]\nvisibility_interface=none\n");
    EXPECT_EQ(ShowEndpoint(id.c_str()), 0);
    EXPECT_EQ(EndpointCalls(), "");
    // Whichever of the three ids the machine's object answers, the call is the same.
    bm::Write(machine_.path() / "audio.ini", "[policy]\nvisibility_interface={CA286FC3-91FD-42C3-8E9B-CAAFA66242E3}\n");
    EXPECT_EQ(ShowEndpoint(id.c_str()), 1);
    // An id that matches no endpoint returns 0 and adds no line, as the single visibility line
    // shows.
    EXPECT_EQ(ShowEndpoint(L"{unknown}"), 0);
    EXPECT_EQ(EndpointCalls(), std::string("visibility ") + bm::kMicId + " 1\n");
    EXPECT_EQ(ReservedOption(7), 1);
    CoUninitialize();
}

}  // namespace
