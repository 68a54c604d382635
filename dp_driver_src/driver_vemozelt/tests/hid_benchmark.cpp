// What one headset report costs the HID reader: decode, dispatch and the host's pose update
// for each kind, and the ten dump lines written per report.
#include <benchmark/benchmark.h>

#include <cstring>

#include "controller_driver.h"
#include "driver_context.h"
#include "hid_link.h"
#include "hmd_device_driver.h"
#include "tracking.h"
#include "vrhost/host.h"

namespace {

vrhost::Host& BenchHost() {
    static vrhost::Host* host = [] {
        vrhost::HostOptions options;
        options.auto_activate = false;
        options.max_history = 1000;  // keep the host's records small over millions of calls
        auto* h = new vrhost::Host(options);
        driver_context::Reset(h->DriverContext());
        driver_context::SetLogSink(h->DriverLog());
        // The devices as SteamVR leaves them after activation, without their property and
        // component set-up.
        g_hmd.object_id_ = 0;
        g_hmd.activated_ = true;
        for (ControllerDriver* c : {&g_left_controller, &g_right_controller}) {
            c->object_id_ = 0xFFFFFFFFu;  // no input updates: only the pose path
            c->activated_ = true;
        }
        h->ServerDriverHost()->TrackedDeviceAdded("bench hmd", vr::TrackedDeviceClass_HMD, &g_hmd);
        return h;
    }();
    return *host;
}

void Fill(uint8_t* r, int kind) {
    std::memset(r, 0, 64);
    r[2] = static_cast<uint8_t>(kind << 5 | 2);
    const float one = 1.0f, half = 0.5f;
    std::memcpy(r + 15, &one, 4);
    std::memcpy(r + 23, &half, 4);
    r[31] = 0xFF;
    r[32] = 0x38;
    r[53] = 200;
    r[63] = 56;
}

void BM_DispatchReport(benchmark::State& state) {
    BenchHost();
    uint8_t report[64];
    Fill(report, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        DispatchHidReport(report);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchReport)->Arg(0)->Arg(1)->Arg(2)->ArgName("kind");

void BM_DecodeOnly(benchmark::State& state) {
    uint8_t report[64];
    Fill(report, 1);
    for (auto _ : state) {
        vr::DriverPose_t pose = ResetPose();
        DecodeTrackingReport(report, pose);
        benchmark::DoNotOptimize(pose);
    }
}
BENCHMARK(BM_DecodeOnly);

void BM_DumpReport(benchmark::State& state) {
    BenchHost();
    uint8_t report[64];
    Fill(report, 0);
    for (auto _ : state) DumpHidReport(report);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DumpReport);

}  // namespace

BENCHMARK_MAIN();
