#include "task_control.h"

#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_player.h"
#include "headset_peer.h"
#include "kvxLogTool.h"
#include "mic_settings.h"

static_assert(kMicPacketSize == headset_peer::kMicAudioPacketSize, "MicAudioPacket size");
static_assert(kMicPacketSize - kRtpHeaderSize == headset_peer::kMicAudioPayloadSize, "MicAudioPacket payload");

namespace {

const UINT kStopMessage = WM_USER + 15;
const UINT kIdleMessage = WM_USER + 14;
// How often the stop is offered to the message thread before it is given up on.
const int kStopAttempts = 5;

void LogError(const char* text) {
    if (kvxLogTool* log = kvxLogTool::Instance()) log->LogError(text);
}

void LogInfo(const char* text) {
    if (kvxLogTool* log = kvxLogTool::Instance()) log->LogInfo(text);
}

}  // namespace

// Every field starts as declared; the socket as INVALID_SOCKET, not 0, which is a valid
// descriptor that a failed set-up must never close.
TaskControl::TaskControl() {}

TaskControl::~TaskControl() {}

TaskControl& TaskControl::operator=(const TaskControl& other) {
    rate = other.rate;
    channels = other.channels;
    std::memcpy(slots, other.slots, sizeof(slots));
    slotIndex = other.slotIndex;
    socketHandle = other.socketHandle;
    stopThreadId = other.stopThreadId;
    receiving = other.receiving.load();
    std::memcpy(adtsHeader, other.adtsHeader, sizeof(adtsHeader));
    std::memcpy(payload, other.payload, sizeof(payload));
    std::memcpy(packet, other.packet, sizeof(packet));
    stopEvent = other.stopEvent;
    rtpHeader = other.rtpHeader;
    packetData = other.packetData;
    loopThreadId = other.loopThreadId;
    recvThread = other.recvThread;
    loopThread = other.loopThread;
    loopQueueReady = other.loopQueueReady;
    senderLatched = other.senderLatched;
    latchedAddress = other.latchedAddress;
    lastFromLatched = other.lastFromLatched;
    return *this;
}

TaskControl& TaskControl::operator=(TaskControl&& other) { return *this = static_cast<const TaskControl&>(other); }

int TaskControl::TaskControlInit(HWND hwnd, int port) {
    kvxLogTool::GetInstance("AudioPlugin", 1);
    AudioPlayer* player = AudioPlayer::GetInstance();
    g_settings.ReadNoAAC();
    LogInfo("NoAAC samplerate=32000");
    if (!player->CreatPlayer(hwnd, 32000, 2, 16)) {
        LogError("CreatPlayer failed");
        player->StopPlay();
        return 0;
    }
    LogInfo("CreatPlayer ok");
    // The stop is a thread message, and a thread message posted to a thread that has no
    // message queue yet is refused and lost: the start goes on only once the message thread
    // has made its queue (or has ended).
    loopQueueReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    loopThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, TaskLoodThread, this, 0, &loopThreadId));
    SetLoopThreadId(loopThreadId);
    if (loopThread && loopQueueReady) {
        HANDLE started[2] = {loopQueueReady, loopThread};
        WaitForMultipleObjects(2, started, FALSE, INFINITE);
    }
    if (loopQueueReady) CloseHandle(loopQueueReady);
    loopQueueReady = nullptr;
    if (!player->StartPlayThread()) {
        player->StopPlay();
        return 0;
    }
    if (!InitSocket(port)) {
        LogError("InitSocket failed");
        player->StopPlay();
        CloseRtpReceiver();
        return 0;
    }
    LogInfo("InitSocket ok");
    if (StartRecvThread()) return 1;
    TaskEnd();
    return 0;
}

int TaskControl::TaskEnd() {
    CloseRtpReceiver();
    AudioPlayer::GetInstance()->StopPlay();
    return 0;
}

TaskControl& TaskControl::SetLoopThreadId(unsigned id) {
    stopThreadId = id;
    return *this;
}

int TaskControl::InitSocket(int port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        LogError("WSAStartup ERROR\n");
        return 0;
    }
    socketHandle = socket(AF_INET, SOCK_DGRAM, 0);
    // The microphone's port is the bridge's alone: with address reuse any local program could
    // bind it too and, on Windows, take every datagram. A second bridge then fails to bind.
    const BOOL exclusive = TRUE;
    setsockopt(socketHandle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof(exclusive));
    // Room for what arrives while the virtual microphone is set up (up to about 6 s).
    const int receiveBuffer = 0xA00000;
    setsockopt(socketHandle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
               sizeof(receiveBuffer));
    if (socketHandle == INVALID_SOCKET) {
        LogError("UDP socket creation ERROR\n");
        return 0;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<u_short>(port));
    if (bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        LogError("UDP bind ERROR\n");
        return 0;
    }
    for (Slot& slot : slots) {
        slot.data = static_cast<unsigned char*>(std::malloc(kSlotBufferSize));
        std::memset(slot.data, 0, 4);
        slot.length = 0;
    }
    return 1;
}

int TaskControl::StartRecvThread() {
    receiving = true;
    recvThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RecvLoodThread, this, 0, nullptr));
    if (!recvThread) receiving = false;
    return recvThread ? 1 : 0;
}

bool TaskControl::AcceptSender(const sockaddr_in& from, const unsigned char* datagram, int length) {
    const uint64_t now = GetTickCount64();
    if (senderLatched && from.sin_addr.s_addr == latchedAddress) {
        lastFromLatched = now;
        return true;
    }
    if (senderLatched && now - lastFromLatched < kSenderSilenceMs) return false;
    const bool valid = length == kMicPacketSize && (datagram[0] >> 6) == 2;
    // Before the first valid datagram everything counts as it arrives; after a silence only a
    // valid datagram takes the stream over.
    if (!valid) return !senderLatched;
    senderLatched = true;
    latchedAddress = from.sin_addr.s_addr;
    lastFromLatched = now;
    return true;
}

unsigned __stdcall TaskControl::RecvLoodThread(void* arg) {
    TaskControl* self = static_cast<TaskControl*>(arg);
    AudioPlayer* player = AudioPlayer::GetInstance();
    player->SetupVirtualMic();
    FILE* dump = fopen("recv.pcm", "wb+");
    long dumped = 0;
    int counter = 0;
    unsigned char datagram[kSlotBufferSize];
    while (self->receiving) {
        std::memset(datagram, 0, sizeof(datagram));
        sockaddr_in from{};
        int fromLength = sizeof(from);
        const int received = recvfrom(self->socketHandle, reinterpret_cast<char*>(datagram), sizeof(datagram), 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Woken for the stop (CloseRtpReceiver's own datagram, or any other).
        if (!self->receiving) break;
        if (received >= 0 && !self->AcceptSender(from, datagram, received)) continue;
        ++counter;
        if (counter < 30 || g_settings.ReadMicWork() == 0) {
            LogInfo("Receive data\n");
            if (g_settings.ReadMicWork() == 0) counter = 0;
            continue;
        }
        if (received != kMicPacketSize) continue;
        Slot& slot = self->slots[self->slotIndex];
        if (!slot.data) {
            LogInfo("buf null\n");
            continue;
        }
        if (!self->ParseRtp(datagram, received, slot.data, &slot.length)) {
            LogInfo("rtp error data\n");
            continue;
        }
        if (dump && dumped + slot.length <= kRecvDumpLimit) {
            fwrite(slot.data, 1, static_cast<size_t>(slot.length), dump);
            dumped += slot.length;
        }
        player->WriteMic(slot.data, slot.length);
        self->slotIndex = (self->slotIndex + 1) % 8;
    }
    if (dump) fclose(dump);
    SetEvent(self->stopEvent);
    LogError("RecvLoodThread exit");
    return 0;
}

bool TaskControl::ParseRtp(unsigned char* datagram, int length, unsigned char* slot, int* slot_length) {
    *slot_length = 0;
    // Nothing is copied from a datagram too short for its header or too long for the buffers.
    if (!datagram || !slot || length < kRtpHeaderSize || length > kSlotBufferSize) return false;
    std::memcpy(packet, datagram, static_cast<size_t>(length));
    rtpHeader = packet;
    packetData = packet;
    if ((packet[0] >> 6) != 2) return false;
    std::memset(adtsHeader, 0, sizeof(adtsHeader));
    std::memcpy(slot, packet + kRtpHeaderSize, static_cast<size_t>(length - kRtpHeaderSize));
    *slot_length = length - kRtpHeaderSize;
    return true;
}

void TaskControl::WakeReceive() {
    sockaddr_in local{};
    int size = sizeof(local);
    if (getsockname(socketHandle, reinterpret_cast<sockaddr*>(&local), &size) != 0) return;
    if (local.sin_addr.s_addr == htonl(INADDR_ANY)) local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const SOCKET waker = socket(AF_INET, SOCK_DGRAM, 0);
    if (waker == INVALID_SOCKET) return;
    sendto(waker, "", 1, 0, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    closesocket(waker);
}

int TaskControl::CloseRtpReceiver() {
    if (!stopEvent) stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    receiving = false;
    AudioPlayer::GetInstance()->CancelSetup();
    bool receiverEnded = true;
    if (recvThread) {
        // The thread may be between its look at `receiving` and its next receive, so the
        // socket stays open until it has ended: Windows gives a closed socket's handle value
        // to the next socket at once, and that receive could wait on (and read) another
        // component's socket. A datagram of our own to the socket's port wakes the receive
        // (shutdown would not wake it on Windows); it is sent again, should one be lost,
        // for up to a second.
        const ULONGLONG giveUp = GetTickCount64() + 1000;
        do {
            WakeReceive();
            receiverEnded = WaitForSingleObject(recvThread, 100) == WAIT_OBJECT_0;
        } while (!receiverEnded && GetTickCount64() < giveUp);
        if (receiverEnded) {
            CloseHandle(recvThread);
            recvThread = nullptr;
        }
    }
    // A receive thread that has not ended keeps its socket and its slots: they go with the
    // process.
    if (receiverEnded) {
        if (socketHandle != INVALID_SOCKET) closesocket(socketHandle);
        socketHandle = INVALID_SOCKET;
        for (Slot& slot : slots) {
            std::free(slot.data);
            slot.data = nullptr;
            slot.length = 0;
        }
    }
    ResetEvent(stopEvent);
    for (int attempt = 0; loopThread && attempt < kStopAttempts; ++attempt) {
        PostThreadMessageW(stopThreadId, kStopMessage, 0, 0);
        const DWORD waited = WaitForSingleObject(loopThread, 1000);
        if (waited == WAIT_OBJECT_0) {
            CloseHandle(loopThread);
            loopThread = nullptr;
        } else if (waited == WAIT_TIMEOUT) {
            printf("timeout\n");
        }
    }
    if (!loopThread && receiverEnded) {
        CloseHandle(stopEvent);
        stopEvent = nullptr;
    }
    LogError("CloseRtpReceiver ok\n");
    return 0;
}

unsigned __stdcall TaskControl::TaskLoodThread(void* arg) {
    TaskControl* self = static_cast<TaskControl*>(arg);
    MSG msg;
    PeekMessageW(&msg, nullptr, kIdleMessage, kStopMessage, PM_NOREMOVE);
    if (self->loopQueueReady) SetEvent(self->loopQueueReady);
    g_settings.ReadChangeSpeaker();
    while (GetMessageW(&msg, nullptr, kIdleMessage, kStopMessage) > 0) {
        if (msg.message == kStopMessage) break;
    }
    SetEvent(self->stopEvent);
    LogError("TaskLoodThread exit\n");
    return 0;
}

int TaskControl::BuildAdtsHeader(unsigned frame_length) {
    int index = -1;
    switch (rate) {
        case 96000: index = 0; break;
        case 88200: index = 1; break;
        case 64000: index = 2; break;
        case 48000: index = 3; break;
        case 44100: index = 4; break;
        case 32000: index = 5; break;
        case 24000: index = 6; break;
        case 16000: index = 8; break;
        case 8000: index = 11; break;
        default: break;
    }
    const unsigned channelConfig = 2;
    const unsigned profile = 1;  // AAC LC (object type 2, written minus one)
    adtsHeader[0] = 0xFF;
    adtsHeader[1] = 0xF9;
    adtsHeader[2] = static_cast<unsigned char>((profile << 6) | (index >= 0 ? static_cast<unsigned>(index) << 2 : 0) |
                                               ((channelConfig >> 2) & 1));
    adtsHeader[3] = static_cast<unsigned char>(((channelConfig & 3) << 6) | ((frame_length >> 11) & 3));
    adtsHeader[4] = static_cast<unsigned char>((frame_length >> 3) & 0xFF);
    adtsHeader[5] = static_cast<unsigned char>(((frame_length & 7) << 5) | 0x1F);
    adtsHeader[6] = 0xFC;
    return 1;
}

int TaskControl::CopyPayloadAt13(unsigned char* source, int length) {
    if (source && length >= 0 && length <= kSlotBufferSize) std::memcpy(payload, source + 13, static_cast<size_t>(length));
    return 1;
}

int TaskControl::CopyPayloadAt14(unsigned char* source, int length) {
    if (source && length >= 0 && length <= kSlotBufferSize) std::memcpy(payload, source + 14, static_cast<size_t>(length));
    return 1;
}
