// DirectSound 8: playback devices, secondary buffers with position notifications.
//
// The devices are the active render endpoints of the simulated machine (endpoints.txt, see
// vemo/audio_endpoints.h), described by their friendly names; a buffer plays in real time at
// its format's byte rate and signals its notification events as the play cursor passes their
// offsets. What programs do is appended to the machine's dsound.txt (platform/README.md).
#pragma once

#include <mmreg.h>
#include <objbase.h>

// Pointer typedefs for the declarations below; LPGUID is non-const because the enumeration
// callback receives a device's id through it.
typedef GUID* LPGUID;
typedef LONG* LPLONG;

// DS_OK and several DSERR_ codes alias generic COM HRESULTs, so comparing against E_INVALIDARG,
// E_NOTIMPL and the like matches them.
#define DS_OK S_OK
#define DSERR_ALLOCATED ((HRESULT)0x8878000AL)
#define DSERR_CONTROLUNAVAIL ((HRESULT)0x8878001EL)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL ((HRESULT)0x88780032L)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED ((HRESULT)0x88780046L)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT ((HRESULT)0x88780064L)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER ((HRESULT)0x88780078L)
#define DSERR_ALREADYINITIALIZED ((HRESULT)0x88780082L)
#define DSERR_NOAGGREGATION CLASS_E_NOAGGREGATION
#define DSERR_BUFFERLOST ((HRESULT)0x88780096L)
#define DSERR_UNINITIALIZED ((HRESULT)0x887800AAL)
#define DSERR_NOINTERFACE E_NOINTERFACE

// The levels are ordered. SetCooperativeLevel accepts only DSSCL_NORMAL through
// DSSCL_WRITEPRIMARY, CreateSoundBuffer refuses until a level has been set, and Compact needs
// DSSCL_PRIORITY or above.
#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

// Bits ORed into DSBUFFERDESC.dwFlags. The implementation acts on PRIMARYBUFFER (refused),
// CTRLPOSITIONNOTIFY, CTRLVOLUME, CTRLFREQUENCY and LOCDEFER, and writes the whole value to the
// record in hex.
#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_CTRL3D 0x00000010
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000
#define DSBCAPS_LOCDEFER 0x00040000

// Play with DSBPLAY_LOOPING makes GetStatus report DSBSTATUS_LOOPING alongside DSBSTATUS_PLAYING;
// without it the cursor holds on the buffer's last frame.
#define DSBPLAY_LOOPING 0x00000001
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_LOOPING 0x00000004
// With FROMWRITECURSOR, Lock uses the write cursor in place of the given offset; with
// ENTIREBUFFER, it uses the buffer size as the byte count. Both may be combined.
#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002
// Marks a notification that fires on Stop rather than at a cursor position; as the largest DWORD
// it sorts after every real offset.
#define DSBPN_OFFSETSTOP 0xFFFFFFFF

// SetVolume rejects values outside this closed range.
#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
// Allowed dwBufferBytes, inclusive; the size must also be a whole number of sample frames.
#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF

// dwSize must equal sizeof(DSBUFFERDESC) or CreateSoundBuffer fails with DSERR_INVALIDPARAM.
typedef struct _DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    // Must be 8- or 16-bit PCM with nBlockAlign and nAvgBytesPerSec consistent with the rate and
    // channel count; the buffer keeps its own copy.
    LPWAVEFORMATEX lpwfxFormat;
    GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

// One event per entry; SetNotificationPositions copies the array, so the caller's storage need not
// outlive the call.
typedef struct _DSBPOSITIONNOTIFY {
    DWORD dwOffset;
    HANDLE hEventNotify;
} DSBPOSITIONNOTIFY, *LPDSBPOSITIONNOTIFY;
typedef const DSBPOSITIONNOTIFY* LPCDSBPOSITIONNOTIFY;

// Declared only: the methods taking these pointers never dereference them.
struct _DSCAPS;
struct _DSBCAPS;
struct _DSEFFECTDESC;
struct IDirectSoundBuffer;

// Every interface has a protected destructor, so objects cannot be deleted through an interface
// pointer; their lifetime runs through AddRef and Release.
struct IDirectSound : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC pcDSBufferDesc,
                                                        IDirectSoundBuffer** ppDSBuffer,
                                                        LPUNKNOWN pUnkOuter) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCaps(_DSCAPS* pDSCaps) = 0;
    virtual HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(IDirectSoundBuffer* pDSBufferOriginal,
                                                           IDirectSoundBuffer** ppDSBufferDuplicate) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND hwnd, DWORD dwLevel) = 0;
    // Needs the priority level.
    virtual HRESULT STDMETHODCALLTYPE Compact() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD pdwSpeakerConfig) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD dwSpeakerConfig) = 0;
    virtual HRESULT STDMETHODCALLTYPE Initialize(LPCGUID pcGuidDevice) = 0;

protected:
    ~IDirectSound() = default;
};

struct IDirectSound8 : public IDirectSound {
    virtual HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD pdwCertified) = 0;

protected:
    ~IDirectSound8() = default;
};

struct IDirectSoundBuffer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCaps(_DSBCAPS* pDSBufferCaps) = 0;
    // Either pointer may be null. The play cursor wraps at the buffer size; the write cursor
    // equals it while stopped and leads it by whole frames while playing.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD pdwCurrentPlayCursor,
                                                         LPDWORD pdwCurrentWriteCursor) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX pwfxFormat, DWORD dwSizeAllocated,
                                                LPDWORD pdwSizeWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolume(LPLONG plVolume) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPan(LPLONG plPan) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD pdwFrequency) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD pdwStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE Initialize(IDirectSound* pDirectSound,
                                                 LPCDSBUFFERDESC pcDSBufferDesc) = 0;
    // Hands out pointers into the buffer's own memory. A range that runs past the end is split: a
    // 1000-byte buffer locked at 800 for 400 bytes gives 200 bytes at 800 and 200 at 0.
    virtual HRESULT STDMETHODCALLTYPE Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1,
                                           LPDWORD pdwAudioBytes1, LPVOID* ppvAudioPtr2,
                                           LPDWORD pdwAudioBytes2, DWORD dwFlags) = 0;
    // dwPriority must be 0 unless the buffer was made with DSBCAPS_LOCDEFER.
    virtual HRESULT STDMETHODCALLTYPE Play(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) = 0;
    // The position is rounded down to a sample frame; if the buffer is playing, counting resumes
    // from there at once.
    virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD dwNewPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* pcfxFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVolume(LONG lVolume) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPan(LONG lPan) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFrequency(DWORD dwFrequency) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Only checks that each region lies inside the buffer; data written after Lock is already in
    // place.
    virtual HRESULT STDMETHODCALLTYPE Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1,
                                             LPVOID pvAudioPtr2, DWORD dwAudioBytes2) = 0;
    virtual HRESULT STDMETHODCALLTYPE Restore() = 0;

protected:
    ~IDirectSoundBuffer() = default;
};

struct IDirectSoundBuffer8 : public IDirectSoundBuffer {
    virtual HRESULT STDMETHODCALLTYPE SetFX(DWORD dwEffectsCount, _DSEFFECTDESC* pDSFXDesc,
                                            LPDWORD pdwResultCodes) = 0;
    virtual HRESULT STDMETHODCALLTYPE AcquireResources(DWORD dwFlags, DWORD dwEffectsCount,
                                                       LPDWORD pdwResultCodes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectInPath(REFGUID rguidObject, DWORD dwIndex,
                                                      REFGUID rguidInterface, LPVOID* ppObject) = 0;

protected:
    ~IDirectSoundBuffer8() = default;
};

// Obtained by QueryInterface on a buffer made with DSBCAPS_CTRLPOSITIONNOTIFY, and shares that
// buffer's state.
struct IDirectSoundNotify : public IUnknown {
    // Only while the buffer is stopped; offsets below its size, or DSBPN_OFFSETSTOP.
    virtual HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD dwPositionNotifies,
                                                               LPCDSBPOSITIONNOTIFY pcPositionNotifies) = 0;

protected:
    ~IDirectSoundNotify() = default;
};

typedef IDirectSound8* LPDIRECTSOUND8;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef IDirectSoundBuffer8* LPDIRECTSOUNDBUFFER8;
typedef IDirectSoundNotify* LPDIRECTSOUNDNOTIFY;

// Attaches each interface's IID to its type so __uuidof works; the QueryInterface implementations
// compare requested IIDs against these.
VEMO_DECLARE_UUID(IDirectSound, 0x279AFA83, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60)
VEMO_DECLARE_UUID(IDirectSound8, 0xC50A7E93, 0xF395, 0x4834, 0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66)
VEMO_DECLARE_UUID(IDirectSoundBuffer, 0x279AFA85, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5,
                  0x60)
VEMO_DECLARE_UUID(IDirectSoundBuffer8, 0x6825A449, 0x7524, 0x4D82, 0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB,
                  0x1E)
VEMO_DECLARE_UUID(IDirectSoundNotify, 0xB0210783, 0x89CD, 0x11D0, 0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD,
                  0x16)

inline constexpr GUID IID_IDirectSound8 = __uuidof(IDirectSound8);
inline constexpr GUID IID_IDirectSoundBuffer = __uuidof(IDirectSoundBuffer);
inline constexpr GUID IID_IDirectSoundBuffer8 = __uuidof(IDirectSoundBuffer8);
inline constexpr GUID IID_IDirectSoundNotify = __uuidof(IDirectSoundNotify);
// The default playback device.
inline constexpr GUID DSDEVID_DefaultPlayback = {
    0xDEF00000, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};

// For the primary entry, guid is null and module is empty. For a device, module is the endpoint id
// and description its friendly name. Returning FALSE stops the enumeration.
typedef BOOL(CALLBACK* LPDSENUMCALLBACKW)(LPGUID guid, LPCWSTR description, LPCWSTR module,
                                          LPVOID context);

// "Primary Sound Driver" (no id) first when the machine has any device, then every device;
// stops when the callback returns FALSE.
HRESULT WINAPI DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context);
// Null, an all-zero id or DSDEVID_DefaultPlayback: the first device; DSERR_NODRIVER for an id
// no device has, or when there is none.
HRESULT WINAPI DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* ds8, LPUNKNOWN outer);
