// The cost of SteamVR's distortion mesh: one ComputeDistortion per point and eye.
#include <benchmark/benchmark.h>

#include "hmd_device_driver.h"
#include "lens_model.h"

namespace {

void BM_ComputeDistortion(benchmark::State& state) {
    HmdDeviceDriver hmd;
    hmd.StoreLensOffsetsForIpd(0.0634f, 0.01f, -0.02f, 0.03f, 0.04f);
    float u = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hmd.ComputeDistortion(vr::Eye_Left, u, 1.0f - u));
        // u climbs by 0.001 from 0 to just past 1, then starts again at 0; with v as 1 - u, the
        // points sweep one diagonal of the eye's texture, about a thousand per round.
        u = u < 1.0f ? u + 0.001f : 0.0f;
    }
}
BENCHMARK(BM_ComputeDistortion);

void BM_DistortionPolynomial(benchmark::State& state) {
    float r2 = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DistortionPolynomial(r2));
        // r2 steps by 0.0001 through 0 to 2 and wraps, so the polynomial is timed over about
        // twenty thousand radii squared rather than one cached value.
        r2 = r2 < 2.0f ? r2 + 0.0001f : 0.0f;
    }
}
BENCHMARK(BM_DistortionPolynomial);

}  // namespace

BENCHMARK_MAIN();
