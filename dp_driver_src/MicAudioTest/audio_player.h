// The bridge's audio object: the virtual microphone's set-up, the forwarding of received
// microphone audio to the virtual audio device in 1920-byte blocks, and a DirectSound player
// on the virtual audio device's render side.
#pragma once

#include <windows.h>
#include <dsound.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

class AudioPlayer {
public:
    static AudioPlayer* GetInstance();

    int CreatPlayer(HWND hwnd, int rate, int channels, int bits);
    int StartPlayThread();
    static unsigned __stdcall PlayLoodThread(void* unused);
    void TakeFrame(unsigned char* destination, int* length, int index);
    void WaitFrame(int index);
    int StopPlay();

    // On the receive thread, before it receives: find the device, make its microphone the
    // default, open its control interface, record the outcome in logmic.txt.
    int SetupVirtualMic();
    bool FindCable();
    void SetDefaultMicByName();
    bool SetDefaultMicForAllRoles(LPCWSTR endpoint_id);
    void WriteMic(const unsigned char* payload, int length);
    // Ends the waits between device searches at once, for a bridge that is being stopped.
    void CancelSetup();

    struct Block {
        unsigned char* data;
        uint32_t fill;
    };

    IDirectSound8* device = nullptr;
    IDirectSoundBuffer8* buffer8 = nullptr;
    IDirectSoundBuffer* buffer = nullptr;
    IDirectSoundNotify* notify = nullptr;
    DSBPOSITIONNOTIFY notifyPositions[4] = {};
    HANDLE notifyEvents[4] = {};
    HANDLE spareEvent = nullptr;
    HANDLE blockDoneEvent = nullptr;
    HANDLE stopDoneEvent = nullptr;
    Block blocks[8] = {};
    std::atomic<bool> running{false};
    uint64_t lastTick = 0;
    uint64_t thisTick = 0;
    uint64_t tickDelta = 0;
    int rate = 48000;
    int channels = 2;
    int bits = 16;
    int resetMark = 0;
    // The playback thread, kept so that StopPlay can wait for its end.
    HANDLE playThread = nullptr;
    HANDLE setupCancelEvent = nullptr;

private:
    AudioPlayer();
};

// Size in bytes of a queue block and of a buffer block; 1920 once the player is created.
extern int blockSize;
// The block gathered for the virtual audio device, and how full it is.
extern unsigned char micBlock[1920];
extern int micBlockFill;
// "logmic.txt" in the working folder, opened before main; null when it could not be opened.
extern FILE* logMicFile;

// Microseconds since 1970-01-01 00:00 UTC.
uint64_t GetTimeMicros();
