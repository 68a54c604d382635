// The Core Audio layer as a loopback client meets it, on the simulated machine's PC sound.
#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "vemo/pc_sound_machine.h"

namespace {

using namespace std::chrono_literals;
namespace audio = vemo::audio;

// REFERENCE_TIME counts 100-nanosecond units, so ten million of them is one second. OpenCapture
// asks for this as the buffer duration, and the Pacing cases expect exactly one second of frames
// from it.
constexpr REFERENCE_TIME kOneSecond = 10000000;

// Releases the interface if one is held and always nulls the pointer. TearDown can therefore call
// it on members a test never set or has already released itself.
template <typename T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Every case starts from an empty machine on a thread with COM.
class CoreAudio : public ::testing::Test {
protected:
    // Returns the audio layer to machine files, the real clock and zeroed stats, and clears the
    // root variable, so nothing from an earlier case leaks into this one.
    void SetUp() override {
        unsetenv("VEMO_PLATFORM_ROOT");
        audio::UseMachineFiles();
        audio::UseRealClock();
        audio::ResetStats();
        // S_OK rather than S_FALSE shows the thread had no COM yet, so the single CoUninitialize
        // in TearDown balances this call.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    // Releases in reverse order of acquisition: capture service, client, then device. The mix
    // format is task memory from GetMixFormat, so it is freed with CoTaskMemFree before COM goes
    // down.
    void TearDown() override {
        SafeRelease(capture_);
        SafeRelease(client_);
        SafeRelease(device_);
        if (mix_) CoTaskMemFree(mix_);
        CoUninitialize();
        // Puts back machine files and the real clock in case a test switched to a manual clock or
        // an in-process endpoint.
        audio::UseMachineFiles();
        audio::UseRealClock();
        unsetenv("VEMO_PLATFORM_ROOT");
    }

    // Walks the chain a client walks: enumerator, default render endpoint for the console role,
    // IAudioClient, then mix format. It stops at the first failing HRESULT and leaves whatever
    // members were filled for TearDown to release.
    HRESULT OpenDefaultDevice() {
        IMMDeviceEnumerator* enumerator = nullptr;
        HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator),
                                      reinterpret_cast<void**>(&enumerator));
        if (FAILED(hr)) return hr;
        hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device_);
        // Released whether or not the lookup worked, since only the device is kept.
        enumerator->Release();
        if (FAILED(hr)) return hr;
        hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                               reinterpret_cast<void**>(&client_));
        if (FAILED(hr)) return hr;
        // mix_ must be filled before AsPcm16 or OpenCapture is used, because both read it.
        return client_->GetMixFormat(&mix_);
    }

    // Initialises a loopback client with the format and takes its capture service.
    HRESULT OpenCapture(const WAVEFORMATEX* format, DWORD flags = AUDCLNT_STREAMFLAGS_LOOPBACK) {
        // Uses shared mode, a one-second buffer and zero periodicity. Loopback is only the default
        // flag, so a case can pass other flags.
        HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kOneSecond, 0, format,
                                         nullptr);
        if (FAILED(hr)) return hr;
        hr = client_->GetService(__uuidof(IAudioCaptureClient),
                                 reinterpret_cast<void**>(&capture_));
        if (FAILED(hr)) return hr;
        // Start comes last, so the capture service exists before any packet can be produced. A
        // second Start fails with AUDCLNT_E_NOT_STOPPED.
        return client_->Start();
    }

    // The mix format turned into 16-bit PCM, as the driver asks for it.
    std::vector<unsigned char> AsPcm16() const {
        // Copies the whole mix format, including the cbSize extra bytes. An extensible format
        // therefore keeps its channel mask, and only the sample type changes.
        std::vector<unsigned char> bytes(sizeof(WAVEFORMATEX) + mix_->cbSize);
        std::memcpy(bytes.data(), mix_, bytes.size());
        auto* format = reinterpret_cast<WAVEFORMATEX*>(bytes.data());
        // An extensible format carries PCM in SubFormat and the valid bits, while a plain one
        // carries it in wFormatTag.
        if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
            auto* ex = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format);
            ex->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            ex->Samples.wValidBitsPerSample = 16;
        } else {
            format->wFormatTag = WAVE_FORMAT_PCM;
        }
        format->wBitsPerSample = 16;
        // Block align and byte rate are rederived. For example, stereo at 48000 Hz gives 4-byte
        // blocks and 192000 bytes per second.
        format->nBlockAlign = static_cast<WORD>(format->nChannels * 2);
        format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
        // The caller passes data() of this vector as the format, so the vector must outlive the
        // Initialize call.
        return bytes;
    }

    // Takes one packet; empty when none is ready.
    std::vector<unsigned char> TakePacket(DWORD* flags = nullptr, UINT32* frames_out = nullptr) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD f = 0;
        // Position and QPC outputs are null because no case reads them.
        const HRESULT hr = capture_->GetBuffer(&data, &frames, &f, nullptr, nullptr);
        EXPECT_TRUE(SUCCEEDED(hr));
        // Flags and frame count are reported even when no packet is ready, so a case can check
        // that frames was set to 0.
        if (flags) *flags = f;
        if (frames_out) *frames_out = frames;
        // On an empty buffer it returns before ReleaseBuffer, leaving nothing consumed.
        if (hr == AUDCLNT_S_BUFFER_EMPTY || frames == 0) return {};
        // The size uses the block align of the client's format, not of mix_. For example, 480
        // frames of stereo float is 480 * 8 = 3840 bytes.
        std::vector<unsigned char> bytes(data, data + frames * BlockAlign());
        // Releasing all the frames consumes the packet, so the next call sees the following one.
        EXPECT_EQ(capture_->ReleaseBuffer(frames), S_OK);
        return bytes;
    }

    // Zero means no packet is ready, and the draining loops use that as their stop condition.
    UINT32 NextPacketSize() {
        UINT32 frames = 0;
        EXPECT_EQ(capture_->GetNextPacketSize(&frames), S_OK);
        return frames;
    }

    // This is the block align recorded for the format the client asked for, which differs from
    // mix_ when a float mix is asked for as 16-bit PCM.
    size_t BlockAlign() const { return audio::Stats().client_block_align; }

    // These members are owned by the fixture and released in TearDown. A case that replaces
    // client_ releases the old one first.
    IMMDevice* device_ = nullptr;
    IAudioClient* client_ = nullptr;
    IAudioCaptureClient* capture_ = nullptr;
    WAVEFORMATEX* mix_ = nullptr;
};

TEST_F(CoreAudio, WithoutAnEndpointTheDefaultDeviceIsNotFound) {
    IMMDeviceEnumerator* enumerator = nullptr;
    ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               __uuidof(IMMDeviceEnumerator),
                               reinterpret_cast<void**>(&enumerator)),
              S_OK);
    auto expect_none = [&](EDataFlow flow) {
        // A non-null sentinel, so the check below proves a failed lookup writes null.
        IMMDevice* device = reinterpret_cast<IMMDevice*>(1);
        EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(flow, eConsole, &device), E_NOTFOUND);
        EXPECT_EQ(device, nullptr);
    };
    expect_none(eRender);  // no machine at all

    TempDir machine;
    // From here on, the enumerator reads its settings from the temporary folder.
    MachineRoot root(machine.path().string());
    expect_none(eRender);  // a machine without audio.ini
    machine.Write("audio.ini", "[render]\nformat=float\nrate=5\n");
    expect_none(eRender);  // an impossible device
    // A format alone is enough for a render endpoint to exist.
    machine.Write("audio.ini", "[render]\nformat=float\n");
    IMMDevice* device = nullptr;
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device), S_OK);
    SafeRelease(device);
    expect_none(eCapture);  // there is no recording device

    audio::RemoveRenderEndpoint();  // in-process: gone, whatever the file says
    expect_none(eRender);
    enumerator->Release();
}

TEST_F(CoreAudio, ComStartsPerThreadAndKnowsOnlyTheEnumerator) {
    // SetUp already started an apartment, so a repeat gives S_FALSE and the multithreaded model is
    // refused. The CoUninitialize below balances only the S_FALSE call.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();

    // A sentinel again, so the next check proves the failure clears the out pointer.
    void* object = reinterpret_cast<void*>(1);
    const GUID other = {0x12345678, 0x1, 0x2, {0, 1, 2, 3, 4, 5, 6, 7}};
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, __uuidof(IUnknown), &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // The enumerator class exists but does not hand out IAudioClient directly.
    EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               __uuidof(IAudioClient), &object),
              E_NOINTERFACE);

    HRESULT on_other_thread = S_OK;
    // A new thread has not called CoInitializeEx, so creation fails there even though this thread
    // has COM.
    std::thread([&] {
        void* o = nullptr;
        on_other_thread = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                           __uuidof(IMMDeviceEnumerator), &o);
    }).join();
    EXPECT_EQ(on_other_thread, CO_E_NOTINITIALIZED);
}

// One row per mix format: how the endpoint is configured, and the WAVEFORMATEX fields expected
// back. A null sub_format skips the extensible checks.
struct MixCase {
    audio::MixFormat format;
    uint16_t channels;
    WORD tag;
    WORD bits;
    WORD cb_size;
    const GUID* sub_format;  // extensible only
    DWORD channel_mask;
};

class MixFormats : public CoreAudio, public ::testing::WithParamInterface<MixCase> {};

TEST_P(MixFormats, AreReportedAsWindowsDescribesThem) {
    const MixCase c = GetParam();
    // The endpoint is set in-process: format, 44100 Hz, the row's channel count, and a period of
    // 100000 units, which is 10 ms.
    audio::SetRenderEndpoint({c.format, 44100, c.channels, 100000});
    ASSERT_EQ(OpenDefaultDevice(), S_OK);
    EXPECT_EQ(mix_->wFormatTag, c.tag);
    EXPECT_EQ(mix_->nChannels, c.channels);
    EXPECT_EQ(mix_->nSamplesPerSec, 44100u);
    EXPECT_EQ(mix_->wBitsPerSample, c.bits);
    // For example, six channels of 16 bits give 12-byte blocks.
    EXPECT_EQ(mix_->nBlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(mix_->nAvgBytesPerSec, 44100u * mix_->nBlockAlign);
    // 22 is the size of the extensible tail after WAVEFORMATEX.
    EXPECT_EQ(mix_->cbSize, c.cb_size);
    if (c.sub_format) {
        const auto* ex = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix_);
        EXPECT_TRUE(IsEqualGUID(ex->SubFormat, *c.sub_format));
        EXPECT_EQ(ex->Samples.wValidBitsPerSample, c.bits);
        EXPECT_EQ(ex->dwChannelMask, c.channel_mask);
    }
    REFERENCE_TIME period = 0;
    REFERENCE_TIME minimum = 0;
    // The default period must equal the configured one, while the minimum only has to be no
    // greater.
    EXPECT_EQ(client_->GetDevicePeriod(&period, &minimum), S_OK);
    EXPECT_EQ(period, 100000);
    EXPECT_LE(minimum, period);
}

// The six-channel row expects mask 0x3F, which sets the first six speaker bits.
INSTANTIATE_TEST_SUITE_P(
    CoreAudio, MixFormats,
    ::testing::Values(
        MixCase{audio::MixFormat::Float, 2, WAVE_FORMAT_IEEE_FLOAT, 32, 0, nullptr, 0},
        MixCase{audio::MixFormat::ExtensibleFloat, 2, WAVE_FORMAT_EXTENSIBLE, 32, 22,
                &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT},
        MixCase{audio::MixFormat::ExtensibleFloat, 1, WAVE_FORMAT_EXTENSIBLE, 32, 22,
                &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, SPEAKER_FRONT_CENTER},
        MixCase{audio::MixFormat::Pcm16, 2, WAVE_FORMAT_PCM, 16, 0, nullptr, 0},
        MixCase{audio::MixFormat::ExtensiblePcm16, 6, WAVE_FORMAT_EXTENSIBLE, 16, 22,
                &KSDATAFORMAT_SUBTYPE_PCM, 0x3F},
        MixCase{audio::MixFormat::ExtensiblePcm24, 2, WAVE_FORMAT_EXTENSIBLE, 24, 22,
                &KSDATAFORMAT_SUBTYPE_PCM, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT}));

// A source of fixed sample values, repeated.
class Values final : public audio::SoundSource {
public:
    // Sample i of a buffer takes values_[i % size], so with stereo the list alternates left and
    // right and restarts every size samples. The list must not be empty.
    explicit Values(std::vector<float> values) : values_(std::move(values)) {}
    audio::Stretch Render(uint64_t, uint32_t frames, uint16_t channels, uint32_t,
                          float* samples) override {
        for (size_t i = 0; i < static_cast<size_t>(frames) * channels; ++i) {
            samples[i] = values_[i % values_.size()];
        }
        return audio::Stretch::Sound;
    }

private:
    std::vector<float> values_;
};

// Reads the i-th little-endian 16-bit sample, with byte 2i low and 2i+1 high. For example, the
// bytes 0x00 and 0x40 give 16384.
int16_t Pcm16At(const std::vector<unsigned char>& bytes, size_t i) {
    return static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

struct ConversionCase {
    const char* name;
    audio::MixFormat mix;
    uint16_t channels;
    bool ask_pcm16;  // the client asks for 16-bit PCM instead of the mix format
};

class Conversion : public CoreAudio, public ::testing::WithParamInterface<ConversionCase> {};

// The engine delivers the client's format: the ramp arrives exactly, as float or as PCM.
TEST_P(Conversion, DeliversTheRampInTheClientsFormat) {
    const ConversionCase c = GetParam();
    // The manual clock makes packet boundaries depend only on AdvanceClock, so each 10 ms step
    // yields exactly one packet.
    audio::UseManualClock();
    audio::SetRenderEndpoint({c.mix, 48000, c.channels, 100000});
    audio::SetSoundSource(audio::MakeRamp());
    ASSERT_EQ(OpenDefaultDevice(), S_OK);
    // pcm must stay alive across OpenCapture, because its data pointer is the format.
    const std::vector<unsigned char> pcm = AsPcm16();
    ASSERT_EQ(OpenCapture(c.ask_pcm16 ? reinterpret_cast<const WAVEFORMATEX*>(pcm.data()) : mix_),
              S_OK);
    // PCM is expected when it was asked for or when the mix is already 16-bit PCM. A float mix
    // taken as-is stays float.
    const bool as_pcm = c.ask_pcm16 || c.mix == audio::MixFormat::Pcm16 ||
                        c.mix == audio::MixFormat::ExtensiblePcm16;
    EXPECT_EQ(audio::Stats().client_samples,
              as_pcm ? audio::ClientSamples::Pcm16 : audio::ClientSamples::Float32);

    uint64_t n = 0;
    // n counts samples across packets, so the ramp must continue unbroken from one packet into the
    // next.
    for (int packet = 0; packet < 3; ++packet) {
        audio::AdvanceClock(10ms);
        const std::vector<unsigned char> bytes = TakePacket();
        // 10 ms at 48000 Hz is 480 frames. Stereo makes that 960 samples: 1920 bytes as PCM or
        // 3840 as float.
        const size_t samples = 480u * c.channels;
        ASSERT_EQ(bytes.size(), samples * (as_pcm ? 2 : 4));
        for (size_t i = 0; i < samples; ++i, ++n) {
            if (as_pcm) {
                ASSERT_EQ(Pcm16At(bytes, i), audio::RampSample(n)) << i;
            } else {
                float value = 0;
                std::memcpy(&value, &bytes[4 * i], 4);
                // Float equals the ramp's 16-bit value divided by 32768, compared exactly, so
                // neither path may round differently.
                ASSERT_EQ(value, audio::RampSample(n) / 32768.0f) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    CoreAudio, Conversion,
    ::testing::Values(ConversionCase{"FloatAsPcm", audio::MixFormat::Float, 2, true},
                      ConversionCase{"ExtensibleFloatAsPcm", audio::MixFormat::ExtensibleFloat, 2,
                                     true},
                      ConversionCase{"MonoAsPcm", audio::MixFormat::ExtensibleFloat, 1, true},
                      ConversionCase{"FloatAsFloat", audio::MixFormat::ExtensibleFloat, 2, false},
                      ConversionCase{"Pcm16AsItIs", audio::MixFormat::Pcm16, 2, false},
                      ConversionCase{"ExtensiblePcm16AsItIs", audio::MixFormat::ExtensiblePcm16,
                                     6, false}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST_F(CoreAudio, PcmConversionSaturatesAndRounds) {
    audio::UseManualClock();
    audio::SetRenderEndpoint({audio::MixFormat::Float, 48000, 2, 100000});
    // Ten values repeat through the stereo packet: beyond full scale, full scale, half scale, two
    // fractions of one PCM step, then NaN and zero.
    audio::SetSoundSource(std::make_shared<Values>(std::vector<float>{
        1.5f, -1.5f, 1.0f, -1.0f, 0.5f, -0.5f, 0.25f / 32768.0f, 0.75f / 32768.0f,
        std::numeric_limits<float>::quiet_NaN(), 0.0f}));
    ASSERT_EQ(OpenDefaultDevice(), S_OK);
    const std::vector<unsigned char> pcm = AsPcm16();
    ASSERT_EQ(OpenCapture(reinterpret_cast<const WAVEFORMATEX*>(pcm.data())), S_OK);
    audio::AdvanceClock(10ms);
    const std::vector<unsigned char> bytes = TakePacket();
    // 480 stereo frames of 2-byte samples.
    ASSERT_EQ(bytes.size(), 480u * 4);
    // 1.5 and 1.0 clamp to 32767, and -1.5 and -1.0 to -32768. 0.5 becomes 16384. A quarter step
    // rounds to 0 and three quarters rounds to 1. NaN gives -32768.
    const int16_t expected[] = {32767, -32768, 32767, -32768, 16384, -16384, 0, 1, -32768, 0};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(Pcm16At(bytes, i), expected[i]) << i;
}

// packet_frames is rate times period over ten million. For example, 48000 * 30000 / 10^7 = 144,
// and 44100 * 10000 / 10^7 = 44.1, which the row gives as 44.
struct PacingCase {
    uint32_t rate;
    REFERENCE_TIME period;
    UINT32 packet_frames;
};

class Pacing : public CoreAudio, public ::testing::WithParamInterface<PacingCase> {};

// On the manual clock: a packet is ready once its last frame has been played, not before.
TEST_P(Pacing, APacketIsReadyOncePlayed) {
    const PacingCase c = GetParam();
    audio::UseManualClock();
    audio::SetRenderEndpoint({audio::MixFormat::ExtensibleFloat, c.rate, 2, c.period});
    audio::SetSoundSource(audio::MakeRamp());
    ASSERT_EQ(OpenDefaultDevice(), S_OK);
    ASSERT_EQ(OpenCapture(mix_), S_OK);
    UINT32 buffer_frames = 0;
    EXPECT_EQ(client_->GetBufferSize(&buffer_frames), S_OK);
    EXPECT_EQ(buffer_frames, c.rate);  // one second

    // Packet duration in nanoseconds, rounded down. For example, 441 frames at 44100 Hz is exactly
    // 10 ms, and 44 frames gives 997732 ns.
    const auto packet_time = std::chrono::nanoseconds(
        static_cast<int64_t>(c.packet_frames) * 1000000000 / c.rate);
    EXPECT_EQ(NextPacketSize(), 0u);
    // One microsecond short of the first boundary shows no packet. The next 2 us crosses it by 1
    // us.
    audio::AdvanceClock(packet_time - 1us);
    EXPECT_EQ(NextPacketSize(), 0u);
    audio::AdvanceClock(2us);
    EXPECT_EQ(NextPacketSize(), c.packet_frames);
    EXPECT_EQ(TakePacket().size(), c.packet_frames * 8u);
    EXPECT_EQ(NextPacketSize(), 0u);
    // Three and a half packets later: three are waiting.
    audio::AdvanceClock(packet_time * 7 / 2);
    int taken = 0;
    while (NextPacketSize() != 0) {
        TakePacket();
        ++taken;
    }
    EXPECT_EQ(taken, 3);
    // The released count includes the first packet as well as the three drained here.
    EXPECT_EQ(audio::Stats().frames_released, 4u * c.packet_frames);
}

INSTANTIATE_TEST_SUITE_P(CoreAudio, Pacing,
                         ::testing::Values(PacingCase{48000, 100000, 480},
                                           PacingCase{44100, 100000, 441},
                                           PacingCase{48000, 30000, 144},
                                           PacingCase{44100, 10000, 44}));

TEST_F(CoreAudio, AClientFallingBehindLosesTheOldestSoundAndIsTold) {
    audio::UseManualClock();
    audio::SetRenderEndpoint({audio::MixFormat::ExtensibleFloat, 48000, 2, 100000});
    audio::SetSoundSource(audio::MakeRamp());
    ASSERT_EQ(OpenDefaultDevice(), S_OK);
    ASSERT_EQ(OpenCapture(mix_), S_OK);
    // Three seconds are played into a buffer that holds one, so two seconds overflow.
    audio::AdvanceClock(3s);
    DWORD flags = 0;
    std::vector<unsigned char> first = TakePacket(&flags);
    EXPECT_TRUE(flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
    float value = 0;
    std::memcpy(&value, first.data(), 4);
    // The second second's sound: the buffer holds one second (100 packets).
    EXPECT_EQ(value, audio::RampSample(200u * 480 * 2) / 32768.0f);
    int packets = 1;
    while (NextPacketSize() != 0) {
        TakePacket(&flags);
        EXPECT_FALSE(flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
        ++packets;
    }
    // Exactly one buffer's worth remains, and only the first packet carried the discontinuity
    // flag.
    EXPECT_EQ(packets, 100);
}

// On the real clock the engine never hands out sound before it has been played.
TEST_F(CoreAudio, RealTimePacingNeverRunsAhead) {
    audio::SetRenderEndpoint({audio::MixFormat::ExtensibleFloat, 48000, 2, 100000});
    audio::SetSoundSource(audio::MakeRamp());
    ASSERT_EQ(OpenDefaultDevice(), S_OK);
    // Taken before Start, so the measured elapsed time can only be too long. Packet k must not
    // arrive before k * 10 ms.
    const auto before_start = std::chrono::steady_clock::now();
    ASSERT_EQ(OpenCapture(mix_), S_OK);
    int packets = 0;
    // A deadline stops a stalled engine from hanging the test.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (packets < 10 && std::chrono::steady_clock::now() < give_up) {
        if (NextPacketSize() == 0) {
            // No event handle was given, so the loop polls.
            std::this_thread::sleep_for(1ms);
            continue;
        }
        TakePacket();
        ++packets;
        EXPECT_GE(std::chrono::steady_clock::now() - before_start, packets * 10ms);
    }
    EXPECT_EQ(packets, 10);
}

TEST_F(CoreAudio, SilentPacketsAreFlaggedAndTheirBytesAreNotSound) {
    audio::UseManualClock();
    audio::SetRenderEndpoint({audio::MixFormat::ExtensibleFloat, 48000, 2, 100000});
    audio::SetSoundSource(audio::MakeSilence());
    ASSERT_EQ(OpenDefaultDevice(), S_OK);
    ASSERT_EQ(OpenCapture(mix_), S_OK);
    audio::AdvanceClock(10ms);
    DWORD flags = 0;
    const std::vector<unsigned char> bytes = TakePacket(&flags);
    ASSERT_EQ(bytes.size(), 480u * 8);
    EXPECT_TRUE(flags & AUDCLNT_BUFFERFLAGS_SILENT);
    size_t zeros = 0;
    for (unsigned char b : bytes) zeros += b == 0;
    EXPECT_EQ(zeros, 0u);  // junk, so that a client must honour the flag
    // The stats count the flagged packet as silent.
    EXPECT_EQ(audio::Stats().silent_packets, 1u);
}

TEST_F(CoreAudio, NothingPlayingDeliversNothingAndANewSourceStartsAtItsFirstFrame) {
    audio::UseManualClock();
    audio::SetRenderEndpoint({audio::MixFormat::Float, 48000, 1, 100000});
    ASSERT_EQ(OpenDefaultDevice(), S_OK);
    const std::vector<unsigned char> pcm = AsPcm16();
    ASSERT_EQ(OpenCapture(reinterpret_cast<const WAVEFORMATEX*>(pcm.data())), S_OK);
    // No source has been set, so 50 ms of play yields no packet.
    audio::AdvanceClock(50ms);
    EXPECT_EQ(NextPacketSize(), 0u);
    // The sentinel 7 checks that TakePacket writes 0 frames.
    UINT32 frames = 7;
    DWORD flags = 0;
    EXPECT_TRUE(TakePacket(&flags, &frames).empty());
    EXPECT_EQ(frames, 0u);

    audio::SetSoundSource(audio::MakeRamp(720));  // one and a half packets, then idle
    // 30 ms is three packets of time, but only two carry the source's frames.
    audio::AdvanceClock(30ms);
    std::vector<unsigned char> first = TakePacket();
    std::vector<unsigned char> second = TakePacket();
    // Mono 16-bit: 480 frames * 2 bytes.
    ASSERT_EQ(first.size(), 960u);
    ASSERT_EQ(second.size(), 960u);
    for (size_t i = 0; i < 480; ++i) EXPECT_EQ(Pcm16At(first, i), audio::RampSample(i));
    for (size_t i = 0; i < 240; ++i) EXPECT_EQ(Pcm16At(second, i), audio::RampSample(480 + i));
    // Past the source's end the packet is padded with zeros, not cut short.
    for (size_t i = 240; i < 480; ++i) EXPECT_EQ(Pcm16At(second, i), 0);
    EXPECT_EQ(NextPacketSize(), 0u);
}

TEST_F(CoreAudio, ClientCallsOutOfOrderOrOutOfFormatFail) {
    audio::UseManualClock();
    audio::SetRenderEndpoint({audio::MixFormat::ExtensibleFloat, 48000, 2, 100000});
    audio::SetSoundSource(audio::MakeRamp());
    ASSERT_EQ(OpenDefaultDevice(), S_OK);

    UINT32 frames = 0;
    // Before Initialize there is no buffer size.
    EXPECT_EQ(client_->GetBufferSize(&frames), AUDCLNT_E_NOT_INITIALIZED);
    // Same layout as the mix but at 44100 Hz, which this shared client refuses.
    WAVEFORMATEX other_rate = *mix_;
    other_rate.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    other_rate.cbSize = 0;
    other_rate.nSamplesPerSec = 44100;
    EXPECT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                  kOneSecond, 0, &other_rate, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    // 8-bit PCM at the mix rate is refused too.
    WAVEFORMATEX eight_bit = other_rate;
    eight_bit.nSamplesPerSec = 48000;
    eight_bit.wFormatTag = WAVE_FORMAT_PCM;
    eight_bit.wBitsPerSample = 8;
    eight_bit.nBlockAlign = 2;
    EXPECT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                  kOneSecond, 0, &eight_bit, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);

    // Without the loopback flag a render endpoint offers no capture service.
    ASSERT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kOneSecond, 0, mix_, nullptr), S_OK);
    EXPECT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kOneSecond, 0, mix_, nullptr),
              AUDCLNT_E_ALREADY_INITIALIZED);
    void* service = nullptr;
    EXPECT_EQ(client_->GetService(__uuidof(IAudioCaptureClient), &service),
              AUDCLNT_E_WRONG_ENDPOINT_TYPE);
    EXPECT_EQ(service, nullptr);

    // A client can be initialized only once, so a fresh one is activated for the loopback stream.
    SafeRelease(client_);
    ASSERT_EQ(device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(&client_)),
              S_OK);
    ASSERT_EQ(OpenCapture(mix_), S_OK);
    EXPECT_EQ(client_->Start(), AUDCLNT_E_NOT_STOPPED);
    audio::AdvanceClock(10ms);
    BYTE* data = nullptr;
    DWORD flags = 0;
    // After GetBuffer a packet is held, so a second GetBuffer before the release is out of order.
    ASSERT_EQ(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
    EXPECT_EQ(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr),
              AUDCLNT_E_OUT_OF_ORDER);
    // A partial release is refused. Releasing zero keeps the packet for the next GetBuffer, after
    // which nothing is held and a further release is out of order.
    EXPECT_EQ(capture_->ReleaseBuffer(frames - 1), AUDCLNT_E_INVALID_SIZE);
    EXPECT_EQ(capture_->ReleaseBuffer(0), S_OK);  // keeps the packet
    EXPECT_EQ(capture_->ReleaseBuffer(frames), AUDCLNT_E_OUT_OF_ORDER);
    EXPECT_EQ(NextPacketSize(), 480u);
    EXPECT_EQ(TakePacket().size(), 480u * 8);
    // Counted once even though it was fetched twice, since the first fetch released zero frames.
    EXPECT_EQ(audio::Stats().packets, 1u);
}

TEST_F(CoreAudio, TheMachineFolderDescribesTheDeviceAndItsSound) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    // Mono extensible 16-bit at 44100 Hz with a 10 ms period, so a packet is 441 frames of 2
    // bytes, which is 882.
    machine.Write("audio.ini",
                  "[render]\nformat=extensible-pcm16\nrate=44100\nchannels=1\nperiod=100000\n"
                  "[sound]\npattern=ramp\n");
    audio::UseManualClock();
    ASSERT_EQ(OpenDefaultDevice(), S_OK);
    EXPECT_EQ(mix_->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(mix_->nSamplesPerSec, 44100u);
    EXPECT_EQ(mix_->nChannels, 1);
    ASSERT_EQ(OpenCapture(mix_), S_OK);
    audio::AdvanceClock(20ms);
    const std::vector<unsigned char> first = TakePacket();
    const std::vector<unsigned char> second = TakePacket();
    ASSERT_EQ(first.size(), 882u);
    ASSERT_EQ(second.size(), 882u);
    for (size_t i = 0; i < 441; ++i) {
        EXPECT_EQ(Pcm16At(first, i), audio::RampSample(i));
        EXPECT_EQ(Pcm16At(second, i), audio::RampSample(441 + i));
    }
}

TEST_F(CoreAudio, TheMachineFolderCanPlayASine) {
    TempDir machine;
    MachineRoot root(machine.path().string());
    // With only a format given, a 10 ms packet comes out as 480 stereo float frames, as the size
    // check below shows.
    machine.Write("audio.ini",
                  "[render]\nformat=float\n[sound]\npattern=sine\nfrequency=1000\n"
                  "amplitude=0.25\n");
    audio::UseManualClock();
    ASSERT_EQ(OpenDefaultDevice(), S_OK);
    ASSERT_EQ(OpenCapture(mix_), S_OK);
    audio::AdvanceClock(10ms);
    const std::vector<unsigned char> bytes = TakePacket();
    ASSERT_EQ(bytes.size(), 480u * 8);
    float peak = 0;
    // The samples are interleaved, so each odd index is a right sample, compared with the left one
    // just before it.
    for (size_t i = 0; i < 960; ++i) {
        float v = 0;
        std::memcpy(&v, &bytes[4 * i], 4);
        peak = std::max(peak, std::fabs(v));
        // Both channels carry the same tone: 48 samples per cycle at 1 kHz.
        if (i % 2 == 1) {
            float left = 0;
            std::memcpy(&left, &bytes[4 * (i - 1)], 4);
            EXPECT_EQ(v, left);
        }
    }
    // Checked against the configured amplitude, with a tolerance of 0.01.
    EXPECT_NEAR(peak, 0.25f, 0.01f);
}

}  // namespace
