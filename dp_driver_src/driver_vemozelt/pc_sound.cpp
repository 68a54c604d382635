#include "pc_sound.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <process.h>

#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "driver_context.h"
#include "headset_peer.h"
#include "plugin_settings.h"

// The listener's socket failures, for the driver log in the GBK code page.
// "端口复用设置失败" (setting port reuse failed)
static const char kReuseFailedGbk[] = "\xb6\xcb\xbf\xda\xb8\xb4\xd3\xc3\xc9\xe8\xd6\xc3\xca\xa7\xb0\xdc";
// "端口超时设置失败" (setting the port time-out failed)
static const char kTimeoutFailedGbk[] = "\xb6\xcb\xbf\xda\xb3\xac\xca\xb1\xc9\xe8\xd6\xc3\xca\xa7\xb0\xdc";
// "绑定失败" (bind failed)
static const char kBindFailedGbk[] = "\xb0\xf3\xb6\xa8\xca\xa7\xb0\xdc";

std::string Dstip;

namespace {

constexpr int kHeartbeatSize = headset_peer::kHeartbeatSize;
constexpr int kChunkBytes = headset_peer::kPcAudioPayloadSize;
constexpr int kChunkBytes44100 = headset_peer::kPcAudioPayloadSize44100;
constexpr int kHeaderBytes = headset_peer::kPcAudioHeaderSize;

// The destination as the capture thread reads it: set once learned, replaced whole.
std::atomic<uint32_t> g_dstip_address{0};
std::atomic<bool> g_dstip_learned{false};

// What StartPcSound started, for StopPcSound. Start and stop come from SteamVR's thread
// (or a test's), never at once, but the lock keeps them apart anyway.
std::mutex g_pc_sound_mutex;
HeartbeatListener* g_listener = nullptr;
AudioCaptureContext* g_context = nullptr;
RtpAudioSender* g_sender = nullptr;

void LearnDestination(const SOCKADDR_IN& sender, const char* dotted, bool first) {
    Dstip = dotted;
    g_dstip_address.store(sender.sin_addr.s_addr, std::memory_order_release);
    if (first) g_dstip_learned.store(true, std::memory_order_release);
}

}  // namespace

uint32_t DstipAddress() { return g_dstip_address.load(std::memory_order_acquire); }
bool DstipLearned() { return g_dstip_learned.load(std::memory_order_acquire); }

// --- heartbeat listener ---------------------------------------------------------

HeartbeatListener* HeartbeatListener::Get() {
    if (!g_listener) g_listener = new HeartbeatListener;
    return g_listener;
}

int HeartbeatListener::Start() {
    WSADATA wsa_data;
    winsock_started_ = WSAStartup(MAKEWORD(2, 2), &wsa_data) == 0;
    socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    DriverLog("socketport:%d", headset_peer::kHeartbeatPort);
    if (socket == INVALID_SOCKET) {
        DriverLog("socket init error");
        return -1;
    }
    // The port is the listener's alone: with address reuse any other local program could bind
    // it too and take the heartbeats (on Windows the later socket gets the datagrams).
    const BOOL exclusive = TRUE;
    if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof(exclusive)) == SOCKET_ERROR) {
        DriverLog("%s", kReuseFailedGbk);
    }
    // No SO_RCVBUF: a zero-sized buffer would only lose heartbeats that arrive together.
    const DWORD timeout_ms = 2000;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
                   sizeof(timeout_ms)) == SOCKET_ERROR) {
        DriverLog("%s", kTimeoutFailedGbk);
    }
    SOCKADDR_IN local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(headset_peer::kHeartbeatPort);
    if (bind(socket, reinterpret_cast<SOCKADDR*>(&local), sizeof(local)) == SOCKET_ERROR) {
        DriverLog("%s", kBindFailedGbk);
        // An unbound socket fails every receive at once: a thread would only spin.
        DriverLog("heartbeat listener not started\n");
        closesocket(socket);
        socket = INVALID_SOCKET;
        return 0;
    }
    running = true;
    thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ListenLoop, this, 0, nullptr));
    return 1;
}

namespace {

// A datagram of our own to the port the socket is bound to, on 127.0.0.1 for a socket bound to
// any address: it ends a receive that waits on the socket.
void WakeReceive(SOCKET bound) {
    SOCKADDR_IN local{};
    int size = sizeof(local);
    if (getsockname(bound, reinterpret_cast<SOCKADDR*>(&local), &size) != 0) return;
    if (local.sin_addr.s_addr == htonl(INADDR_ANY)) local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const SOCKET waker = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (waker == INVALID_SOCKET) return;
    sendto(waker, "", 1, 0, reinterpret_cast<const SOCKADDR*>(&local), sizeof(local));
    closesocket(waker);
}

}  // namespace

void HeartbeatListener::Stop() {
    running = false;
    if (thread_) {
        // The thread may be anywhere between its look at running and its next receive, so the
        // socket stays open until it has ended: Windows gives a closed socket's handle value
        // to the next socket at once, and that receive could wait on another component's
        // socket. A datagram of our own wakes the receive at once rather than at its 2 s
        // time-out (shutdown would not wake it on Windows); it is sent again while the thread
        // runs, should one be lost.
        do WakeReceive(socket);
        while (WaitForSingleObject(thread_, 100) == WAIT_TIMEOUT);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (socket != INVALID_SOCKET) closesocket(socket);
    socket = INVALID_SOCKET;
    if (winsock_started_) WSACleanup();
    winsock_started_ = false;
}

void HeartbeatListener::Take(const char* buffer, int length, const SOCKADDR_IN& from) {
    datagrams_.fetch_add(1);
    bool valid = true;
    if (length != kHeartbeatSize) {
        DriverLog("socket error\n");
        valid = false;
    }
    if (static_cast<unsigned char>(buffer[0]) != headset_peer::kHeartbeatFirstByte ||
        static_cast<unsigned char>(buffer[kHeartbeatSize - 1]) != headset_peer::kHeartbeatLastByte) {
        DriverLog("socket error\n");
        valid = false;
    }
    if (!valid) return;

    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof(dotted));
    if (!g_dstip_learned.load()) {
        heartbeats_ = 0;
        LearnDestination(from, dotted, true);
        DriverLog("Dstip=%s", Dstip.c_str());
        return;
    }
    // The headset's address is looked at again only every 300 heartbeats.
    if (heartbeats_ % 300 == 0) {
        heartbeats_ = 0;
        if (Dstip != dotted) {
            LearnDestination(from, dotted, false);
            DriverLog("Dstip_change=%s", Dstip.c_str());
        }
    }
    ++heartbeats_;
}

unsigned __stdcall ListenLoop(void* parameter) {
    NameThisThread(L"vemo heartbeats");
    auto* listener = static_cast<HeartbeatListener*>(parameter);
    char buffer[kHeartbeatSize];
    std::memset(buffer, 0, sizeof(buffer));
    while (listener->running) {
        int sender_length = sizeof(listener->sender);
        // A datagram longer than the buffer fails the receive, as does the time-out.
        const int length =
            recvfrom(listener->socket, buffer, sizeof(buffer), 0,
                     reinterpret_cast<SOCKADDR*>(&listener->sender), &sender_length);
        if (!listener->running) break;
        if (length == SOCKET_ERROR) continue;
        listener->Take(buffer, length, listener->sender);
    }
    return 0;
}

// --- RTP sender -------------------------------------------------------------------

void RtpAudioSender::Open() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket_ == INVALID_SOCKET) OutputDebugStringW(L"socket init error");
    const char reuse = 1;
    if (setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) == SOCKET_ERROR) {
        OutputDebugStringW(L"端口复用设置失败");
    }
    SOCKADDR_IN local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port_);
    if (bind(socket_, reinterpret_cast<SOCKADDR*>(&local), sizeof(local)) == SOCKET_ERROR) {
        OutputDebugStringW(L"绑定失败");
    }
}

void RtpAudioSender::Close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
}

void RtpAudioSender::Send(const char* data, int length, int sample_rate) {
    if (length < 0 || length > kPacketSize - kHeaderBytes) return;
    std::memset(packet_, 0, sizeof(packet_));
    packet_[0] = static_cast<char>(0x80);  // version 2, no padding, extension or CSRC
    packet_[1] = static_cast<char>(0xE1);  // marker, payload type 97
    packet_[8] = static_cast<char>(ssrc_ >> 24);
    packet_[9] = static_cast<char>(ssrc_ >> 16);
    packet_[10] = static_cast<char>(ssrc_ >> 8);
    packet_[11] = static_cast<char>(ssrc_);
    // The sample rate stands between the RTP header and the samples, little-endian.
    const uint32_t rate = static_cast<uint32_t>(sample_rate);
    packet_[12] = static_cast<char>(rate);
    packet_[13] = static_cast<char>(rate >> 8);
    packet_[14] = static_cast<char>(rate >> 16);
    packet_[15] = static_cast<char>(rate >> 24);
    std::memcpy(packet_ + kHeaderBytes, data, static_cast<size_t>(length));
    packet_[2] = static_cast<char>(sequence_ >> 8);
    packet_[3] = static_cast<char>(sequence_);
    ++sequence_;
    packet_[4] = static_cast<char>(timestamp_ >> 24);
    packet_[5] = static_cast<char>(timestamp_ >> 16);
    packet_[6] = static_cast<char>(timestamp_ >> 8);
    packet_[7] = static_cast<char>(timestamp_);

    if (DstipLearned()) {
        destination_.sin_family = AF_INET;
        destination_.sin_addr.s_addr = DstipAddress();
        destination_.sin_port = htons(port_);
        sendto(socket_, packet_, length + kHeaderBytes, 0,
               reinterpret_cast<SOCKADDR*>(&destination_), sizeof(destination_));
    }
    timestamp_ += timestamp_step_;
}

// --- ring -----------------------------------------------------------------------------

AudioRing& AudioRing::Get() {
    static AudioRing ring;
    return ring;
}

void AudioRing::Reset() {
    sender = nullptr;
    prebuffer = 0;
    write_index_ = 0;
    read_index_ = 0;
    filled_ = 0;
}

void AudioRing::Add(const BYTE* data, size_t bytes, int chunk_bytes, int sample_rate) {
    if (chunk_bytes <= 0 || chunk_bytes > kSlotBytes) return;
    if (filled_ >= chunk_bytes) filled_ = 0;  // a chunk size that changed: start a fresh chunk
    size_t offset = 0;
    while (offset < bytes) {
        Slot& slot = slots_[write_index_];
        if (filled_ == 0) std::memset(slot.data, 0, sizeof(slot.data));
        const size_t take = std::min(bytes - offset, static_cast<size_t>(chunk_bytes - filled_));
        // Silence stays as the cleared slot's zeros.
        if (data) std::memcpy(slot.data + filled_, data + offset, take);
        filled_ += static_cast<int32_t>(take);
        offset += take;
        if (filled_ == chunk_bytes) {
            slot.length = chunk_bytes;
            filled_ = 0;
            Commit(sample_rate);
        }
    }
}

void AudioRing::Commit(int sample_rate) {
    // The first send waits until prebuffer chunks are held back; from then on each new
    // chunk sends the oldest one.
    if (std::abs(write_index_ - read_index_) >= prebuffer) {
        const Slot& oldest = slots_[read_index_];
        if (sender) sender->Send(oldest.data, oldest.length, sample_rate);
        prebuffer = 0;
        read_index_ = (read_index_ + 1) % kSlots;
    }
    write_index_ = (write_index_ + 1) % kSlots;
}

void SendCapturedAudio(IAudioCaptureClient* capture, int sample_rate, int block_align) {
    AudioRing& ring = AudioRing::Get();
    UINT32 packet_frames = 0;
    if (FAILED(capture->GetNextPacketSize(&packet_frames))) return;
    while (packet_frames != 0) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        const HRESULT hr = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (FAILED(hr) || hr == AUDCLNT_S_BUFFER_EMPTY) return;
        if (g_settings.VemoAudioModel == 1) {
            const int chunk = sample_rate == 44100 ? kChunkBytes44100 : kChunkBytes;
            // A silent packet's buffer holds no sound of its own: it is sent as zeros.
            const BYTE* sound = (flags & AUDCLNT_BUFFERFLAGS_SILENT) ? nullptr : data;
            ring.Add(sound, static_cast<size_t>(frames) * static_cast<size_t>(block_align), chunk,
                     sample_rate);
        }
        if (FAILED(capture->ReleaseBuffer(frames))) return;
        if (FAILED(capture->GetNextPacketSize(&packet_frames))) return;
    }
}

// --- capture thread ----------------------------------------------------------------

namespace {

// Turns the mix format into 16-bit PCM in place; false for a format that cannot be.
bool MakePcm16(WAVEFORMATEX* format) {
    if (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        format->wFormatTag = WAVE_FORMAT_PCM;
    } else if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        auto* extensible = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format);
        if (IsEqualGUID(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) {
            extensible->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            extensible->Samples.wValidBitsPerSample = 16;
        } else if (!IsEqualGUID(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_PCM) ||
                   format->wBitsPerSample != 16) {
            return false;
        }
    } else if (format->wFormatTag != WAVE_FORMAT_PCM || format->wBitsPerSample != 16) {
        return false;
    }
    // A mix format that already is 16-bit PCM passes unchanged but for the derived values.
    format->wBitsPerSample = 16;
    format->nBlockAlign = static_cast<WORD>(format->nChannels * 2);
    format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
    return true;
}

template <typename T>
void SafeRelease(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

}  // namespace

DWORD WINAPI AudioCaptureThread(LPVOID parameter) {
    NameThisThread(L"vemo pc sound");
    auto* context = static_cast<AudioCaptureContext*>(parameter);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                  __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&enumerator));
    if (SUCCEEDED(hr)) hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    SafeRelease(enumerator);
    if (FAILED(hr) || !device) {
        // No playback device: nothing to capture.
        CoUninitialize();
        return 0;
    }

    IAudioClient* audio_client = nullptr;
    IAudioCaptureClient* capture_client = nullptr;
    WAVEFORMATEX* format = nullptr;
    REFERENCE_TIME device_period = 0;
    bool ready = false;
    do {
        if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                    reinterpret_cast<void**>(&audio_client)))) {
            break;
        }
        if (FAILED(audio_client->GetDevicePeriod(&device_period, nullptr))) break;
        if (FAILED(audio_client->GetMixFormat(&format))) break;
        if (g_settings.VemoAudioModel == 1 && !MakePcm16(format)) break;
        if (FAILED(audio_client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                            10000000, 0, format, nullptr))) {
            break;
        }
        UINT32 buffer_frames = 0;
        if (FAILED(audio_client->GetBufferSize(&buffer_frames))) break;
        context->sample_rate = static_cast<int32_t>(format->nSamplesPerSec);
        if (FAILED(audio_client->GetService(__uuidof(IAudioCaptureClient),
                                            reinterpret_cast<void**>(&capture_client)))) {
            break;
        }
        if (FAILED(audio_client->Start())) break;
        ready = true;
    } while (false);

    HANDLE timer = nullptr;
    if (ready) {
        timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
        LARGE_INTEGER due;
        due.QuadPart = -(device_period / 2);
        // Half the device period, in whole milliseconds; never 0, which would make the timer
        // fire only once.
        LONG period_ms = static_cast<LONG>(device_period / 2 / 10000);
        if (period_ms < 1) period_ms = 1;
        ready = timer && SetWaitableTimer(timer, &due, period_ms, nullptr, nullptr, FALSE);
    }
    if (ready) {
        const int block_align = format->nBlockAlign;
        HANDLE waits[2] = {context->stop_event, timer};
        for (;;) {
            const DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (result != WAIT_OBJECT_0 + 1) break;  // the stop event, or a failed wait
            SendCapturedAudio(capture_client, context->sample_rate, block_align);
        }
    }

    if (timer) {
        CancelWaitableTimer(timer);
        CloseHandle(timer);
    }
    if (format) CoTaskMemFree(format);
    SafeRelease(device);
    SafeRelease(audio_client);
    SafeRelease(capture_client);
    CoUninitialize();
    return 0;
}

// --- start and stop ------------------------------------------------------------------

AudioCaptureContext* StartPcSound() {
    std::lock_guard<std::mutex> lock(g_pc_sound_mutex);
    if (g_context) return g_context;

    g_listener = HeartbeatListener::Get();
    g_listener->Start();

    auto* context = new AudioCaptureContext;
    context->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    AudioRing& ring = AudioRing::Get();
    g_sender = new RtpAudioSender(static_cast<uint16_t>(g_settings.AudioCapturePort));
    ring.sender = g_sender;
    g_sender->Open();
    // One chunk is 5 ms; a negative delay holds nothing back.
    ring.prebuffer = g_settings.AudioDelayTime / 5;

    context->thread = CreateThread(nullptr, 0, AudioCaptureThread, context, 0, nullptr);
    g_context = context;
    return context;
}

void StopPcSound() {
    std::lock_guard<std::mutex> lock(g_pc_sound_mutex);
    if (g_context) {
        SetEvent(g_context->stop_event);
        if (g_context->thread) {
            WaitForSingleObject(g_context->thread, INFINITE);
            CloseHandle(g_context->thread);
        }
        CloseHandle(g_context->stop_event);
        delete g_context;
        g_context = nullptr;
    }
    if (g_listener) {
        g_listener->Stop();
        delete g_listener;
        g_listener = nullptr;
    }
    AudioRing::Get().Reset();
    if (g_sender) {
        g_sender->Close();
        delete g_sender;
        g_sender = nullptr;
    }
    // The next stream learns its destination afresh.
    Dstip.clear();
    g_dstip_learned.store(false);
    g_dstip_address.store(0);
}
