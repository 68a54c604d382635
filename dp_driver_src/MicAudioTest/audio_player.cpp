/*
 * Runs a process-wide AudioPlayer in two parts: the virtual microphone and a DirectSound player.
 * SetupVirtualMic polls for the cable device, makes its capture endpoint the default and opens the
 * microphone. After that, WriteMic regroups incoming audio into 1920-byte blocks for
 * tryWriteToMicrophone. For playback, CreatPlayer builds a looping buffer of four 1920-byte
 * blocks, each with a notification event, and StartPlayThread runs PlayLoodThread, which waits for
 * a full queue block, copies it into the buffer and moves the write position on. A queue block
 * counts as ready only when its fill equals blockSize, and TakeFrame zeroes fill after copying.
 * StopPlay clears running and waits for the thread before it frees the events and blocks.
 */
#include "audio_player.h"

#include <objbase.h>
#include <process.h>
#include <setupapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "endpoint_names.h"
#include "kvxLogTool.h"
#include "mic_settings.h"
#include "policy_config.h"
#include "virtual_mic.h"

// Zero until CreatPlayer sets it; WaitFrame and TakeFrame compare each block's fill against it,
// and the DirectSound buffer is four times its size.
int blockSize = 0;
unsigned char micBlock[1920];
// Carries a partly gathered block from one WriteMic call to the next.
int micBlockFill = 0;
// Opened with "wb+", so each run starts the file empty.
FILE* logMicFile = fopen("logmic.txt", "wb+");

namespace {

// FindCable looks for this text as a substring of a device's hardware-id property, or of its
// description when the ids cannot be read.
const char kCableHardwareId[] = "VirtualAudioCable_83ed7f0e-2028-4956-b0b4-39c76fdaef1d";
// Matched as a substring of each DirectSound device description in CreatPlayer.
const wchar_t kRenderDeviceName[] = L"Ombrix Virtual Audio";
// "麦克风 (Vemo Streaming Virtual Audio)": the virtual microphone's name on Chinese Windows.
const wchar_t kVirtualMicFullName[] = L"\u9EA6\u514B\u98CE (Vemo Streaming Virtual Audio)";

// Does nothing until kvxLogTool::GetInstance has created the tool, because Instance returns null
// before that.
void LogError(const char* text) {
    if (kvxLogTool* log = kvxLogTool::Instance()) log->LogError(text);
}

void LogInfo(const char* text) {
    if (kvxLogTool* log = kvxLogTool::Instance()) log->LogInfo(text);
}

// One record of logmic.txt: the text and its terminating zero, flushed at once.
void WriteRecord(const char* text) {
    // Without the file, the record is dropped without notice.
    if (!logMicFile) return;
    // The length includes the terminating zero, so records in the file are separated by zero
    // bytes; "vac init ok" takes 12 bytes.
    fwrite(text, 1, std::strlen(text) + 1, logMicFile);
    fflush(logMicFile);
}

// hasId is false for the primary sound driver entry, which DirectSound reports with a null GUID.
struct PlaybackDevice {
    bool hasId;
    GUID id;
    wchar_t description[256];
};

// Copies at most 255 characters and terminates the copy explicitly, because wcsncpy leaves it
// unterminated for sources of 255 characters or more. Returning TRUE keeps the enumeration going
// over every device.
BOOL CALLBACK CollectDevice(LPGUID guid, LPCWSTR description, LPCWSTR, LPVOID context) {
    PlaybackDevice d{};
    d.hasId = guid != nullptr;
    if (guid) d.id = *guid;
    if (description) {
        std::wcsncpy(d.description, description, 255);
        d.description[255] = L'\0';
    }
    static_cast<std::vector<PlaybackDevice>*>(context)->push_back(d);
    return TRUE;
}

}  // namespace

// FILETIME counts 100-nanosecond ticks. Subtracting the tick count at the Unix epoch and dividing
// by 10 gives microseconds: 10,000,000 ticks past the epoch become 1,000,000.
uint64_t GetTimeMicros() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (ticks - 116444736000000000ull) / 10;
}

AudioPlayer::AudioPlayer() {
    // Manual-reset, so once CancelSetup signals it, every later wait in SetupVirtualMic returns at
    // once.
    setupCancelEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

AudioPlayer* AudioPlayer::GetInstance() {
    // The static is initialised once, thread-safely, on the first call. The raw storage is zeroed
    // and then the private constructor runs in it by placement new.
    static AudioPlayer* instance = [] {
        void* storage = ::operator new(sizeof(AudioPlayer));
        std::memset(storage, 0, sizeof(AudioPlayer));
        return new (storage) AudioPlayer;
    }();
    return instance;
}

int AudioPlayer::CreatPlayer(HWND hwnd, int rate_, int channels_, int bits_) {
    // The cooperative level needs a window: the foreground one, else the desktop, and the caller's
    // hwnd only when both are null.
    HWND window = GetForegroundWindow();
    if (!window) window = GetDesktopWindow();
    if (!window) window = hwnd;

    // Refreshes g_settings.NoAAC from the ini file; the return value is ignored.
    g_settings.ReadNoAAC();
    // The block size is 1920 bytes whatever format is passed. At 48000 Hz, 2 channels and 16 bits
    // that is 10 ms of audio (192000 bytes per second / 100).
    blockSize = 1920;

    spareEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    blockDoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    std::vector<PlaybackDevice> devices;
    // Only the outcome of the enumeration is logged; with an empty list, chosen stays as it was
    // initialised.
    if (SUCCEEDED(DirectSoundEnumerateW(CollectDevice, &devices))) {
        LogError("Operation completed successfully.\n");
    } else {
        LogError("Houston, we have a problem.\n");
    }
    // The last device named like the virtual audio device; the default one when none is.
    GUID chosen{};
    // Each match overwrites chosen, so the last match in enumeration order wins.
    for (const PlaybackDevice& d : devices) {
        if (d.hasId && std::wcsstr(d.description, kRenderDeviceName)) chosen = d.id;
    }

    if (FAILED(DirectSoundCreate8(&chosen, &device, nullptr))) {
        LogError("DirectSoundCreate8 failed");
        return 0;
    }
    if (FAILED(device->SetCooperativeLevel(window, DSSCL_PRIORITY))) {
        LogError("SetCooperativeLevel failed");
        return 0;
    }
    device->Compact();
    resetMark = 0;

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels_);
    format.nSamplesPerSec = static_cast<DWORD>(rate_);
    // At 48000 Hz, 16 bits and 2 channels: 48000*2*2 = 192000 bytes per second and a block align
    // of 4. bits_ is cut to whole bytes by the integer division.
    format.nAvgBytesPerSec = static_cast<DWORD>(rate_ * (bits_ / 8) * channels_);
    format.nBlockAlign = static_cast<WORD>(channels_ * (bits_ / 8));
    format.wBitsPerSample = static_cast<WORD>(bits_);
    format.cbSize = 0;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(DSBUFFERDESC);
    // CTRLPOSITIONNOTIFY is required for the notify interface queried below. GLOBALFOCUS keeps the
    // buffer audible while another application has focus.
    desc.dwFlags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS |
                   DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_LOCDEFER;
    // Four blocks of 1920 bytes make 7680 bytes, with one notification position per block.
    desc.dwBufferBytes = static_cast<DWORD>(4 * blockSize);
    desc.lpwfxFormat = &format;
    rate = rate_;
    bits = bits_;
    channels = channels_;

    if (FAILED(device->CreateSoundBuffer(&desc, &buffer, nullptr))) {
        LogError("CreateSoundBuffer failed");
        return 0;
    }
    if (FAILED(buffer->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&buffer8)))) {
        LogError("QueryInterface  IID_IDirectSoundBuffer8 failed");
        return 0;
    }
    // 0 is full volume on DirectSound's attenuation scale in hundredths of a decibel.
    if (FAILED(buffer->SetVolume(0))) return 0;
    LogInfo("buffer create success");
    if (FAILED(buffer8->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)))) {
        LogError("QueryInterface IID_IDirectSoundNotify failed");
        return 0;
    }
    // These are auto-reset events at the start of each block: offsets 0, 1920, 3840 and 5760.
    for (int k = 0; k < 4; ++k) {
        notifyEvents[k] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        notifyPositions[k].dwOffset = static_cast<DWORD>(k * 1920);
        notifyPositions[k].hEventNotify = notifyEvents[k];
    }
    // Every one of the eight queue blocks gets blockSize bytes; a fill of 0 marks a block empty.
    for (Block& b : blocks) {
        b.data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(blockSize)));
        b.fill = 0;
    }
    // Positions are set while the buffer is stopped, before StartPlayThread calls Play. The buffer
    // keeps them after notify is released.
    notify->SetNotificationPositions(4, notifyPositions);
    notify->Release();
    LogError("CreatPlayer ok");
    return 1;
}

int AudioPlayer::StartPlayThread() {
    resetMark = 0;
    // Set before the thread runs: a StopPlay that comes first must find it to clear.
    running = true;
    // The thread takes no argument and reaches the object through GetInstance; a return of 0 means
    // the thread was not created.
    playThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, PlayLoodThread, nullptr, 0, nullptr));
    if (!playThread) {
        running = false;
        return 0;
    }
    return 1;
}

unsigned __stdcall AudioPlayer::PlayLoodThread(void*) {
    AudioPlayer* self = GetInstance();
    // Plays from offset 0 in a loop. If buffer8 was never set, the loop still runs but writes
    // nothing.
    if (self->buffer8) {
        self->buffer8->SetCurrentPosition(0);
        self->buffer8->Play(0, 0xFFFFFFFF, DSBPLAY_LOOPING);
    }
    bool volumeOn = true;
    int blockIndex = 0;
    int passCount = 0;
    DWORD lastWait = 0;
    bool firstPass = true;
    uint64_t noted = 0;
    DWORD writePosition = 0;
    while (self->running) {
        if (firstPass) LogError("play loop");
        // MicWork is reread from the ini file on every pass: 0 mutes the buffer, 1 restores full
        // volume, and other values leave it as it is. volumeOn keeps SetVolume from being called
        // on every pass.
        const int32_t micWork = g_settings.ReadMicWork();
        if (micWork == 0 && volumeOn) {
            if (self->buffer) self->buffer->SetVolume(DSBVOLUME_MIN);
            volumeOn = false;
        } else if (micWork == 1 && !volumeOn) {
            if (self->buffer) self->buffer->SetVolume(DSBVOLUME_MAX);
            volumeOn = true;
        }
        // The first pass only waits for queue block 3 to fill and writes nothing, so writing
        // starts with block 0 on the next pass.
        if (firstPass) {
            firstPass = false;
            self->WaitFrame(3);
            LogError("play loop");
            continue;
        }
        self->tickDelta = self->thisTick - self->lastTick;
        // lastWait starts at 0, so the first writing pass runs. After that, a block is written
        // only when the previous wait returned one of the four notification events, not on a
        // timeout.
        if (lastWait <= WAIT_OBJECT_0 + 3) {
            self->WaitFrame(blockIndex);
            noted = GetTimeMicros();
            void* region = nullptr;
            DWORD regionBytes = 0;
            // Locks one block at writePosition. Positions stay multiples of 1920 in a 7680-byte
            // buffer, so the locked region never wraps and the second pointer pair is not needed.
            if (self->buffer8 &&
                SUCCEEDED(self->buffer8->Lock(writePosition, static_cast<DWORD>(blockSize), &region, &regionBytes,
                                              nullptr, nullptr, 0))) {
                int taken = 0;
                // TakeFrame sets taken to blockSize. If running clears first, taken stays 0 and
                // writePosition does not move.
                self->TakeFrame(static_cast<unsigned char*>(region), &taken, blockIndex);
                if (++passCount < 10) LogError("play ing");
                // Example: 5760 + 1920 = 7680, which becomes 0 again, the start of the buffer.
                writePosition = (writePosition + static_cast<DWORD>(taken)) % static_cast<DWORD>(4 * blockSize);
                self->buffer8->Unlock(region, regionBytes, nullptr, 0);
            }
            // The queue index cycles over 0 to 7 while buffer blocks cycle over 0 to 3. While
            // taken stays 1920, queue block i lands in buffer block i % 4.
            blockIndex = (blockIndex + 1) % 8;
            SetEvent(self->blockDoneEvent);
        }
        // Waits up to 10 ms for the play cursor to reach any block start; the result decides
        // whether the next pass writes.
        lastWait = WaitForMultipleObjects(4, self->notifyEvents, FALSE, 10);
        LogError(("timespace=" + std::to_string(GetTimeMicros() - noted)).c_str());
        self->lastTick = self->thisTick;
        self->thisTick = GetTimeMicros();
    }
    // StopPlay creates this event before it clears running, so it exists by the time the loop
    // ends.
    SetEvent(self->stopDoneEvent);
    LogError("PlayLoodThread exit\n");
    return 1;
}

// Polls every millisecond and returns early once running is cleared, so StopPlay is not held up.
void AudioPlayer::WaitFrame(int index) {
    while (running && blocks[index].fill != static_cast<uint32_t>(blockSize)) Sleep(1);
}

// Polls every millisecond until the block is full, then copies blockSize bytes, reports the length
// and zeroes fill to mark the block empty. If running clears first, it returns with *length
// untouched.
void AudioPlayer::TakeFrame(unsigned char* destination, int* length, int index) {
    while (running) {
        Block& b = blocks[index];
        if (b.fill == static_cast<uint32_t>(blockSize)) {
            std::memcpy(destination, b.data, static_cast<size_t>(blockSize));
            *length = static_cast<int>(b.fill);
            b.fill = 0;
            return;
        }
        Sleep(1);
        printf("not get audio\n");
    }
}

int AudioPlayer::StopPlay() {
    // The playback thread signals this event on exit. It is manual-reset, so the signal stays set
    // until the handle is closed.
    stopDoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    running = false;
    // The events and blocks the playback thread uses go only once it has ended; a thread that
    // was never started is not waited for.
    bool ended = true;
    if (playThread) {
        // Each wait lasts up to 2 s; a thread polling in WaitFrame or TakeFrame leaves its loop
        // once running is false.
        ended = WaitForSingleObject(stopDoneEvent, 2000) == WAIT_OBJECT_0 &&
                WaitForSingleObject(playThread, 2000) == WAIT_OBJECT_0;
        if (ended) {
            CloseHandle(playThread);
            playThread = nullptr;
        }
    }
    if (ended) {
        // Each handle is set to null after closing, so a second StopPlay closes nothing twice.
        for (HANDLE* event : {&blockDoneEvent, &spareEvent, &stopDoneEvent}) {
            if (*event) CloseHandle(*event);
            *event = nullptr;
        }
        // free of a null pointer does nothing, so blocks that were never allocated pass through as
        // well.
        for (Block& b : blocks) {
            std::free(b.data);
            b.data = nullptr;
            b.fill = 0;
        }
    }
    LogError("StopPlay\n");
    return 0;
}

void AudioPlayer::CancelSetup() { SetEvent(setupCancelEvent); }

int AudioPlayer::SetupVirtualMic() {
    int failed = 0;
    // Searches up to six times, one second apart, and returns 1 at once when CancelSetup has
    // signalled. After six failed searches the loop gives up and set-up goes on anyway.
    while (!FindCable()) {
        if (WaitForSingleObject(setupCancelEvent, 1000) == WAIT_OBJECT_0) return 1;
        if (++failed == 6) break;
        LogError("not find vac");
    }
    printf("find device\n");
    // Runs whether or not the device was found.
    SetDefaultMicByName();
    printf("SetDefaultMicDevice\n");
    // The outcome goes to logmic.txt, not to the log tool.
    WriteRecord(tryInitMicrophone() ? "vac init ok" : "vac init error");
    return 1;
}

bool AudioPlayer::FindCable() {
    // Lists every present device of every class.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return false;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(SP_DEVINFO_DATA);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        BYTE text[260];
        std::memset(text, 0, sizeof(text));
        // Devices without a readable description are skipped. Reading 259 of the 260 bytes keeps
        // the last byte zero. A hardware-id property is a list of zero-separated strings, so
        // strstr sees only the first id.
        if (!SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_DEVICEDESC, nullptr, text, 259, nullptr)) continue;
        // Where the hardware ids cannot be read, the description is what is searched.
        SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, nullptr, text, 259, nullptr);
        if (std::strstr(reinterpret_cast<const char*>(text), kCableHardwareId)) {
            printf("find %s\n", kCableHardwareId);
            SetupDiDestroyDeviceInfoList(set);
            return true;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return false;
}

void AudioPlayer::SetDefaultMicByName() {
    // COM stays initialised on the receive thread from here on; tryInitMicrophone relies on it.
    if (FAILED(CoInitialize(nullptr))) return;
    VisitNamedEndpoints(eCapture, DEVICE_STATE_ACTIVE, false, [this](IMMDevice*, LPCWSTR id, LPCWSTR name) {
        // A substring match against the full localised name; endpoints whose names cannot be read
        // never reach this check.
        if (!std::wcsstr(name, kVirtualMicFullName)) return true;
        SetDefaultMicForAllRoles(id);
        return false;  // the first match wins
    });
}

// Sets the console, multimedia and communications defaults.
bool AudioPlayer::SetDefaultMicForAllRoles(LPCWSTR endpoint_id) { return SetDefaultForRoles(endpoint_id, false); }

// Joins or splits the payload into 1920-byte blocks. With 500 bytes already held and a 3000-byte
// payload, 1420 bytes complete a block, which is written, and the other 1580 stay in micBlock for
// the next call. A length of zero or less does nothing.
void AudioPlayer::WriteMic(const unsigned char* payload, int length) {
    while (length > 0) {
        const int room = 1920 - micBlockFill;
        const int n = length < room ? length : room;
        std::memcpy(micBlock + micBlockFill, payload, static_cast<size_t>(n));
        micBlockFill += n;
        payload += n;
        length -= n;
        if (micBlockFill == 1920) {
            if (!tryWriteToMicrophone(micBlock, 1920)) WriteRecord("vac write error");
            // The block is dropped whether or not the device took it.
            micBlockFill = 0;
        }
    }
}
