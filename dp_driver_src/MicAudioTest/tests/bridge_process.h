// What the bridge keeps for the whole process, put back as a new process has it: the device's
// control handle and guard value, the player with its DirectSound objects, events and
// blocks, the gathered block, the records file and COM on the calling thread. Tests that
// run the bridge's units in-process clear it before and after each case, so that no case
// finds what another left, whatever their order.
#pragma once

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "audio_player.h"
#include "mic_settings.h"
#include "virtual_mic.h"

namespace bridge_process {

// COM on this thread ended, however often it was started.
inline void EndCom() {
    while (CoInitialize(nullptr) == S_FALSE) {
        CoUninitialize();
        CoUninitialize();
    }
    CoUninitialize();
}

// Run on the case's own machine: releasing the player's objects happens there.
inline void Clear() {
    AudioPlayer* player = AudioPlayer::GetInstance();
    player->StopPlay();  // ends a playback thread left running and frees the blocks
    for (IUnknown** object : {reinterpret_cast<IUnknown**>(&player->buffer8), reinterpret_cast<IUnknown**>(&player->buffer),
                              reinterpret_cast<IUnknown**>(&player->device)}) {
        if (*object) (*object)->Release();
        *object = nullptr;
    }
    player->notify = nullptr;  // released by the player itself
    for (HANDLE& event : player->notifyEvents) {
        if (event) CloseHandle(event);
        event = nullptr;
    }
    std::memset(player->notifyPositions, 0, sizeof(player->notifyPositions));
    player->rate = 48000;
    player->channels = 2;
    player->bits = 16;
    ResetEvent(player->setupCancelEvent);
    blockSize = 0;
    std::memset(micBlock, 0, sizeof(micBlock));
    micBlockFill = 0;
    if (controlHandle) CloseHandle(controlHandle);
    controlHandle = nullptr;
    SetMicrophoneGuard(kDefaultVacGuard);
    EndCom();
}

// A fresh start on the case's machine: nothing left of another case, the records in the
// case's folder and the settings from its WyxPlugin.ini.
inline void Start(const std::filesystem::path& folder) {
    Clear();
    if (logMicFile) fclose(logMicFile);
    logMicFile = fopen((folder / "logmic.txt").string().c_str(), "wb+");
    g_settings.Load((folder / "WyxPlugin.ini").string());
}

}  // namespace bridge_process
