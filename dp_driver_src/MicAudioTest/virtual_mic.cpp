/*
 * Drives the virtual audio device. InitMicrophoneDevice opens its control device and queries its
 * status. It then finds the virtual microphone's capture endpoint and starts a shared capture
 * stream on it. Next it asks the device whether it is ready and sends the 16-byte guard value with
 * the enable code. Only when every step succeeds is the handle kept in controlHandle; after that,
 * tryWriteToMicrophone passes each 1920-byte block to the device by control code. The guard holds
 * the built-in value from static initialization until SetMicrophoneGuard accepts another. Started
 * streams go into a list that is never freed, so they keep running.
 */
#include "virtual_mic.h"

#include <winioctl.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "endpoint_names.h"
#include "mic_settings.h"
#include "mic_utils.h"
#include "policy_config.h"

namespace {

const wchar_t kControlDevicePath[] = L"\\\\.\\sVirtualAudioCable";
const wchar_t kVirtualMicName[] = L"Vemo Streaming Virtual Audio";

// Four buffered codes, used for the status query, the ready query, the audio write and the enable
// call that carries the guard value. FILE_ANY_ACCESS lets a handle opened with no read or write
// rights send them.
const DWORD kStatusControl = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
const DWORD kReadyControl = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
const DWORD kWriteControl = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
const DWORD kEnableControl = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
const int kBlockSize = 1920;

unsigned char guardValue[16];
// Runs during static initialization, so guardValue holds the built-in value before any caller can
// replace it.
[[maybe_unused]] const bool defaultGuardLoaded = SetMicrophoneGuard(kDefaultVacGuard);

// The capture streams started on the virtual microphone run until the process ends; they are
// kept here, never released.
struct CaptureStream {
    IMMDevice* endpoint;
    IAudioClient* client;
    IAudioCaptureClient* capture;
    WAVEFORMATEX* format;
};
// Never destroyed: the streams outlive every static of the program.
std::vector<CaptureStream>& RunningStreams() {
    static auto* streams = new std::vector<CaptureStream>;
    return *streams;
}

template <typename T>
void SafeRelease(T*& p) {
    // The pointer is nulled even when it was already null, so a repeated call does nothing.
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

HANDLE controlHandle = nullptr;

bool SetMicrophoneGuard(const std::string& hex) {
    // Exactly 32 characters are needed, two per byte, high digit first, in either case. For
    // example, "1F" gives 1*16+15 = 31. Parsing into a local copy means a bad digit anywhere
    // leaves guardValue untouched.
    if (hex.size() != 2 * sizeof(guardValue)) return false;
    unsigned char parsed[sizeof(guardValue)];
    for (size_t i = 0; i < sizeof(parsed); ++i) {
        unsigned value = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = hex[2 * i + k];
            unsigned digit = 0;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return false;
            value = value * 16 + digit;
        }
        parsed[i] = static_cast<unsigned char>(value);
    }
    std::memcpy(guardValue, parsed, sizeof(guardValue));
    return true;
}

int IsNative64Bit() {
    SYSTEM_INFO info;
    // GetNativeSystemInfo reports the machine, not the process. A 32-bit process on 64-bit x86
    // hardware therefore still gets 1, while ARM64 gets 0.
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                   info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64
               ? 1
               : 0;
}

const wchar_t* IsVirtualMicName(const wchar_t* text) {
    // Returns where the name occurs in text, so any name containing it matches. Null text or no
    // match gives null.
    return text ? std::wcsstr(text, kVirtualMicName) : nullptr;
}

int ReservedOption(uint32_t) { return 1; }

int ShowEndpoint(LPCWSTR endpoint_id) {
    IEndpointVisibilityPolicy* policy = nullptr;
    // Each interface id is tried in turn and the first that creates is kept. policy is reset after
    // each failure so that a stale value is not taken.
    for (const GUID& iid : IID_EndpointVisibilityPolicy) {
        if (SUCCEEDED(CoCreateInstance(CLSID_EndpointVisibilityPolicy, nullptr,
                                       CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, iid,
                                       reinterpret_cast<void**>(&policy))) &&
            policy) {
            break;
        }
        policy = nullptr;
    }
    if (!policy) return 0;
    const HRESULT hr = policy->SetEndpointVisibility(endpoint_id, 1);
    policy->Release();
    // Only S_OK counts; any other success code gives 0.
    return hr == S_OK ? 1 : 0;
}

IMMDevice* FindVirtualMicEndpoint() {
    IMMDevice* found = nullptr;
    // The search ends at the first endpoint that cannot be read, with nothing found.
    VisitNamedEndpoints(
        eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED, true, [&](IMMDevice* endpoint, LPCWSTR id, LPCWSTR name) {
            DWORD state = 0;
            if (FAILED(endpoint->GetState(&state))) return false;
            PrintWide(name);
            PrintWide(L"\r\n");
            PrintWide(L"pwszID:");
            PrintWide(id);
            PrintWide(L"\r\n");
            if (!IsVirtualMicName(name)) return true;
            // A disabled endpoint is made visible before it is used. A failure there is ignored
            // and the endpoint is still returned.
            if (state != DEVICE_STATE_ACTIVE) ShowEndpoint(id);
            // This reference belongs to the caller, who must Release it.
            endpoint->AddRef();
            found = endpoint;
            return false;  // the first match wins
        });
    return found;
}

HANDLE OpenControlDevice() {
    // Desired access is 0: the handle is used only for DeviceIoControl.
    return CreateFileW(kControlDevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

int StartCaptureStream(IMMDevice* endpoint) {
    // The endpoint gains a reference only on success. On any failure, the format and interfaces
    // obtained so far are freed, and the caller keeps sole ownership of endpoint.
    CaptureStream stream{endpoint, nullptr, nullptr, nullptr};
    const bool started =
        SUCCEEDED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                     reinterpret_cast<void**>(&stream.client))) &&
        SUCCEEDED(stream.client->GetMixFormat(&stream.format)) &&
        SUCCEEDED(stream.client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200000000, 0, stream.format, nullptr)) &&
        SUCCEEDED(stream.client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&stream.capture))) &&
        SUCCEEDED(stream.client->Start());
    if (!started) {
        CoTaskMemFree(stream.format);
        SafeRelease(stream.capture);
        SafeRelease(stream.client);
        return 0;
    }
    endpoint->AddRef();
    RunningStreams().push_back(stream);
    return 1;
}

namespace {

// Reads one DWORD with no input buffer. It is false only when the call itself fails; value holds
// whatever the device wrote.
bool Query(HANDLE device, DWORD code, DWORD* value) {
    DWORD returned = 0;
    return DeviceIoControl(device, code, nullptr, 0, value, sizeof(*value), &returned, nullptr) != FALSE;
}

}  // namespace

int InitMicrophoneDevice() {
    // After one successful set-up, later calls return 1 at once without touching the device.
    if (controlHandle) return 1;
    HANDLE device = OpenControlDevice();
    if (device == INVALID_HANDLE_VALUE || !device) return 0;
    DWORD value = 0;
    if (!Query(device, kStatusControl, &value)) {
        CloseHandle(device);
        return 0;
    }
    IMMDevice* endpoint = FindVirtualMicEndpoint();
    if (!endpoint) {
        CloseHandle(device);
        return 0;
    }
    if (!StartCaptureStream(endpoint)) {
        CloseHandle(device);
        endpoint->Release();
        return 0;
    }
    value = 0;
    DWORD returned = 0;
    // The device must report exactly 1 for ready before the guard is sent. Any other answer, or a
    // failed call, drops the handle.
    if (!Query(device, kReadyControl, &value) || value != 1 ||
        !DeviceIoControl(device, kEnableControl, guardValue, sizeof(guardValue), nullptr, 0, &returned, nullptr)) {
        CloseHandle(device);
        endpoint->Release();
        return 0;
    }
    endpoint->Release();  // the running stream holds its own reference
    controlHandle = device;
    return 1;
}

int tryInitMicrophone() {
    // On hardware that is not 64-bit nothing is tried and 0 is returned.
    if (!IsNative64Bit()) return 0;
    const HRESULT com = CoInitialize(nullptr);
    const int result = InitMicrophoneDevice();
    if (com == S_OK) CoUninitialize();
    return result;
}

int tryWriteToMicrophone(const unsigned char* audio, int size) {
    // Any size other than 1920 is refused, and nothing is written before a successful set-up. The
    // result is DeviceIoControl's BOOL, so success is non-zero rather than exactly 1.
    if (!audio || size != kBlockSize) return 0;
    if (!controlHandle) return 0;
    DWORD returned = 0;
    return DeviceIoControl(controlHandle, kWriteControl, const_cast<unsigned char*>(audio), kBlockSize, nullptr, 0,
                           &returned, nullptr);
}
