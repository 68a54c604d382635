// The bridge's controller: the log tool and the audio player, an idle message thread, the
// player's playback thread and the receive thread that takes the headset's microphone
// datagrams (MicAudioPacket) from UDP and forwards their payloads to the virtual audio device.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// MicAudioPacket: a 12-byte RTP header (version 2 in the top bits of byte 0; nothing else of
// it is looked at) and 960 bytes of audio, 972 bytes in all.
constexpr int kMicPacketSize = 972;
constexpr int kRtpHeaderSize = 12;
constexpr int kSlotBufferSize = 1450;
// recv.pcm keeps the first 60 s of forwarded audio (32000 Hz, 2 channels, 16 bits), no more.
constexpr long kRecvDumpLimit = 60L * 32000 * 2 * 2;
// Another host's datagrams are taken only after the latched sender was silent this long.
constexpr uint64_t kSenderSilenceMs = 2000;

class __declspec(dllexport) TaskControl {
public:
    TaskControl();
    ~TaskControl();
    TaskControl& operator=(const TaskControl& other);
    TaskControl& operator=(TaskControl&& other);

    // 1 when the bridge runs, 0 when its set-up failed.
    int TaskControlInit(HWND hwnd, int port);
    int TaskEnd();
    static unsigned __stdcall TaskLoodThread(void* self);

private:
    friend struct TaskControlProbe;  // the unit's tests

    void SetDefaultMicphoneDevice();
    void SetDefaultSperkerDevice();
    void SetDefaultSperkerCommunicationsDevice();
    void SetDevice(LPCWSTR endpoint_id, bool communications_only);
    // The procedure the three above share: every active endpoint of the flow named like name.
    void SetDefaultForNamedEndpoints(int flow, const wchar_t* name, bool communications_only);

    int InitSocket(int port);
    int StartRecvThread();
    static unsigned __stdcall RecvLoodThread(void* self);
    bool ParseRtp(unsigned char* datagram, int length, unsigned char* slot, int* slot_length);
    int CloseRtpReceiver();
    // A datagram of our own to the bound socket's port: it ends a receive that waits on it.
    void WakeReceive();
    TaskControl& SetLoopThreadId(unsigned id);
    int BuildAdtsHeader(unsigned frame_length);
    int CopyPayloadAt13(unsigned char* source, int length);
    int CopyPayloadAt14(unsigned char* source, int length);
    // Whether a datagram from this sender is ours: the stream belongs to the first sender of a
    // valid datagram until it has been silent for kSenderSilenceMs.
    bool AcceptSender(const sockaddr_in& from, const unsigned char* datagram, int length);

    struct Slot {
        unsigned char* data;
        int length;
    };

public:
    int rate = 48000;
    int channels = 2;
    Slot slots[8] = {};
    int slotIndex = 0;
    SOCKET socketHandle = INVALID_SOCKET;
    unsigned stopThreadId = 0;
    std::atomic<bool> receiving{false};
    unsigned char adtsHeader[7] = {};
    unsigned char payload[kSlotBufferSize] = {};
    unsigned char packet[kSlotBufferSize] = {};
    HANDLE stopEvent = nullptr;
    unsigned char* rtpHeader = nullptr;
    unsigned char* packetData = nullptr;
    unsigned loopThreadId = 0;
    // The two threads, kept so that the stop can wait for their ends.
    HANDLE recvThread = nullptr;
    HANDLE loopThread = nullptr;
    // Set by the message thread once it has its message queue; the start waits for it.
    HANDLE loopQueueReady = nullptr;
    // The sender the stream is latched to (IPv4, network order) and when it was last heard.
    bool senderLatched = false;
    uint32_t latchedAddress = 0;
    uint64_t lastFromLatched = 0;
};

// Default endpoints and a clock, available to callers of the controller's units.
bool GetDefaultRenderDevice(struct IMMDevice** device);
bool GetDefaultRenderEndpoint(std::wstring& endpoint_id, std::wstring& friendly_name);
bool SetDefaultEndpointForAllRoles(LPCWSTR endpoint_id);

struct MicTimeValue {
    int32_t tv_sec;
    int32_t tv_usec;
};
int GetTimeOfDay(MicTimeValue* time);
