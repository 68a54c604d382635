// The audio client and its capture service (WASAPI).
#pragma once

#include <mmreg.h>
#include <objbase.h>

// Fixed-width aliases, so frame counts stay 32 bits and device and QPC positions 64 bits, whatever
// width the platform gives its own integer types.
typedef uint32_t UINT32;
typedef uint64_t UINT64;
// A signed 64-bit count. For example, 10 ms is 10 × 10,000 = 100000 units, the scale of
// Initialize's two durations, GetStreamLatency and GetDevicePeriod.
typedef LONGLONG REFERENCE_TIME;  // 100-ns units

typedef enum _AUDCLNT_SHAREMODE {
    AUDCLNT_SHAREMODE_SHARED = 0,
    AUDCLNT_SHAREMODE_EXCLUSIVE = 1,
} AUDCLNT_SHAREMODE;

// Single bits that are ORed into Initialize's StreamFlags. For example, LOOPBACK | EVENTCALLBACK
// gives 0x00060000.
#define AUDCLNT_STREAMFLAGS_LOOPBACK 0x00020000
#define AUDCLNT_STREAMFLAGS_EVENTCALLBACK 0x00040000
#define AUDCLNT_STREAMFLAGS_NOPERSIST 0x00080000

// Bits reported through GetBuffer's pdwFlags. More than one may be set, so test each one with &
// rather than ==.
#define AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY 0x1
#define AUDCLNT_BUFFERFLAGS_SILENT 0x2
#define AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR 0x4

// The first nine codes have the HRESULT high bit set, so FAILED() is true for them.
// AUDCLNT_S_BUFFER_EMPTY has it clear, so SUCCEEDED() is also true for an empty buffer, and a
// caller must compare with it to tell that case from data.
#define AUDCLNT_E_NOT_INITIALIZED ((HRESULT)0x88890001L)
#define AUDCLNT_E_ALREADY_INITIALIZED ((HRESULT)0x88890002L)
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE ((HRESULT)0x88890003L)
#define AUDCLNT_E_DEVICE_INVALIDATED ((HRESULT)0x88890004L)
#define AUDCLNT_E_NOT_STOPPED ((HRESULT)0x88890005L)
#define AUDCLNT_E_OUT_OF_ORDER ((HRESULT)0x88890007L)
#define AUDCLNT_E_UNSUPPORTED_FORMAT ((HRESULT)0x88890008L)
#define AUDCLNT_E_INVALID_SIZE ((HRESULT)0x88890009L)
#define AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED ((HRESULT)0x8889000EL)
#define AUDCLNT_S_BUFFER_EMPTY ((HRESULT)0x08890001L)

// Slots follow IUnknown's three in declaration order, so reordering or inserting methods breaks
// binary compatibility with code built against the old order.
struct IAudioClient : public IUnknown {
    // StreamFlags takes AUDCLNT_STREAMFLAGS_* bits; both durations are in REFERENCE_TIME units.
    virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                                 REFERENCE_TIME hnsBufferDuration,
                                                 REFERENCE_TIME hnsPeriodicity,
                                                 const WAVEFORMATEX* pFormat,
                                                 LPCGUID AudioSessionGuid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pNumBufferFrames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* phnsLatency) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* pNumPaddingFrames) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE ShareMode,
                                                        const WAVEFORMATEX* pFormat,
                                                        WAVEFORMATEX** ppClosestMatch) = 0;
    // The format is CoTaskMemAlloc'ed; the caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* phnsDefaultDevicePeriod,
                                                      REFERENCE_TIME* phnsMinimumDevicePeriod) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE eventHandle) = 0;
    // riid is typically __uuidof(IAudioCaptureClient), which resolves through the
    // VEMO_DECLARE_UUID specialisations at the end of this header.
    virtual HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) = 0;

protected:
    // Protected and non-virtual: delete through an interface pointer does not compile, so lifetime
    // goes through IUnknown's Release.
    ~IAudioClient() = default;
};

struct IAudioCaptureClient : public IUnknown {
    // AUDCLNT_S_BUFFER_EMPTY (a success) with 0 frames when no packet is ready.
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead,
                                                DWORD* pdwFlags, UINT64* pu64DevicePosition,
                                                UINT64* pu64QPCPosition) = 0;
    // Either all frames of the packet or 0 (the packet stays for the next GetBuffer).
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* pNumFramesInNextPacket) = 0;

protected:
    ~IAudioCaptureClient() = default;
};

// Specialises vemo::com::Uuid for each interface so __uuidof works. It must appear at namespace
// scope after the type is declared.
VEMO_DECLARE_UUID(IAudioClient, 0x1CB9AD4C, 0xDBFA, 0x4C32, 0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7,
                  0x03, 0xB2)
VEMO_DECLARE_UUID(IAudioCaptureClient, 0xC8ADBD64, 0xE71E, 0x48A0, 0xA4, 0xDE, 0x18, 0x5C, 0x39,
                  0x5C, 0xD3, 0x17)
