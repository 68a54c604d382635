// DirectSound on the simulated machine: its devices, a looping buffer's cursor and notifications.
#include <dsound.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vemo/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// One enumerated entry. has_id is false when the callback got a null GUID, as the primary driver's
// entry does, and id is then left as the all-zero GUID.
struct Listed {
    bool has_id;
    GUID id;
    std::wstring description;
};

// Copies every entry into the vector passed as context. Returning TRUE asks the enumeration to go
// on to the next device.
BOOL CALLBACK Collect(LPGUID guid, LPCWSTR description, LPCWSTR, LPVOID context) {
    auto* list = static_cast<std::vector<Listed>*>(context);
    list->push_back({guid != nullptr, guid ? *guid : GUID{}, description});
    return TRUE;
}

// Counts its calls and returns FALSE, which stops the enumeration. The test uses this to check
// that a single call follows.
BOOL CALLBACK First(LPGUID, LPCWSTR, LPCWSTR, LPVOID context) {
    ++*static_cast<int*>(context);
    return FALSE;
}

class DirectSoundTest : public ::testing::Test {
protected:
    // Two active render endpoints, one disabled render endpoint and one capture endpoint. The
    // tests expect only the two active render endpoints to become devices.
    void SetUp() override {
        machine_.Write("endpoints.txt",
                       "render active {r1} Speakers (Ombrix Virtual Audio)\n"
                       "render disabled {r2} Disabled Speakers\n"
                       "capture active {c1} Microphone\n"
                       "render active {r3} Headphones (USB)\n");
    }
    std::vector<Listed> Enumerate() {
        std::vector<Listed> list;
        EXPECT_EQ(DirectSoundEnumerateW(Collect, &list), DS_OK);
        return list;
    }
    // The lines the simulated DirectSound writes to dsound.txt in the machine folder. The tests
    // search them for the calls made.
    std::string Records() const {
        std::string text;
        vemo::machine::ReadWholeFile((machine_.path() / "dsound.txt").string(), &text);
        return text;
    }
    // A priority-level device with a looping 16-bit stereo buffer at the given rate.
    IDirectSoundBuffer* MakeBuffer(IDirectSound8** device, DWORD rate, DWORD bytes, DWORD flags) {
        // A null GUID asks for the default device, and a buffer can only be created once the
        // priority level is set.
        EXPECT_EQ(DirectSoundCreate8(nullptr, device, nullptr), DS_OK);
        EXPECT_EQ((*device)->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = rate;
        format.wBitsPerSample = 16;
        // A block align of 4 is 2 channels of 2 bytes each, so 8000 Hz gives 32000 bytes per
        // second.
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = rate * 4;
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(DSBUFFERDESC);
        desc.dwFlags = flags;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &format;
        IDirectSoundBuffer* buffer = nullptr;
        EXPECT_EQ((*device)->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
        return buffer;
    }

    TempDir machine_;
    // root_ is built from machine_'s path, so machine_ must be declared first: members are
    // initialized in declaration order.
    MachineRoot root_{machine_.path().string()};
};

TEST_F(DirectSoundTest, DevicesAreTheActiveRenderEndpointsAfterThePrimaryDriver) {
    const auto list = Enumerate();
    // The expected three entries are the primary driver followed by the two active render
    // endpoints, in file order.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(list[0].has_id);
    EXPECT_EQ(list[0].description, L"Primary Sound Driver");
    EXPECT_EQ(list[1].description, L"Speakers (Ombrix Virtual Audio)");
    EXPECT_EQ(list[2].description, L"Headphones (USB)");
    EXPECT_NE(list[1].id, list[2].id);
    // A second enumeration gives the same id, so ids can be kept and passed to DirectSoundCreate8
    // later.
    EXPECT_EQ(Enumerate()[1].id, list[1].id);  // stable
    int calls = 0;
    DirectSoundEnumerateW(First, &calls);
    EXPECT_EQ(calls, 1);

    IDirectSound8* device = nullptr;
    ASSERT_EQ(DirectSoundCreate8(&list[2].id, &device, nullptr), DS_OK);
    device->Release();
    const GUID zero{};
    // The records show that the all-zero GUID opened the Speakers endpoint, the first one listed.
    ASSERT_EQ(DirectSoundCreate8(&zero, &device, nullptr), DS_OK);  // the first device
    device->Release();
    GUID unknown = list[1].id;
    // Flipping one bit gives an id that no device has. It fails and leaves no create record.
    unknown.Data1 ^= 1;
    EXPECT_EQ(DirectSoundCreate8(&unknown, &device, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(Records(), "create Headphones (USB)\ncreate Speakers (Ombrix Virtual Audio)\n");

    // With only a capture endpoint left, even the primary driver entry disappears, and the default
    // device cannot be created.
    machine_.Write("endpoints.txt", "capture active {c1} Microphone\n");
    EXPECT_TRUE(Enumerate().empty());
    EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DSERR_NODRIVER);
}

TEST_F(DirectSoundTest, BuffersNeedACooperativeLevelAValidFormatAndTheirControls) {
    IDirectSound8* device = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 32000, 128000, 4, 16, 0};
    // 7680 bytes is 60 ms at 128000 bytes per second. The only flag is CTRLVOLUME, which shows up
    // as flags=0x80 in the record.
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, 7680, 0, &format, {}};
    IDirectSoundBuffer* buffer = nullptr;
    // Without a cooperative level, both buffer creation and Compact are refused.
    EXPECT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_PRIOLEVELNEEDED);
    EXPECT_EQ(device->Compact(), DSERR_PRIOLEVELNEEDED);
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
    EXPECT_EQ(device->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    EXPECT_EQ(device->Compact(), DS_OK);
    format.nAvgBytesPerSec = 1;
    EXPECT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_BADFORMAT);
    format.nAvgBytesPerSec = 128000;
    desc.dwSize = 20;
    EXPECT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_INVALIDPARAM);
    desc.dwSize = sizeof(DSBUFFERDESC);
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    IDirectSoundNotify* notify = nullptr;
    // The buffer lacks DSBCAPS_CTRLPOSITIONNOTIFY, so it offers no notify interface.
    EXPECT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), E_NOINTERFACE);
    // -10000 is the lowest volume the buffer accepts; one step below it is rejected.
    EXPECT_EQ(buffer->SetVolume(-10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetVolume(-10000), DS_OK);
    LONG volume = 0;
    EXPECT_EQ(buffer->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, -10000);
    // The nonzero priority argument is accepted only from a buffer created with DSBCAPS_LOCDEFER.
    EXPECT_EQ(buffer->Play(0, 0xFFFFFFFF, DSBPLAY_LOOPING), DSERR_INVALIDPARAM);  // no LOCDEFER
    buffer->Release();
    device->Release();
    EXPECT_NE(Records().find("buffer flags=0x80 bytes=7680 pcm rate=32000 channels=2 bits=16\nvolume -10000\n"),
              std::string::npos);
}

TEST_F(DirectSoundTest, ALoopingBufferSignalsEachBlockStartInOrderAtItsByteRate) {
    IDirectSound8* device = nullptr;
    // 8000 frames/s, 4 bytes each: a 1920-byte block lasts 60 ms, the buffer 240 ms.
    IDirectSoundBuffer* buffer = MakeBuffer(&device, 8000, 7680,
                                            DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS |
                                                DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_LOCDEFER);
    IDirectSoundBuffer8* buffer8 = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&buffer8)), DS_OK);
    IDirectSoundNotify* notify = nullptr;
    ASSERT_EQ(buffer8->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
    HANDLE events[4];
    DSBPOSITIONNOTIFY positions[4];
    for (int k = 0; k < 4; ++k) {
        // Auto-reset events, each placed at the start of one of the four 1920-byte blocks: 0,
        // 1920, 3840 and 5760.
        events[k] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        positions[k] = {static_cast<DWORD>(k * 1920), events[k]};
    }
    ASSERT_EQ(notify->SetNotificationPositions(4, positions), DS_OK);
    notify->Release();
    ASSERT_EQ(buffer8->SetCurrentPosition(0), DS_OK);
    const auto start = Clock::now();
    ASSERT_EQ(buffer8->Play(0, 0xFFFFFFFF, DSBPLAY_LOOPING), DS_OK);
    DWORD status = 0;
    buffer8->GetStatus(&status);
    EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
    // Notifications may not be changed while it plays.
    notify = nullptr;
    buffer8->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify));
    // A second notify interface, obtained while the buffer plays, must still refuse new positions.
    EXPECT_EQ(notify->SetNotificationPositions(4, positions), DSERR_INVALIDCALL);
    notify->Release();

    // Blocks 1, 2, 3, then 0 again (the wrap), none before its block-time after the start.
    for (int i = 0; i < 4; ++i) {
        // Block 0's event is awaited last, at i = 3. Its 238 ms lower bound holds only if starting
        // play at 0 did not already signal it.
        ASSERT_EQ(WaitForSingleObject(events[(i + 1) % 4], 5000), WAIT_OBJECT_0) << i;
        // The 2 ms slack allows for timer granularity. At i = 0 the wait must last at least 58 ms,
        // and at i = 3 at least 238 ms.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60 * (i + 1) - 2)) << i;
    }
    DWORD play = 0, write = 0;
    buffer8->GetCurrentPosition(&play, &write);
    EXPECT_LT(play, 7680u);
    // The play cursor stays inside the buffer and falls on a 4-byte frame boundary.
    EXPECT_EQ(play % 4, 0u);

    // Locking wraps at the end of the buffer.
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // Locking 3840 bytes from 5760 leaves 7680 − 5760 = 1920 bytes before the end. The remaining
    // 1920 bytes come from the buffer's start as the second region.
    ASSERT_EQ(buffer8->Lock(5760, 3840, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 1920u);
    EXPECT_EQ(n2, 1920u);
    EXPECT_EQ(buffer8->Unlock(p1, n1, p2, n2), DS_OK);

    EXPECT_EQ(buffer8->Stop(), DS_OK);
    // 150 ms is longer than two 60 ms blocks, so a notification still running would have fired.
    EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 150), WAIT_TIMEOUT);  // nothing after a stop
    buffer8->Release();
    buffer->Release();
    device->Release();
    for (HANDLE e : events) CloseHandle(e);
    // The record order shows that positions were set before play, and play before stop.
    EXPECT_NE(Records().find("notify 0 1920 3840 5760\nplay looping\nstop\n"), std::string::npos);
}

}  // namespace
