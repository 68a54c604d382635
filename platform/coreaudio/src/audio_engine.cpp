// The simulated machine's audio engine: one default playback device whose sound a loopback
// client captures, packet by packet, paced by the engine's clock.
#include "audio_engine.h"

#include <audioclient.h>
#include <ksmedia.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vemo/com_object.h"
#include "endpoints.h"
#include "vemo/machine.h"
#include "vemo/pc_sound_machine.h"

namespace vemo::audio {

namespace {

using Clock = std::chrono::steady_clock;
using Nanoseconds = std::chrono::nanoseconds;

// Junk a silent packet's buffer holds: a client has to honour the flag, not read zeros.
constexpr unsigned char kSilentJunk = 0x5A;
constexpr double kPi = 3.14159265358979323846;

// Engine state shared by every client and the in-process API, guarded by its mutex. in_process
// chooses between the endpoint fields here and audio.ini, and the clock fields feed Now().
// AudioClient bumps stats under this mutex after it has already taken its own.
struct Machine {
    std::mutex mutex;
    bool in_process = false;  // the in-process endpoint below, not audio.ini
    bool has_endpoint = false;
    RenderEndpoint endpoint;
    std::shared_ptr<SoundSource> source;  // in-process; wins over audio.ini's sound
    bool manual_clock = false;
    Nanoseconds manual_now{0};
    CaptureStats stats;
};

// A function-local static, so it is built on first use under the language's thread-safe
// initialisation and lives for the rest of the process.
Machine& TheMachine() {
    static Machine machine;
    return machine;
}

// Gives the manual clock's value while that clock is on, otherwise steady_clock time since its
// epoch. The two clocks have unrelated origins. Start stamps start_ with whichever clock is
// current, so a stream should be started after switching clocks.
Nanoseconds Now() {
    Machine& m = TheMachine();
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (m.manual_clock) return m.manual_now;
    }
    return std::chrono::duration_cast<Nanoseconds>(Clock::now().time_since_epoch());
}

// --- sound sources ------------------------------------------------------------

class Ramp final : public SoundSource {
public:
    // frames of 0 means the ramp never ends.
    explicit Ramp(uint64_t frames) : frames_(frames) {}
    Stretch Render(uint64_t first_frame, uint32_t frames, uint16_t channels, uint32_t,
                   float* samples) override {
        // A packet that starts at or past the end plays nothing. One that straddles the end gets
        // zeros for its trailing frames from the check inside the loop.
        if (frames_ && first_frame >= frames_) return Stretch::Idle;
        for (uint32_t f = 0; f < frames; ++f) {
            const uint64_t frame = first_frame + f;
            for (uint16_t c = 0; c < channels; ++c) {
                // The index counts interleaved samples from frame 0. For example, frame 3, channel
                // 1 of 2 gives n = 7 and the value 7 / 32768. The ramp wraps every 65536 samples.
                const bool playing = !frames_ || frame < frames_;
                *samples++ = playing ? RampSample(frame * channels + c) / 32768.0f : 0.0f;
            }
        }
        return Stretch::Sound;
    }

private:
    uint64_t frames_;
};

class Sine final : public SoundSource {
public:
    Sine(double frequency, double amplitude, uint64_t frames)
        : frequency_(frequency), amplitude_(amplitude), frames_(frames) {}
    Stretch Render(uint64_t first_frame, uint32_t frames, uint16_t channels, uint32_t sample_rate,
                   float* samples) override {
        if (frames_ && first_frame >= frames_) return Stretch::Idle;
        // Phase step per frame in radians: 440 Hz at 48000 Hz gives about 0.0576. A zero rate is
        // treated as 1 so the division is defined.
        const double step = 2.0 * kPi * frequency_ / (sample_rate ? sample_rate : 1);
        for (uint32_t f = 0; f < frames; ++f) {
            const uint64_t frame = first_frame + f;
            const bool playing = !frames_ || frame < frames_;
            // The phase comes from the absolute frame, so packets join without drift, and every
            // channel gets the same value.
            const float value =
                playing ? static_cast<float>(amplitude_ * std::sin(step * static_cast<double>(frame)))
                        : 0.0f;
            for (uint16_t c = 0; c < channels; ++c) *samples++ = value;
        }
        return Stretch::Sound;
    }

private:
    double frequency_;
    double amplitude_;
    uint64_t frames_;
};

class Silence final : public SoundSource {
public:
    explicit Silence(uint64_t frames) : frames_(frames) {}
    // Never writes samples; Prepare fills the packet with kSilentJunk and flags it silent.
    Stretch Render(uint64_t first_frame, uint32_t, uint16_t, uint32_t, float*) override {
        if (frames_ && first_frame >= frames_) return Stretch::Idle;
        return Stretch::Silent;
    }

private:
    uint64_t frames_;
};

// --- audio.ini --------------------------------------------------------------------

std::wstring ReadString(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                        const wchar_t* fallback) {
    // GetPrivateProfileStringW writes the fallback when the key or file is missing and cuts longer
    // values to fit the 128-character buffer.
    wchar_t buffer[128];
    GetPrivateProfileStringW(section, key, fallback, buffer, 128, file.c_str());
    return buffer;
}

// The device and its sound as the machine folder describes them; false: no device.
bool EndpointFromFile(RenderEndpoint* endpoint, std::shared_ptr<SoundSource>* sound) {
    // With no machine folder there is no device from files.
    const std::string root = vemo::machine::Root();
    if (root.empty()) return false;
    const std::wstring file = vemo::machine::WideFromUtf8(root + "/audio.ini");
    // A missing or unrecognised format leaves the machine with no default playback device, because
    // every other value falls to the final branch.
    const std::wstring format = ReadString(file, L"render", L"format", L"");
    if (format == L"float") {
        endpoint->format = MixFormat::Float;
    } else if (format == L"extensible-float") {
        endpoint->format = MixFormat::ExtensibleFloat;
    } else if (format == L"pcm16") {
        endpoint->format = MixFormat::Pcm16;
    } else if (format == L"extensible-pcm16") {
        endpoint->format = MixFormat::ExtensiblePcm16;
    } else if (format == L"extensible-pcm24") {
        endpoint->format = MixFormat::ExtensiblePcm24;
    } else {
        return false;
    }
    // Missing keys fall back to the RenderEndpoint defaults. A value outside these bounds, such as
    // rate=4000 or channels=9, means no device rather than a clamped one.
    const UINT rate = GetPrivateProfileIntW(L"render", L"rate", 48000, file.c_str());
    const UINT channels = GetPrivateProfileIntW(L"render", L"channels", 2, file.c_str());
    // period is in 100-ns units, so the accepted range runs from 1 ms to 1 s.
    const UINT period = GetPrivateProfileIntW(L"render", L"period", 100000, file.c_str());
    if (rate < 8000 || rate > 384000 || channels < 1 || channels > 8 || period < 10000 ||
        period > 10000000) {
        return false;
    }
    endpoint->sample_rate = rate;
    endpoint->channels = static_cast<uint16_t>(channels);
    endpoint->device_period = period;

    // [sound] is optional. An absent or unknown pattern leaves sound null, so the device exists
    // but plays nothing unless an in-process source is set.
    const std::wstring pattern = ReadString(file, L"sound", L"pattern", L"none");
    // frames of 0, the default, makes the pattern endless.
    const uint64_t frames = GetPrivateProfileIntW(L"sound", L"frames", 0, file.c_str());
    if (pattern == L"ramp") {
        *sound = MakeRamp(frames);
    } else if (pattern == L"sine") {
        // wcstod gives 0 for text it cannot parse.
        const double frequency =
            std::wcstod(ReadString(file, L"sound", L"frequency", L"440").c_str(), nullptr);
        const double amplitude =
            std::wcstod(ReadString(file, L"sound", L"amplitude", L"0.5").c_str(), nullptr);
        *sound = MakeSine(frequency, amplitude, frames);
    } else if (pattern == L"silence") {
        *sound = MakeSilence(frames);
    } else {
        sound->reset();
    }
    return true;
}

// --- formats ----------------------------------------------------------------------

uint16_t BytesPerSample(ClientSamples samples) {
    // Bytes each sample takes in the client's buffer; 24-bit PCM is packed into 3 bytes. None
    // yields 0, but Initialize rejects None before it uses this value.
    switch (samples) {
        case ClientSamples::Float32: return 4;
        case ClientSamples::Pcm16: return 2;
        case ClientSamples::Pcm24: return 3;
        case ClientSamples::None: break;
    }
    return 0;
}

// Maps a client format to a layout Convert can write, or None. Only 16- and 24-bit PCM and 32-bit
// float are recognised. An extensible format also needs valid bits equal to container bits, so 24
// valid bits in a 32-bit container gives None.
ClientSamples Classify(const WAVEFORMATEX& format) {
    switch (format.wFormatTag) {
        case WAVE_FORMAT_PCM:
            if (format.wBitsPerSample == 16) return ClientSamples::Pcm16;
            if (format.wBitsPerSample == 24) return ClientSamples::Pcm24;
            return ClientSamples::None;
        case WAVE_FORMAT_IEEE_FLOAT:
            return format.wBitsPerSample == 32 ? ClientSamples::Float32 : ClientSamples::None;
        case WAVE_FORMAT_EXTENSIBLE: {
            // cbSize must cover the extension fields before the cast reads SubFormat and
            // wValidBitsPerSample beyond the WAVEFORMATEX part.
            if (format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) break;
            const auto& ex = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
            const WORD bits = format.wBitsPerSample;
            const WORD valid = ex.Samples.wValidBitsPerSample;
            if (IsEqualGUID(ex.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) && bits == 32 &&
                valid == 32) {
                return ClientSamples::Float32;
            }
            if (IsEqualGUID(ex.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
                if (bits == 16 && valid == 16) return ClientSamples::Pcm16;
                if (bits == 24 && valid == 24) return ClientSamples::Pcm24;
            }
            break;
        }
        default:
            break;
    }
    return ClientSamples::None;
}

// Allocates with CoTaskMemAlloc; GetMixFormat's caller owns the result and frees it with
// CoTaskMemFree. For the default endpoint (extensible float, 48000 Hz, 2 channels), block align is
// 2 × 32 / 8 = 8 and bytes per second are 8 × 48000 = 384000.
WAVEFORMATEX* NewMixFormat(const RenderEndpoint& endpoint) {
    const bool extensible = endpoint.format == MixFormat::ExtensibleFloat ||
                            endpoint.format == MixFormat::ExtensiblePcm16 ||
                            endpoint.format == MixFormat::ExtensiblePcm24;
    const size_t size = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    auto* format = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(size));
    if (!format) return nullptr;
    // Zeroing leaves cbSize 0 for the plain formats and clears every field not set below.
    std::memset(format, 0, size);
    WORD bits = 32;
    if (endpoint.format == MixFormat::Pcm16 || endpoint.format == MixFormat::ExtensiblePcm16) {
        bits = 16;
    } else if (endpoint.format == MixFormat::ExtensiblePcm24) {
        bits = 24;
    }
    format->nChannels = endpoint.channels;
    format->nSamplesPerSec = endpoint.sample_rate;
    format->wBitsPerSample = bits;
    format->nBlockAlign = static_cast<WORD>(endpoint.channels * bits / 8);
    format->nAvgBytesPerSec = format->nBlockAlign * endpoint.sample_rate;
    if (!extensible) {
        format->wFormatTag = endpoint.format == MixFormat::Float ? WAVE_FORMAT_IEEE_FLOAT
                                                                 : WAVE_FORMAT_PCM;
        return format;
    }
    auto* ex = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format);
    format->wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format->cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    ex->Samples.wValidBitsPerSample = bits;
    // Mono maps to front centre, and stereo to front left and right. Three or more channels set
    // the low n mask bits, so 6 channels give 0x3F.
    ex->dwChannelMask = endpoint.channels == 1   ? SPEAKER_FRONT_CENTER
                        : endpoint.channels == 2 ? SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT
                                                 : (1u << endpoint.channels) - 1;
    ex->SubFormat = endpoint.format == MixFormat::ExtensibleFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
                                                                  : KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

// Scales a -1..1 sample and clamps before rounding, so 1.0 × 32768 = 32768 becomes 32767 while
// -1.0 gives -32768 exactly. The inverted comparison is true for NaN, which sends it to low. lrint
// rounds in the current rounding mode, nearest by default.
int32_t Quantise(float sample, float scale, int32_t low, int32_t high) {
    float v = sample * scale;
    if (!(v >= static_cast<float>(low))) v = static_cast<float>(low);  // also NaN
    if (v > static_cast<float>(high)) v = static_cast<float>(high);
    return static_cast<int32_t>(std::lrint(v));
}

// Interleaved float samples to the client's format.
void Convert(const float* in, size_t count, ClientSamples samples, unsigned char* out) {
    switch (samples) {
        case ClientSamples::Float32:
            std::memcpy(out, in, count * sizeof(float));
            break;
        case ClientSamples::Pcm16:
            for (size_t i = 0; i < count; ++i) {
                const int32_t v = Quantise(in[i], 32768.0f, -32768, 32767);
                out[2 * i] = static_cast<unsigned char>(v & 0xFF);
                out[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
            }
            break;
        case ClientSamples::Pcm24:
            for (size_t i = 0; i < count; ++i) {
                const int32_t v = Quantise(in[i], 8388608.0f, -8388608, 8388607);
                out[3 * i] = static_cast<unsigned char>(v & 0xFF);
                out[3 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
                out[3 * i + 2] = static_cast<unsigned char>((v >> 16) & 0xFF);
            }
            break;
        case ClientSamples::None:
            break;
    }
}

// --- COM objects ------------------------------------------------------------------

class AudioClient;

// The IAudioCaptureClient that GetService hands out. It holds a reference on its AudioClient and
// forwards each call there, so all packet state lives in the AudioClient under that client's
// mutex.
class CaptureClient final : public ComObject<IAudioCaptureClient> {
public:
    explicit CaptureClient(AudioClient* client);
    ~CaptureClient() override;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead, DWORD* pdwFlags,
                                        UINT64* pu64DevicePosition,
                                        UINT64* pu64QPCPosition) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesRead) override;
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* pNumFramesInNextPacket) override;

private:
    AudioClient* client_;
};

// One stream on the default playback device. Initialize fixes packet and buffer sizes, and Start
// stamps the start time. After that, Prepare turns elapsed time into due packets, rendering and
// converting one at a time into packet_. The client takes each packet with GetBuffer and returns
// it with ReleaseBuffer before the next is made. The shown code takes mutex_ before the machine's
// mutex, never the reverse.
class AudioClient final : public ComObject<IAudioClient> {
public:
    AudioClient(const RenderEndpoint& endpoint, std::shared_ptr<SoundSource> file_sound)
        : endpoint_(endpoint), file_sound_(std::move(file_sound)) {}

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                         REFERENCE_TIME hnsBufferDuration,
                                         REFERENCE_TIME hnsPeriodicity, const WAVEFORMATEX* pFormat,
                                         LPCGUID) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
        if (!pFormat) return E_POINTER;
        if (ShareMode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        // Shared mode requires a periodicity of 0. A negative buffer duration is rejected, while 0
        // is allowed and gets the minimum buffer below.
        if (hnsPeriodicity != 0 || hnsBufferDuration < 0) return E_INVALIDARG;
        const ClientSamples samples = Classify(*pFormat);
        // The client must match the device's rate and channel count exactly, since nothing
        // resamples or mixes channels. Its block align must be channels × bytes per sample, so 2
        // channels of 24-bit PCM need 6.
        if (samples == ClientSamples::None || pFormat->nSamplesPerSec != endpoint_.sample_rate ||
            pFormat->nChannels != endpoint_.channels ||
            pFormat->nBlockAlign != pFormat->nChannels * BytesPerSample(samples)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        samples_ = samples;
        block_align_ = pFormat->nBlockAlign;
        const double rate = endpoint_.sample_rate;
        // One packet per device period, at least one frame: 100000 × 48000 / 1e7 = 480 frames for
        // 10 ms at 48 kHz.
        packet_frames_ = static_cast<uint32_t>(
            std::max<double>(1.0, std::round(endpoint_.device_period * rate / 1e7)));
        // The buffer is the requested duration in frames but never under two packets. A request of
        // 0 at 48 kHz with 480-frame packets gives 960.
        buffer_frames_ = std::max<uint32_t>(
            static_cast<uint32_t>(hnsBufferDuration * rate / 1e7), 2 * packet_frames_);
        render_.assign(static_cast<size_t>(packet_frames_) * endpoint_.channels, 0.0f);
        packet_.assign(static_cast<size_t>(packet_frames_) * block_align_, 0);
        // Only a loopback stream can later obtain the capture service.
        loopback_ = (StreamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
        initialized_ = true;
        Machine& m = TheMachine();
        // These stats describe whichever client was initialised most recently.
        std::lock_guard<std::mutex> machine_lock(m.mutex);
        m.stats.client_samples = samples_;
        m.stats.client_block_align = block_align_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pNumBufferFrames) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pNumBufferFrames) return E_POINTER;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        *pNumBufferFrames = buffer_frames_;
        return S_OK;
    }
    // Reports one device period and needs no Initialize.
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* phnsLatency) override {
        if (!phnsLatency) return E_POINTER;
        *phnsLatency = endpoint_.device_period;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* pNumPaddingFrames) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pNumPaddingFrames) return E_POINTER;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        // Padding is at most one packet: packet_frames_ when one is ready (prepared now if due),
        // else 0.
        Prepare();
        *pNumPaddingFrames = ready_ ? packet_frames_ : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE ShareMode,
                                                const WAVEFORMATEX* pFormat,
                                                WAVEFORMATEX** ppClosestMatch) override {
        // Never proposes a closest match; the out pointer is cleared first so the caller can rely
        // on it.
        if (ppClosestMatch) *ppClosestMatch = nullptr;
        if (!pFormat) return E_POINTER;
        if (ShareMode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const ClientSamples samples = Classify(*pFormat);
        const bool ok = samples != ClientSamples::None &&
                        pFormat->nSamplesPerSec == endpoint_.sample_rate &&
                        pFormat->nChannels == endpoint_.channels;
        return ok ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) override {
        if (!ppDeviceFormat) return E_POINTER;
        *ppDeviceFormat = NewMixFormat(endpoint_);
        return *ppDeviceFormat ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* phnsDefaultDevicePeriod,
                                              REFERENCE_TIME* phnsMinimumDevicePeriod) override {
        // Either out pointer may be null, but not both. The minimum is the device period capped at
        // 30000, which is 3 ms.
        if (!phnsDefaultDevicePeriod && !phnsMinimumDevicePeriod) return E_POINTER;
        if (phnsDefaultDevicePeriod) *phnsDefaultDevicePeriod = endpoint_.device_period;
        if (phnsMinimumDevicePeriod) {
            *phnsMinimumDevicePeriod = std::min<REFERENCE_TIME>(endpoint_.device_period, 30000);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        if (started_) return AUDCLNT_E_NOT_STOPPED;
        started_ = true;
        // Due packets are counted from this moment. source_frame_ is kept, so after Stop and Start
        // the source resumes from the frame it had reached instead of skipping the stopped time.
        start_ = Now();
        next_packet_ = 0;
        Machine& m = TheMachine();
        std::lock_guard<std::mutex> machine_lock(m.mutex);
        ++m.stats.streams_started;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        // Stopping a stopped stream gives S_FALSE, not an error. A packet prepared before Stop
        // stays ready, since only Prepare is skipped while stopped.
        if (!started_) return S_FALSE;
        started_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        // Reset needs a stopped stream. It drops any ready or held packet and sets the device
        // position back to 0; next_packet_ and start_ are set again by the next Start.
        if (started_) return AUDCLNT_E_NOT_STOPPED;
        ready_ = held_ = false;
        position_ = 0;
        return S_OK;
    }
    // There is no event-driven mode, so clients poll GetNextPacketSize or GetBuffer.
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return E_NOTIMPL; }
    // Each successful call makes a new capture client that shares this stream's packet state. The
    // caller owns its one starting reference, and it keeps this AudioClient alive through its own.
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
            if (riid != __uuidof(IAudioCaptureClient)) return E_NOINTERFACE;
            // A render endpoint is captured only in loopback.
            if (!loopback_) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        *ppv = static_cast<IAudioCaptureClient*>(new CaptureClient(this));
        return S_OK;
    }

    // --- the capture service ---

    HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position,
                      UINT64* qpc_position) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!data || !frames || !flags) return E_POINTER;
        // A second GetBuffer before ReleaseBuffer is out of order, even though it would hand out
        // the same packet.
        if (held_) return AUDCLNT_E_OUT_OF_ORDER;
        Prepare();
        // When nothing is due yet, or only idle stretches, the call succeeds with
        // AUDCLNT_S_BUFFER_EMPTY and zeroed outputs.
        if (!ready_) {
            *data = nullptr;
            *frames = 0;
            *flags = 0;
            return AUDCLNT_S_BUFFER_EMPTY;
        }
        *data = packet_.data();
        *frames = packet_frames_;
        *flags = ready_flags_;
        // device_position is the number of frames released since Initialize, which is this
        // packet's first frame. The QPC value is engine time from Now() in 100-ns units.
        if (device_position) *device_position = position_;
        if (qpc_position) *qpc_position = static_cast<UINT64>(Now().count() / 100);
        held_ = true;
        // counted_ stops a packet handed out again after ReleaseBuffer(0) from being counted twice
        // in the stats.
        if (!counted_) {
            counted_ = true;
            Machine& m = TheMachine();
            std::lock_guard<std::mutex> machine_lock(m.mutex);
            ++m.stats.packets;
            if (ready_flags_ & AUDCLNT_BUFFERFLAGS_SILENT) ++m.stats.silent_packets;
        }
        return S_OK;
    }
    HRESULT ReleaseBuffer(UINT32 frames) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!held_) return AUDCLNT_E_OUT_OF_ORDER;
        // Releasing 0 frames gives the packet back without consuming it; the next GetBuffer
        // returns the same bytes and flags.
        if (frames == 0) {
            held_ = false;  // the packet stays for the next GetBuffer
            return S_OK;
        }
        // Partial release is refused: any count other than 0 or the whole packet fails and leaves
        // the packet held.
        if (frames != packet_frames_) return AUDCLNT_E_INVALID_SIZE;
        // Clearing ready_ lets Prepare make the next packet, and position_ advances by this
        // packet's frames.
        held_ = ready_ = counted_ = false;
        position_ += frames;
        Machine& m = TheMachine();
        std::lock_guard<std::mutex> machine_lock(m.mutex);
        m.stats.frames_released += frames;
        return S_OK;
    }
    HRESULT GetNextPacketSize(UINT32* frames) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!frames) return E_POINTER;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        // Gives the same answer as GetCurrentPadding: the ready packet's size, or 0.
        Prepare();
        *frames = ready_ ? packet_frames_ : 0;
        return S_OK;
    }

private:
    // Packets whose last frame has been played by now.
    uint64_t DuePackets() const {
        const Nanoseconds elapsed = Now() - start_;
        // Zero or negative elapsed time, as when start_ came from the other clock, means nothing
        // is due.
        if (elapsed.count() <= 0) return 0;
        const uint64_t ns = static_cast<uint64_t>(elapsed.count());
        const uint64_t rate = endpoint_.sample_rate;
        // Whole seconds and the remainder are scaled apart so the products stay small. For
        // example, 25 ms at 48000 Hz gives 0 × 48000 + 25000000 × 48000 / 1e9 = 1200 frames, which
        // is 2 whole packets of 480.
        const uint64_t frames = ns / 1000000000u * rate + ns % 1000000000u * rate / 1000000000u;
        return frames / packet_frames_;
    }

    // Follows the machine's current source; a new one plays from its first frame.
    void RefreshSource() {
        std::shared_ptr<SoundSource> source;
        {
            Machine& m = TheMachine();
            std::lock_guard<std::mutex> lock(m.mutex);
            // An in-process source wins over the sound audio.ini gave this stream; a null
            // in-process source falls back to that sound.
            source = m.source ? m.source : file_sound_;
        }
        // The comparison is by pointer, so setting the same source again does not restart it,
        // while any different one plays from frame 0.
        if (source != source_) {
            source_ = std::move(source);
            source_frame_ = 0;
        }
    }

    // Makes the next packet ready when one is due. Called with mutex_ held.
    void Prepare() {
        // At most one packet is ready at a time, and none is made until ReleaseBuffer consumes it.
        if (!started_ || ready_) return;
        const uint64_t due = DuePackets();
        if (due <= next_packet_) return;
        RefreshSource();
        // capacity is the number of whole packets the buffer holds, at least 2 by Initialize.
        const uint64_t capacity = buffer_frames_ / packet_frames_;
        // For example, with 10 packets due, next_packet_ 0 and capacity 2, 8 packets are skipped.
        // Their source frames are passed over without rendering, and the next delivered packet
        // carries the discontinuity flag.
        if (due - next_packet_ > capacity) {
            // The client fell behind by more than the buffer holds: the oldest sound is lost.
            const uint64_t lost = due - next_packet_ - capacity;
            next_packet_ += lost;
            source_frame_ += lost * packet_frames_;
            discontinuity_ = true;
        }
        while (next_packet_ < due) {
            // Checked for every packet, so a source set during catch-up takes effect at once, from
            // its frame 0.
            RefreshSource();
            // Having no source at all counts as idle.
            const Stretch stretch =
                source_ ? source_->Render(source_frame_, packet_frames_, endpoint_.channels,
                                          endpoint_.sample_rate, render_.data())
                        : Stretch::Idle;
            source_frame_ += packet_frames_;
            ++next_packet_;
            // Idle packets are used up without being delivered: time passes, loopback shows
            // nothing for them, and the loop tries the next due one.
            if (stretch == Stretch::Idle) continue;
            // A pending discontinuity carries over to the first delivered packet, even when idle
            // packets came in between.
            ready_flags_ = discontinuity_ ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
            discontinuity_ = false;
            if (stretch == Stretch::Silent) {
                std::memset(packet_.data(), kSilentJunk, packet_.size());
                ready_flags_ |= AUDCLNT_BUFFERFLAGS_SILENT;
            } else {
                // render_ holds packet_frames_ × channels floats, which Convert writes into
                // packet_, sized packet_frames_ × block_align_.
                Convert(render_.data(), render_.size(), samples_, packet_.data());
            }
            ready_ = true;
            return;
        }
    }

    const RenderEndpoint endpoint_;
    const std::shared_ptr<SoundSource> file_sound_;
    std::mutex mutex_;
    bool initialized_ = false;
    bool loopback_ = false;
    bool started_ = false;
    ClientSamples samples_ = ClientSamples::None;
    uint16_t block_align_ = 0;
    uint32_t packet_frames_ = 1;
    uint32_t buffer_frames_ = 0;
    Nanoseconds start_{0};
    uint64_t next_packet_ = 0;  // index of the next packet to play since Start
    uint64_t position_ = 0;     // frames released since Initialize
    std::vector<float> render_;
    std::vector<unsigned char> packet_;
    // ready_ means packet_ holds a packet not yet consumed. held_ means the client has it between
    // GetBuffer and ReleaseBuffer, and counted_ means it is already in the stats. discontinuity_
    // means sound was dropped before the next delivered packet.
    bool ready_ = false;
    bool held_ = false;
    bool counted_ = false;
    bool discontinuity_ = false;
    DWORD ready_flags_ = 0;
    // The source being played and the next frame to ask it for; RefreshSource resets both together
    // when the source changes.
    std::shared_ptr<SoundSource> source_;
    uint64_t source_frame_ = 0;
};

// This reference keeps the AudioClient alive after the caller releases its IAudioClient.
CaptureClient::CaptureClient(AudioClient* client) : client_(client) { client_->AddRef(); }
CaptureClient::~CaptureClient() { client_->Release(); }
HRESULT CaptureClient::GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead, DWORD* pdwFlags,
                                 UINT64* pu64DevicePosition, UINT64* pu64QPCPosition) {
    return client_->GetBuffer(ppData, pNumFramesToRead, pdwFlags, pu64DevicePosition,
                              pu64QPCPosition);
}
HRESULT CaptureClient::ReleaseBuffer(UINT32 NumFramesRead) {
    return client_->ReleaseBuffer(NumFramesRead);
}
HRESULT CaptureClient::GetNextPacketSize(UINT32* pNumFramesInNextPacket) {
    return client_->GetNextPacketSize(pNumFramesInNextPacket);
}

// audio.ini [render] name=, "Speakers" when it has none.
std::wstring DefaultPlaybackName() {
    const std::string root = vemo::machine::Root();
    if (root.empty()) return L"Speakers";
    return ReadString(vemo::machine::WideFromUtf8(root + "/audio.ini"), L"render", L"name", L"Speakers");
}

// The default playback device as one GetDefaultAudioEndpoint call found it. endpoint_ and
// file_sound_ are copies, so later SetRenderEndpoint calls or audio.ini edits do not change its
// format. An in-process sound source still reaches its streams through RefreshSource.
class Device final : public ComObject<IMMDevice> {
public:
    Device(const RenderEndpoint& endpoint, std::shared_ptr<SoundSource> file_sound)
        : endpoint_(endpoint), file_sound_(std::move(file_sound)) {}
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*,
                                       void** ppInterface) override {
        if (!ppInterface) return E_POINTER;
        *ppInterface = nullptr;
        // Only IAudioClient can be activated, and each call makes an independent stream.
        if (iid != __uuidof(IAudioClient)) return E_NOINTERFACE;
        *ppInterface = static_cast<IAudioClient*>(new AudioClient(endpoint_, file_sound_));
        return S_OK;
    }
    // The name is read from audio.ini on every call, even for an in-process device, so an edit
    // shows at once.
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** ppProperties) override {
        if (!ppProperties) return E_POINTER;
        *ppProperties = NewPropertyStore(DefaultPlaybackName());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) override {
        if (!ppstrId) return E_POINTER;
        // sizeof includes the terminator, so the copy does too. The caller frees the string with
        // CoTaskMemFree.
        static const wchar_t kId[] = L"{0.0.0.00000000}.{vemo-default-render}";
        *ppstrId = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kId)));
        if (!*ppstrId) return E_OUTOFMEMORY;
        std::memcpy(*ppstrId, kId, sizeof(kId));
        return S_OK;
    }
    // The device reports active whenever it exists, since GetDefaultAudioEndpoint fails when there
    // is none.
    HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) override {
        if (!pdwState) return E_POINTER;
        *pdwState = DEVICE_STATE_ACTIVE;
        return S_OK;
    }

private:
    const RenderEndpoint endpoint_;
    const std::shared_ptr<SoundSource> file_sound_;
};

class DeviceEnumerator final : public ComObject<IMMDeviceEnumerator> {
public:
    // Enumeration and lookup by id are delegated. The default playback device made in this class
    // is a separate object.
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                 IMMDeviceCollection** ppDevices) override {
        return EnumerateListedEndpoints(dataFlow, dwStateMask, ppDevices);
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole,
                                                      IMMDevice** ppEndpoint) override {
        if (!ppEndpoint) return E_POINTER;
        *ppEndpoint = nullptr;
        // The role is ignored, so every role gets the same device.
        if (dataFlow != eRender) return E_NOTFOUND;  // the machine has no recording device
        RenderEndpoint endpoint;
        std::shared_ptr<SoundSource> file_sound;
        bool in_process = false;
        bool present = false;
        {
            Machine& m = TheMachine();
            std::lock_guard<std::mutex> lock(m.mutex);
            in_process = m.in_process;
            present = in_process && m.has_endpoint;
            endpoint = m.endpoint;
        }
        // Once in-process settings are used they decide alone, and file_sound stays null.
        // Otherwise audio.ini is read afresh on each call, outside the machine lock.
        if (!in_process) present = EndpointFromFile(&endpoint, &file_sound);
        if (!present) return E_NOTFOUND;
        *ppEndpoint = new Device(endpoint, std::move(file_sound));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) override {
        return GetListedDevice(pwstrId, ppDevice);
    }
    // Notifications are not supported, so clients see device changes only by asking again.
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(
        IMMNotificationClient*) override {
        return E_NOTIMPL;
    }

};

}  // namespace

// The caller owns the single reference the object starts with.
IMMDeviceEnumerator* CreateDeviceEnumerator() { return new DeviceEnumerator; }

// --- the machine's in-process API ---------------------------------------------------

int16_t RampSample(uint64_t n) {
    // Keeps the low 16 bits and reads them as signed: n = 7 gives 7, n = 32768 gives -32768, n =
    // 65535 gives -1, and n = 65536 wraps to 0.
    return static_cast<int16_t>(static_cast<uint16_t>(n & 0xFFFF));
}

std::shared_ptr<SoundSource> MakeRamp(uint64_t frames) { return std::make_shared<Ramp>(frames); }

std::shared_ptr<SoundSource> MakeSine(double frequency, double amplitude, uint64_t frames) {
    return std::make_shared<Sine>(frequency, amplitude, frames);
}

std::shared_ptr<SoundSource> MakeSilence(uint64_t frames) {
    return std::make_shared<Silence>(frames);
}

// Switches the machine to in-process control; audio.ini is ignored until UseMachineFiles.
void SetRenderEndpoint(const RenderEndpoint& endpoint) {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.in_process = true;
    m.has_endpoint = true;
    m.endpoint = endpoint;
}

void RemoveRenderEndpoint() {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.in_process = true;
    m.has_endpoint = false;
}

// Also drops the in-process source, so at their next Prepare streams fall back to the sound they
// got from audio.ini, if any.
void UseMachineFiles() {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.in_process = false;
    m.has_endpoint = false;
    m.source.reset();
}

// Running streams pick up the new source at their next Prepare and play it from its frame 0; null
// returns them to their audio.ini sound.
void SetSoundSource(std::shared_ptr<SoundSource> source) {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.source = std::move(source);
}

// Restarts manual time at 0.
void UseManualClock() {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.manual_clock = true;
    m.manual_now = Nanoseconds(0);
}

// Packets fall due only as far as this moves the clock, which makes capture deterministic.
void AdvanceClock(std::chrono::nanoseconds step) {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.manual_now += step;
}

// manual_now is left as it was; the next UseManualClock restarts it at 0.
void UseRealClock() {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.manual_clock = false;
}

// Returns a copy taken under the lock.
CaptureStats Stats() {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.stats;
}

// Clears every counter and the last client's format.
void ResetStats() {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.stats = CaptureStats{};
}

}  // namespace vemo::audio
