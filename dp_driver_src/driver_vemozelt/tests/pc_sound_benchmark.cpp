// The capture-to-send path: one capture packet taken from the (simulated) audio engine, cut
// into 5 ms chunks, built into RTP packets and sent over UDP to a learned destination.
// Reports the time per chunk and the heap allocations per chunk (the path should make none).
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include "pc_sound.h"
#include "plugin_settings.h"
#include "private_network.h"
#include "sim_headset/network_headset.h"
#include "vemo/pc_sound_machine.h"

namespace {
// Every operator new below adds to this counter, whichever thread calls it. A difference taken
// around one call therefore also counts anything another thread allocates in that time.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Every heap allocation of the program is counted. The replacements pair malloc with free,
// which GCC cannot see through once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request asks malloc for one byte, so a valid empty allocation is not mistaken
    // for failure and turned into bad_alloc.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Array allocations go through the counting scalar operator, so they are counted too.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms ignore the size and free like the plain ones, matching the malloc in operator
// new.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace audio = vemo::audio;
// This one port is the capture port the listener is configured with, the port the sender is built
// with, and the port the sink binds on 127.0.0.2.
constexpr uint16_t kAudioPort = 29811;

// A loopback capture client on the simulated device, initialised for 16-bit PCM as the
// driver initialises it, on the manual clock.
class Capture {
public:
    // The render endpoint's period of 100000 hundred-nanosecond units is 10 ms, the step each
    // iteration advances the manual clock by. The mix format is then rewritten to 16-bit PCM: for
    // stereo, nBlockAlign is 4 and nAvgBytesPerSec is 4 * 48000 = 192000. The requested buffer of
    // 10000000 units is one second.
    Capture(uint32_t rate, uint16_t channels) {
        audio::UseManualClock();
        audio::SetRenderEndpoint({audio::MixFormat::ExtensibleFloat, rate, channels, 100000});
        audio::SetSoundSource(audio::MakeRamp());
        IMMDeviceEnumerator* enumerator = nullptr;
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                         __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
        enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device_);
        enumerator->Release();
        device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                          reinterpret_cast<void**>(&client_));
        WAVEFORMATEX* format = nullptr;
        client_->GetMixFormat(&format);
        auto* ex = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format);
        ex->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        ex->Samples.wValidBitsPerSample = 16;
        format->wBitsPerSample = 16;
        format->nBlockAlign = static_cast<WORD>(channels * 2);
        format->nAvgBytesPerSec = format->nBlockAlign * rate;
        block_align_ = format->nBlockAlign;
        client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0,
                            format, nullptr);
        CoTaskMemFree(format);
        client_->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture_));
        client_->Start();
    }
    // Releases the three interfaces in the reverse of the order they were obtained, then returns
    // the simulation to the real clock.
    ~Capture() {
        capture_->Release();
        client_->Release();
        device_->Release();
        audio::UseRealClock();
    }
    IAudioCaptureClient* client() const { return capture_; }
    int block_align() const { return block_align_; }

private:
    IMMDevice* device_ = nullptr;
    IAudioClient* client_ = nullptr;
    IAudioCaptureClient* capture_ = nullptr;
    int block_align_ = 0;
};

// The headset's address, learned by the real listener from a real heartbeat; a socket there
// that takes the packets and never reads them (the kernel drops what does not fit).
class Destination {
public:
    Destination() {
        g_settings.VemoAudioModel = 1;
        g_settings.AudioCapturePort = kAudioPort;
        HeartbeatListener::Get()->Start();
        sim_headset::NetworkOptions options;
        options.address = "127.0.0.2";
        options.audio_port = kAudioPort;
        headset_ = std::make_unique<sim_headset::NetworkHeadset>(options);
        sink_ = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        setsockopt(sink_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kAudioPort);
        inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        bind(sink_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        // Sends a heartbeat every 5 ms for at most 30 s. If none is learned in that time, the
        // constructor still returns, and ready() makes each benchmark skip with an error.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!DstipLearned() && std::chrono::steady_clock::now() < give_up) {
            headset_->SendHeartbeat();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Destination() {
        close(sink_);
        // Stops the listener that the constructor started.
        StopPcSound();  // the listener
    }
    bool ready() const { return DstipLearned(); }

private:
    std::unique_ptr<sim_headset::NetworkHeadset> headset_;
    int sink_ = -1;
};

// Points at main's Destination only while the benchmarks run; the benchmarks dereference it
// without a check.
Destination* g_destination = nullptr;

void CaptureToSend(benchmark::State& state, uint32_t rate, uint16_t channels) {
    if (!g_destination->ready()) {
        state.SkipWithError("no heartbeat reached the listener");
        return;
    }
    Capture capture(rate, channels);
    RtpAudioSender sender(kAudioPort);
    sender.Open();
    AudioRing& ring = AudioRing::Get();
    ring.Reset();
    ring.sender = &sender;
    // Payload bytes per RTP chunk: 896 at 44100 Hz, 960 otherwise.
    const int chunk = rate == 44100 ? 896 : 960;
    // Bytes in one 10 ms capture packet, rate / 100 frames times the block align. At 48000 Hz
    // stereo this is 480 * 4 = 1920, two 960-byte chunks. At 44100 Hz it is 441 * 4 = 1764, just
    // under two 896-byte chunks.
    const uint64_t packet_bytes = rate / 100 * static_cast<uint64_t>(capture.block_align());

    uint64_t bytes = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        // The clock moves before the call, so each call finds exactly one packet ready.
        audio::AdvanceClock(std::chrono::milliseconds(10));  // one device period: one packet
        // Only allocations made during SendCapturedAudio are added; the loop's own bookkeeping
        // stays outside the window.
        const uint64_t before = g_allocations.load(std::memory_order_relaxed);
        SendCapturedAudio(capture.client(), static_cast<int>(rate), capture.block_align());
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        bytes += packet_bytes;
    }
    // Integer division drops the partial chunk still held at the end. At 44100 Hz, 10 iterations
    // give 17640 / 896 = 19 chunks.
    const uint64_t chunks = bytes / static_cast<uint64_t>(chunk);
    state.SetItemsProcessed(static_cast<int64_t>(chunks));
    state.counters["allocs_per_chunk"] =
        chunks ? static_cast<double>(allocations) / static_cast<double>(chunks) : 0.0;
    // kIsRate divides the chunk count by the elapsed time, and kInvert turns that into time per
    // chunk.
    state.counters["ns_per_chunk"] = benchmark::Counter(
        static_cast<double>(chunks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // ring.sender holds the address of this function's local sender. The ring is reset before that
    // sender closes and goes out of scope.
    ring.Reset();
    sender.Close();
}

void BM_CaptureToSend48000Stereo(benchmark::State& state) { CaptureToSend(state, 48000, 2); }
void BM_CaptureToSend44100Stereo(benchmark::State& state) { CaptureToSend(state, 44100, 2); }
BENCHMARK(BM_CaptureToSend48000Stereo);
BENCHMARK(BM_CaptureToSend44100Stereo);

// One packet built and sent, without the capture.
void BM_RtpSend(benchmark::State& state) {
    if (!g_destination->ready()) {
        state.SkipWithError("no heartbeat reached the listener");
        return;
    }
    RtpAudioSender sender(kAudioPort);
    sender.Open();
    // 960 zero bytes, the chunk size at 48000 Hz.
    char chunk[960] = {};
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = g_allocations.load(std::memory_order_relaxed);
        sender.Send(chunk, sizeof(chunk), 48000);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    // One packet is sent per iteration, so items equal iterations.
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_chunk"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    sender.Close();
}
BENCHMARK(BM_RtpSend);

}  // namespace

int main(int argc, char** argv) {
    // COM is initialised before any Capture calls CoCreateInstance. The Destination is built only
    // after the arguments are checked, so a bad argument returns before the listener starts. Its
    // inner scope stops the listener before benchmark::Shutdown and CoUninitialize.
    EnterPrivateNetwork();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        Destination destination;
        g_destination = &destination;
        benchmark::RunSpecifiedBenchmarks();
        g_destination = nullptr;
    }
    benchmark::Shutdown();
    CoUninitialize();
    return 0;
}
