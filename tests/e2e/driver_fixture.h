// One simulated machine with the real driver library loaded by the SteamVR-like host and
// the simulated headset on its USB road.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "processes.h"
#include "sim_headset/usb_headset.h"
#include "temp_dir.h"
#include "vrhost/host.h"
#include "vrhost/names.h"

namespace e2e {

using namespace std::chrono_literals;

class DriverTest : public ::testing::Test {
protected:
    void StartDriver(bool auto_activate = true, const std::string& library = DRIVER_LIBRARY_PATH) {
        vrhost::HostOptions options;
        options.auto_activate = auto_activate;
        options.max_history = 200000;
        host_ = std::make_unique<vrhost::Host>(options);
        ASSERT_TRUE(host_->Load(library)) << host_->LastError();
        ASSERT_NE(host_->CreateProvider(), nullptr);
        ASSERT_EQ(host_->Init(), vr::VRInitError_None);
    }
    void TearDown() override {
        headset_.StopStreaming();
        host_.reset();
        EndBridges(machine_.path().string());
    }
    // Sends a report and waits until the driver has dispatched it: reports are taken in
    // order, so once a kind-7 marker sent after it is logged, the report's work is done.
    void SendAndWait(const sim_headset::HidReport& report) {
        const uint64_t before = Count("k 7!");
        ASSERT_EQ(headset_.Send(report), 1u);
        ASSERT_EQ(headset_.Send(sim_headset::EncodeOtherReport(7)), 1u);
        ASSERT_TRUE(host_->WaitFor([&] { return Count("k 7!") > before; }, 20s));
    }
    uint64_t Count(const std::string& line) const {
        uint64_t n = 0;
        for (const std::string& l : host_->LogLines()) n += l == line;
        return n;
    }
    bool HasLine(const std::string& line) const { return Count(line) > 0; }
    // The log lines written by the thread that wrote `line` (the first time), in order:
    // other driver threads (the event thread's settings fix) write between its lines.
    std::vector<std::string> LinesOfThreadThatWrote(const std::string& line) const {
        const auto calls = host_->Calls("IVRDriverLog", "Log");
        const std::string quoted = vrhost::Quote(line);
        uint32_t thread = 0;
        for (const auto& c : calls) {
            if (c.args == quoted) {
                thread = c.thread;
                break;
            }
        }
        std::vector<std::string> lines;
        for (const auto& c : calls) {
            if (thread != 0 && c.thread == thread) lines.push_back(c.args);
        }
        return lines;
    }
    // Plugs the headset in and waits until the driver has opened it.
    void ConnectHeadset() {
        ASSERT_TRUE(headset_.Plug());
        ASSERT_TRUE(host_->WaitForLog("hidobj OpenHidDevice ok\n", 20s));
        ASSERT_TRUE(headset_.WaitForConnections(1, 20s));
    }
    std::optional<vrhost::DeviceRecord> WaitForActive(const std::string& serial) {
        std::optional<vrhost::DeviceRecord> device;
        host_->WaitFor([&] {
            device = host_->DeviceBySerial(serial);
            return device && device->state == vrhost::DeviceState::Active;
        }, 20s);
        return device;
    }
    static sim_headset::PoseFields Pose(uint8_t status = 2) {
        sim_headset::PoseFields f;
        f.status = status;
        return f;
    }

    TempDir machine_;
    MachineRoot root_{machine_.path().string()};
    sim_headset::UsbHeadset headset_;
    std::unique_ptr<vrhost::Host> host_;
};

}  // namespace e2e
