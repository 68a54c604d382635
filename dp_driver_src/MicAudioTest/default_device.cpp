// Default endpoints through Windows' audio policy object, and the controller's clock.
#include "task_control.h"

#include <windows.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <mutex>

#include "endpoint_names.h"
#include "mic_utils.h"
#include "policy_config.h"

// Creates the policy object on each call, so COM must already be initialised on the thread. The
// SetDefaultEndpoint results are not examined: true only reports that the object was created.
bool SetDefaultForRoles(LPCWSTR endpoint_id, bool communications_only) {
    IDefaultEndpointPolicy* policy = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DefaultEndpointPolicy, nullptr, CLSCTX_ALL, IID_DefaultEndpointPolicy,
                                reinterpret_cast<void**>(&policy))) ||
        !policy) {
        return false;
    }
    // With communications_only, only the communications role changes; otherwise console and
    // multimedia are set first and communications last.
    if (!communications_only) {
        policy->SetDefaultEndpoint(endpoint_id, eConsole);
        policy->SetDefaultEndpoint(endpoint_id, eMultimedia);
    }
    policy->SetDefaultEndpoint(endpoint_id, eCommunications);
    policy->Release();
    return true;
}

void TaskControl::SetDevice(LPCWSTR endpoint_id, bool communications_only) {
    SetDefaultForRoles(endpoint_id, communications_only);
}

// Every active capture endpoint whose friendly name contains this text is made the default for all
// roles.
void TaskControl::SetDefaultMicphoneDevice() { SetDefaultForNamedEndpoints(eCapture, L"Ombrix Virtual Audio", false); }

// Every active render endpoint whose friendly name contains this text is made the default for all
// roles.
void TaskControl::SetDefaultSperkerDevice() {
    SetDefaultForNamedEndpoints(eRender, L"Steam Streaming Speakers", false);
}

// Only the communications role changes, so the ordinary default render device stays as it is.
void TaskControl::SetDefaultSperkerCommunicationsDevice() {
    SetDefaultForNamedEndpoints(eRender, L"Ombrix Virtual Audio", true);
}

void TaskControl::SetDefaultForNamedEndpoints(int flow, const wchar_t* name, bool communications_only) {
    // COM stays initialised on the calling thread afterwards.
    if (FAILED(CoInitialize(nullptr))) return;
    // Every match is set in turn, so with several the last one stays the default.
    VisitNamedEndpoints(static_cast<EDataFlow>(flow), DEVICE_STATE_ACTIVE, false,
                        [&](IMMDevice*, LPCWSTR id, LPCWSTR friendly_name) {
                            // The visitor always returns true, so the walk covers every readable
                            // endpoint.
                            if (std::wcsstr(friendly_name, name)) SetDevice(id, communications_only);
                            return true;
                        });
}

// Covers all three roles, the same as AudioPlayer::SetDefaultMicForAllRoles.
bool SetDefaultEndpointForAllRoles(LPCWSTR endpoint_id) { return SetDefaultForRoles(endpoint_id, false); }

namespace {

// Formats one unsigned value into a 260-character buffer and prints it in the ANSI code page
// through PrintWide.
void Report(const wchar_t* format, unsigned value) {
    wchar_t text[260];
    wsprintfW(text, format, value);
    PrintWide(text);
}

}  // namespace

// On success the caller owns *device and must Release it; on failure it stays null. CoInitialize
// returns S_FALSE when COM is already initialised, which SUCCEEDED accepts, so repeated calls
// pass. COM is left initialised on the thread.
bool GetDefaultRenderDevice(IMMDevice** device) {
    *device = nullptr;
    if (FAILED(CoInitialize(nullptr))) return false;
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr)) {
        Report(L"CoCreateInstance(IMMDeviceEnumerator) failed: hr = 0x%08x", static_cast<unsigned>(hr));
        return false;
    }
    // The eConsole role gives the default device for ordinary playback.
    hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device);
    enumerator->Release();
    if (FAILED(hr)) {
        Report(L"IMMDeviceEnumerator::GetDefaultAudioEndpoint failed: hr = 0x%08x", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

// Both strings are written only when every step succeeds, and every path releases what it had
// obtained.
bool GetDefaultRenderEndpoint(std::wstring& endpoint_id, std::wstring& friendly_name) {
    IMMDevice* device = nullptr;
    if (!GetDefaultRenderDevice(&device)) return false;
    LPWSTR id = nullptr;
    HRESULT hr = device->GetId(&id);
    if (FAILED(hr)) {
        Report(L"IMMDevice::GetId failed: hr = 0x%08x", static_cast<unsigned>(hr));
        device->Release();
        return false;
    }
    IPropertyStore* store = nullptr;
    hr = device->OpenPropertyStore(STGM_READ, &store);
    if (FAILED(hr)) {
        Report(L"IMMDevice::OpenPropertyStore failed: hr = 0x%08x", static_cast<unsigned>(hr));
        CoTaskMemFree(id);
        device->Release();
        return false;
    }
    PROPVARIANT friendly;
    PropVariantInit(&friendly);
    hr = store->GetValue(PKEY_Device_FriendlyName, &friendly);
    bool ok = true;
    if (FAILED(hr)) {
        Report(L"IPropertyStore::GetValue failed: hr = 0x%08x", static_cast<unsigned>(hr));
        ok = false;
    } else if (friendly.vt != VT_LPWSTR) {
        Report(L"PKEY_Device_FriendlyName variant type is %u - expected VT_LPWSTR", friendly.vt);
        ok = false;
    } else {
        endpoint_id = id;
        friendly_name = friendly.pwszVal;
    }
    // Frees the name. A failure here turns success into false even though both strings were
    // already set.
    hr = PropVariantClear(&friendly);
    if (ok && FAILED(hr)) {
        Report(L"PropVariantClear failed: hr = 0x%08x", static_cast<unsigned>(hr));
        ok = false;
    }
    CoTaskMemFree(id);
    store->Release();
    device->Release();
    return ok;
}

// Reads the wall clock once, then follows the performance counter, so later results move steadily
// even if the system clock is changed. offset holds the wall time in counter ticks minus the
// counter at that moment. At 10,000,000 ticks per second and ms = 5250, offset = 5*10,000,000 +
// 250*10,000,000/1000 - counter = 52,500,000 - counter.
int GetTimeOfDay(MicTimeValue* time) {
    static std::once_flag first;
    static LARGE_INTEGER frequency;
    static LONGLONG offset = 0;
    bool firstCall = false;
    // Only the first call in the process returns the wall clock directly; firstCall is local, so
    // only that caller skips the counter read.
    std::call_once(first, [&] {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        const LONGLONG ms = static_cast<LONGLONG>((ticks - 116444736000000000ull) / 10000);
        time->tv_sec = static_cast<int32_t>(ms / 1000);
        time->tv_usec = static_cast<int32_t>(ms % 1000 * 1000);
        LARGE_INTEGER counter;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&counter);
        // Whole seconds first: milliseconds times the counter's rate would overflow.
        offset = ms / 1000 * frequency.QuadPart + ms % 1000 * frequency.QuadPart / 1000 - counter.QuadPart;
        firstCall = true;
    });
    if (firstCall) return 0;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // now is the wall time in counter ticks. For example, 52,600,000 at 10 MHz gives tv_sec 5 and
    // tv_usec 2,600,000 * 1,000,000 / 10,000,000 = 260,000.
    const LONGLONG now = counter.QuadPart + offset;
    time->tv_sec = static_cast<int32_t>(now / frequency.QuadPart);
    time->tv_usec = static_cast<int32_t>(now % frequency.QuadPart * 1000000 / frequency.QuadPart);
    return 0;
}
