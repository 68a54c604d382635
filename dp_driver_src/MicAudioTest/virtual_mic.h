// Access to the virtual audio device: its control device, its set-up handshake, a capture
// stream on its microphone's endpoint, and 1920-byte audio blocks written to it.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include <cstdint>
#include <string>

// 1 when the device is ready for audio, else 0. Exported by plain name.
extern "C" __declspec(dllexport) int tryInitMicrophone();
// Non-zero when the block (exactly 1920 bytes) was written. Exported by plain name.
extern "C" __declspec(dllexport) int tryWriteToMicrophone(const unsigned char* audio, int size);

// The control device's handle: null until the set-up succeeded, then open until the process
// ends.
extern HANDLE controlHandle;

int InitMicrophoneDevice();
// The first capture endpoint, active or disabled, whose name holds the virtual microphone's
// name; made visible when it is not active. Owned by the caller; null when there is none.
IMMDevice* FindVirtualMicEndpoint();
int IsNative64Bit();
const wchar_t* IsVirtualMicName(const wchar_t* text);
int ShowEndpoint(LPCWSTR endpoint_id);
HANDLE OpenControlDevice();
int StartCaptureStream(IMMDevice* endpoint);
// Kept for the unit's callers; it has no effect.
int ReservedOption(uint32_t value);

// The 16-byte value the device checks before it takes audio, from its 32 hexadecimal digits.
// False, and the value unchanged, for any other text.
bool SetMicrophoneGuard(const std::string& hex);
