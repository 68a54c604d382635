// The simulated machine's PC sound: the default playback device and what it plays.
//
// The Core Audio layer (mmdeviceapi.h, audioclient.h) captures from this device in loopback.
// By default the machine has no default playback device. It gets one either in-process,
// through SetRenderEndpoint (tests), or from the machine folder's audio.ini (the simulation;
// see platform/README.md). The in-process calls take precedence until UseMachineFiles().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace vemo::audio {

// The device's mix format.
enum class MixFormat {
    Float,             // WAVE_FORMAT_IEEE_FLOAT, 32 bits
    ExtensibleFloat,   // WAVE_FORMAT_EXTENSIBLE, IEEE float sub-format, 32 bits (the usual one)
    Pcm16,             // WAVE_FORMAT_PCM, 16 bits
    ExtensiblePcm16,   // WAVE_FORMAT_EXTENSIBLE, PCM sub-format, 16 bits
    ExtensiblePcm24,   // WAVE_FORMAT_EXTENSIBLE, PCM sub-format, 24 valid bits in 24
};

struct RenderEndpoint {
    MixFormat format = MixFormat::ExtensibleFloat;
    uint32_t sample_rate = 48000;
    uint16_t channels = 2;
    int64_t device_period = 100000;  // 100-ns units: 10 ms
};

// What a stretch of the PC's sound is.
enum class Stretch {
    Sound,   // the samples as rendered
    Silent,  // the engine flags the packet AUDCLNT_BUFFERFLAGS_SILENT (its bytes are junk)
    Idle,    // nothing plays: loopback delivers no packet for it
};

// The sound the PC plays. The engine asks for one packet at a time, in order, from frame 0
// of the source on (counted from when the source is first asked).
class SoundSource {
public:
    virtual ~SoundSource() = default;
    // Fills frames × channels interleaved samples in -1..1.
    virtual Stretch Render(uint64_t first_frame, uint32_t frames, uint16_t channels,
                           uint32_t sample_rate, float* samples) = 0;
};

// The counting ramp: interleaved sample n (frame × channels + channel) is the 16-bit value
// n mod 65536 read as signed, i.e. the float RampSample(n) / 32768, which converts to 16-bit
// PCM exactly.
int16_t RampSample(uint64_t n);
// frames == 0: endless; otherwise idle after that many frames.
std::shared_ptr<SoundSource> MakeRamp(uint64_t frames = 0);
std::shared_ptr<SoundSource> MakeSine(double frequency, double amplitude, uint64_t frames = 0);
// Flagged silent throughout.
std::shared_ptr<SoundSource> MakeSilence(uint64_t frames = 0);

void SetRenderEndpoint(const RenderEndpoint& endpoint);
// No default playback device.
void RemoveRenderEndpoint();
// Back to audio.ini for the device and its sound; clears the in-process source too.
void UseMachineFiles();
// What the PC plays from now on; null: nothing. Takes precedence over audio.ini's [sound].
void SetSoundSource(std::shared_ptr<SoundSource> source);

// Packets are paced by real time; a manual clock moves only by AdvanceClock.
void UseManualClock();
void AdvanceClock(std::chrono::nanoseconds step);
void UseRealClock();

enum class ClientSamples { None, Float32, Pcm16, Pcm24 };

struct CaptureStats {
    uint64_t streams_started = 0;
    uint64_t packets = 0;  // handed out by GetBuffer, silent ones included
    uint64_t silent_packets = 0;
    uint64_t frames_released = 0;
    ClientSamples client_samples = ClientSamples::None;  // of the last initialised client
    uint16_t client_block_align = 0;
};
CaptureStats Stats();
void ResetStats();

}  // namespace vemo::audio
