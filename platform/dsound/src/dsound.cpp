// DirectSound on the simulated machine: devices from its listed render endpoints, buffers
// whose play cursor runs in real time and whose notification events fire as it passes them.
#include <dsound.h>
#include <winuser.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vemo/audio_endpoints.h"
#include "vemo/com_object.h"
#include "vemo/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each call appends one line to dsound.txt, so the file reads as the sequence of calls programs
// made.
void Record(const std::string& line) { vemo::machine::AppendToMachineFile("dsound.txt", line + "\n"); }

// Upper-case hex with a 0x prefix; 16 bytes hold "0x", eight digits and the terminator.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

// module holds the endpoint id; both strings go to the enumeration callback as they stand.
struct Device {
    GUID guid;
    std::wstring description;
    std::wstring module;
};

// A device's id, the same in every process: two FNV-1a hashes of the endpoint id.
GUID GuidOf(const std::wstring& endpoint_id) {
    // a starts from the FNV-1a 64-bit offset basis and multiplies by its prime, while b runs a
    // second, differently seeded mix. a fills Data1 to Data3 and b fills Data4.
    uint64_t a = 1469598103934665603ull, b = 0x9E3779B97F4A7C15ull;
    for (wchar_t c : endpoint_id) {
        a = (a ^ static_cast<uint64_t>(c)) * 1099511628211ull;
        b = (b ^ static_cast<uint64_t>(c)) * 0x100000001B3ull + 0x2545F491ull;
    }
    GUID g{};
    g.Data1 = static_cast<uint32_t>(a >> 32);
    g.Data2 = static_cast<uint16_t>(a >> 16);
    // Forces the version nibble to 4 here and the top two Data4 bits to 10 below, the bit layout
    // of a version-4 GUID.
    g.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b >> (8 * i));
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

// Re-read on every call, so devices follow the current endpoint list; the list's order decides
// which device is the default.
std::vector<Device> Devices() {
    std::vector<Device> devices;
    for (const auto& e : vemo::audio::ListedEndpoints()) {
        if (e.flow != vemo::audio::Flow::Render || e.state != 1 /* DEVICE_STATE_ACTIVE */) continue;
        devices.push_back({GuidOf(e.id), e.name, e.id});
    }
    return devices;
}

template <typename Interface>
using Counted = vemo::audio::RefCounted<Interface>;

// --- buffer state and its notifications --------------------------------------------------

class BufferState {
public:
    // The sample memory starts zeroed and its size never changes, so size() is fixed for the
    // buffer's lifetime.
    BufferState(DWORD flags, const WAVEFORMATEX& format, DWORD bytes)
        : flags_(flags), format_(format), memory_(bytes, 0) {}
    // Joins the notifier thread before the mutex and condition variable it uses are destroyed.
    ~BufferState() { StopNotifier(); }

    DWORD flags() const { return flags_; }
    DWORD size() const { return static_cast<DWORD>(memory_.size()); }
    BYTE* memory() { return memory_.data(); }
    const WAVEFORMATEX& format() const { return format_; }

    // While stopped, this is start_position_, which is kept below the size; while playing, it is
    // the unwrapped position modulo the size.
    DWORD PlayCursor() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<DWORD>(PositionLocked(Clock::now()) % size());
    }
    // About 10 ms ahead of the play cursor, on a sample frame.
    DWORD WriteCursor() {
        // Example: 44100 Hz 16-bit stereo has nBlockAlign 4 and 176400 bytes per second;
        // 176400/100 = 1764, already a multiple of 4, so the lead is 1764 bytes. Very low rates
        // fall back to one frame.
        const DWORD ahead = std::max<DWORD>(format_.nBlockAlign, format_.nAvgBytesPerSec / 100 / format_.nBlockAlign * format_.nBlockAlign);
        // There is no lead while stopped, so both cursors then coincide.
        return (PlayCursor() + (playing() ? ahead : 0)) % size();
    }
    bool playing() {
        std::lock_guard<std::mutex> lock(mutex_);
        return playing_;
    }
    bool looping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return looping_;
    }
    // Restarts the clock so that elapsed time counts from the new position, and wakes the notifier
    // to recompute its next offset.
    void SetPosition(DWORD position) {
        std::lock_guard<std::mutex> lock(mutex_);
        start_position_ = position;
        started_ = Clock::now();
        changed_.notify_all();
    }
    // A second Play while playing only updates looping_, keeping started_ so the cursor does not
    // jump. The mutex is released before StartNotifier, which takes g_playing_mutex and then
    // mutex_; still holding the non-recursive mutex_ there would deadlock.
    void Play(bool looping) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (playing_) {
            looping_ = looping;
            return;
        }
        playing_ = true;
        looping_ = looping;
        started_ = Clock::now();
        lock.unlock();
        StartNotifier();
    }
    // Folds the elapsed time into a wrapped start_position_ before clearing playing_, so
    // PlayCursor keeps returning where playback stopped. StopNotifier runs outside the lock
    // because the join waits for a thread that needs mutex_.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!playing_) return;
            start_position_ = PositionLocked(Clock::now()) % size();
            playing_ = false;
        }
        StopNotifier();
        // Stop-marked events fire only on an actual stop from playing, including when a Buffer is
        // released while playing.
        for (const auto& n : Notifications()) {
            if (n.dwOffset == DSBPN_OFFSETSTOP) SetEvent(n.hEventNotify);
        }
    }
    void SetNotifications(std::vector<DSBPOSITIONNOTIFY> notifications) {
        std::lock_guard<std::mutex> lock(mutex_);
        notifications_ = std::move(notifications);
    }
    std::vector<DSBPOSITIONNOTIFY> Notifications() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notifications_;
    }
    // Atomic because GetVolume and SetVolume access it without mutex_.
    std::atomic<LONG> volume{0};

private:
    // Bytes played since position 0 of the first pass, unwrapped; a buffer played once stops
    // at its end.
    uint64_t PositionLocked(Clock::time_point now) const {
        uint64_t position = start_position_;
        if (playing_) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started_).count();
            const uint64_t frames = static_cast<uint64_t>(elapsed) * format_.nSamplesPerSec / 1000000000ull;
            position += frames * format_.nBlockAlign;
            if (!looping_ && position >= size()) position = size() - format_.nBlockAlign;
        }
        return position;
    }
    // Inverse of PositionLocked for a position at or after start_position_, rounded down to whole
    // frames; the notifier uses it as the deadline for reaching an offset.
    Clock::time_point TimeOf(uint64_t position) const {
        const uint64_t bytes = position - start_position_;
        const uint64_t frames = bytes / format_.nBlockAlign;
        return started_ + std::chrono::nanoseconds(frames * 1000000000ull / format_.nSamplesPerSec);
    }
    void StartNotifier();
    void StopNotifier();
    void NotifierLoop();

    const DWORD flags_;
    const WAVEFORMATEX format_;
    std::vector<BYTE> memory_;
    std::mutex mutex_;
    // Signalled by SetPosition and StopNotifier so the notifier re-evaluates.
    std::condition_variable changed_;
    bool playing_ = false;
    bool looping_ = false;
    // Set while a notifier thread should run; StopNotifier clears it to make NotifierLoop exit.
    bool notifier_running_ = false;
    // The unwrapped byte offset the cursor had at started_.
    uint64_t start_position_ = 0;
    Clock::time_point started_{};
    std::vector<DSBPOSITIONNOTIFY> notifications_;
    std::thread notifier_;
    // Lets the exit handler call the private StopNotifier on each registered buffer.
    friend void StopEveryNotifier();
};

// Buffers still playing when the process exits are stopped first, so that no notifier sets an
// event while the process's statics go away.
std::mutex g_playing_mutex;
// Allocated once and never deleted, so the set still exists when StopEveryNotifier runs during
// process exit.
std::set<BufferState*>& Playing() {
    static auto* playing = new std::set<BufferState*>;
    return *playing;
}

// Copies the set first, then calls StopNotifier without g_playing_mutex held, since StopNotifier
// locks that mutex itself.
void StopEveryNotifier() {
    std::vector<BufferState*> buffers;
    {
        std::lock_guard<std::mutex> lock(g_playing_mutex);
        buffers.assign(Playing().begin(), Playing().end());
    }
    for (BufferState* b : buffers) b->StopNotifier();
}

void BufferState::StartNotifier() {
    // A function-local static makes the atexit registration happen once, the first time any buffer
    // starts playing.
    static const bool registered = [] { return std::atexit(StopEveryNotifier) == 0; }();
    (void)registered;
    // Lock order is g_playing_mutex then mutex_, matching StopNotifier.
    std::lock_guard<std::mutex> guard(g_playing_mutex);
    Playing().insert(this);
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps each buffer to a single notifier thread.
    if (notifier_running_) return;
    notifier_running_ = true;
    notifier_ = std::thread([this] { NotifierLoop(); });
}

// Clearing the flag and notifying wakes NotifierLoop from either of its waits. Swapping the thread
// out under the locks means concurrent callers join it at most once, and the join runs with no
// lock held because the loop must reacquire mutex_ to return.
void BufferState::StopNotifier() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notifier_running_ = false;
    }
    changed_.notify_all();
    std::thread notifier;
    {
        std::lock_guard<std::mutex> guard(g_playing_mutex);
        Playing().erase(this);
        std::lock_guard<std::mutex> lock(mutex_);
        notifier.swap(notifier_);
    }
    if (notifier.joinable()) notifier.join();
}

// Runs on its own thread and holds mutex_ except around SetEvent. passed is the unwrapped position
// already accounted for, so each offset fires once per pass.
void BufferState::NotifierLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t passed = PositionLocked(Clock::now());
    while (notifier_running_ && playing_) {
        // The next offset the play cursor reaches after `passed`.
        const uint64_t pass = passed / size() * size();
        uint64_t next = UINT64_MAX;
        HANDLE event = nullptr;
        for (const auto& n : notifications_) {
            if (n.dwOffset == DSBPN_OFFSETSTOP) continue;
            uint64_t at = pass + n.dwOffset;
            if (at <= passed) at += size();
            // A buffer played once never reaches a second pass, so those offsets are dropped; once
            // none remain, the loop waits for a change.
            if (!looping_ && at >= size()) continue;
            if (at < next) {
                next = at;
                event = n.hEventNotify;
            }
        }
        if (!event) {
            changed_.wait(lock);
            passed = PositionLocked(Clock::now());
            continue;
        }
        // Remembered so that a SetPosition can be told apart from a wake-up for another reason.
        const uint64_t before = start_position_;
        if (changed_.wait_until(lock, TimeOf(next)) == std::cv_status::no_timeout) {
            // Moved or stopped: look again from where the cursor is now.
            if (start_position_ != before || !playing_ || !notifier_running_) {
                passed = PositionLocked(Clock::now());
                continue;
            }
        }
        // On a spurious or early wake-up, recompute the deadline and wait again.
        if (Clock::now() < TimeOf(next)) continue;
        // Treating next as passed keeps the same offset from firing twice. The lock is dropped
        // while signalling so other calls on the buffer are not held up.
        passed = next;
        lock.unlock();
        SetEvent(event);
        lock.lock();
    }
}

// --- buffer interfaces ----------------------------------------------------------------------

class Notify final : public Counted<IDirectSoundNotify> {
public:
    explicit Notify(std::shared_ptr<BufferState> state) : state_(std::move(state)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != __uuidof(IUnknown) && riid != __uuidof(IDirectSoundNotify)) return E_NOINTERFACE;
        *ppv = static_cast<IDirectSoundNotify*>(this);
        AddRef();
        return S_OK;
    }
    // Every entry is checked before anything is stored, so a rejected call leaves the previous
    // list in place, and a count of 0 clears the list. The record lists offsets in the caller's
    // order, such as "notify 2000 0 stop".
    HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
        if (count > 0 && !positions) return DSERR_INVALIDPARAM;
        if (state_->playing()) return DSERR_INVALIDCALL;
        std::vector<DSBPOSITIONNOTIFY> list(positions, positions + count);
        std::string line = "notify";
        for (const auto& n : list) {
            if ((n.dwOffset >= state_->size() && n.dwOffset != DSBPN_OFFSETSTOP) || !n.hEventNotify) {
                return DSERR_INVALIDPARAM;
            }
            line += n.dwOffset == DSBPN_OFFSETSTOP ? " stop" : " " + std::to_string(n.dwOffset);
        }
        // Sorting by offset puts DSBPN_OFFSETSTOP entries last.
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.dwOffset < b.dwOffset; });
        state_->SetNotifications(std::move(list));
        Record(line);
        return DS_OK;
    }

private:
    std::shared_ptr<BufferState> state_;
};

class Buffer final : public Counted<IDirectSoundBuffer8> {
public:
    explicit Buffer(std::shared_ptr<BufferState> state) : state_(std::move(state)) {}
    // Stops the shared state when the buffer goes away; a Notify holding the same state keeps it
    // alive but no longer playing.
    ~Buffer() override { state_->Stop(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDirectSoundBuffer) ||
            riid == __uuidof(IDirectSoundBuffer8)) {
            *ppv = static_cast<IDirectSoundBuffer8*>(this);
            AddRef();
            return S_OK;
        }
        // Each such query makes a new Notify that shares this buffer's state; buffers created
        // without the flag give E_NOINTERFACE.
        if (riid == __uuidof(IDirectSoundNotify) && (state_->flags() & DSBCAPS_CTRLPOSITIONNOTIFY)) {
            *ppv = static_cast<IDirectSoundNotify*>(new Notify(state_));
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(_DSBCAPS*) override { return DSERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override {
        if (play) *play = state_->PlayCursor();
        if (write) *write = state_->WriteCursor();
        return DS_OK;
    }
    // With only written given, it reports the size needed, so a caller can ask before supplying
    // storage.
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override {
        if (!format && !written) return DSERR_INVALIDPARAM;
        if (written) *written = sizeof(WAVEFORMATEX);
        if (format) {
            if (size < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
            *format = state_->format();
        }
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override {
        if (!volume) return DSERR_INVALIDPARAM;
        if (!(state_->flags() & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        *volume = state_->volume;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG) override { return DSERR_CONTROLUNAVAIL; }
    // SetFrequency is refused, so this is always the format's own rate.
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD frequency) override {
        if (!frequency) return DSERR_INVALIDPARAM;
        if (!(state_->flags() & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        *frequency = state_->format().nSamplesPerSec;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override {
        if (!status) return DSERR_INVALIDPARAM;
        *status = 0;
        if (state_->playing()) *status = DSBSTATUS_PLAYING | (state_->looping() ? DSBSTATUS_LOOPING : 0);
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(IDirectSound*, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
    // Example: size 1000, DSBLOCK_FROMWRITECURSOR with the write cursor at 900, and 300 bytes
    // gives first = 100 at 900 and a second region of 200 bytes at 0. A zero byte count, a count
    // over the size or an offset past the end is rejected.
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                                   DWORD flags) override {
        if (!p1 || !n1) return DSERR_INVALIDPARAM;
        const DWORD size = state_->size();
        if (flags & DSBLOCK_FROMWRITECURSOR) offset = state_->WriteCursor();
        if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
        if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
        const DWORD first = std::min(bytes, size - offset);
        *p1 = state_->memory() + offset;
        *n1 = first;
        // A wrapping range needs both p2 and n2; a range that fits gets a null second pointer and
        // a count of 0.
        if (p2) *p2 = first < bytes ? state_->memory() : nullptr;
        if (n2) *n2 = bytes - first;
        if (first < bytes && (!p2 || !n2)) return DSERR_INVALIDPARAM;
        return DS_OK;
    }
    // Play on a buffer that is already playing only changes looping, but each call still writes a
    // line to the record.
    HRESULT STDMETHODCALLTYPE Play(DWORD reserved, DWORD priority, DWORD flags) override {
        if (reserved != 0) return DSERR_INVALIDPARAM;
        if (priority != 0 && !(state_->flags() & DSBCAPS_LOCDEFER)) return DSERR_INVALIDPARAM;
        const bool looping = (flags & DSBPLAY_LOOPING) != 0;
        state_->Play(looping);
        Record(looping ? "play looping" : "play once");
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override {
        if (position >= state_->size()) return DSERR_INVALIDPARAM;
        // Rounds down to a frame: nBlockAlign 4 and position 1003 give 1000.
        state_->SetPosition(position - position % state_->format().nBlockAlign);
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX*) override { return DSERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override {
        if (!(state_->flags() & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        state_->volume = volume;
        Record("volume " + std::to_string(volume));
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD) override { return DSERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Stop() override {
        // Only a real stop is recorded; Stop on a stopped buffer still succeeds.
        if (state_->playing()) Record("stop");
        state_->Stop();
        return DS_OK;
    }
    // Nothing is copied, because Lock handed out pointers into the buffer's memory. This only
    // checks that each region lies within it, and accepts a null pointer only with a count of 0.
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override {
        BYTE* begin = state_->memory();
        BYTE* end = begin + state_->size();
        const auto inside = [&](LPVOID p, DWORD n) {
            auto* b = static_cast<BYTE*>(p);
            return !p ? n == 0 : b >= begin && b + n <= end;
        };
        return inside(p1, n1) && inside(p2, n2) ? DS_OK : DSERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE SetFX(DWORD, _DSEFFECTDESC*, LPDWORD) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT STDMETHODCALLTYPE AcquireResources(DWORD, DWORD, LPDWORD) override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE GetObjectInPath(REFGUID, DWORD, REFGUID, LPVOID* object) override {
        if (object) *object = nullptr;
        return DSERR_CONTROLUNAVAIL;
    }

private:
    std::shared_ptr<BufferState> state_;
};

// --- the device object ------------------------------------------------------------------------

bool ValidFormat(const WAVEFORMATEX* f) {
    // Example: 44100 Hz 16-bit stereo needs nBlockAlign 4 and nAvgBytesPerSec 176400. Passing this
    // check guarantees that nBlockAlign and the rate are non-zero, which the cursor arithmetic
    // divides by.
    return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) &&
           f->nChannels >= 1 && f->nChannels <= 8 && f->nSamplesPerSec >= 100 && f->nSamplesPerSec <= 200000 &&
           f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 &&
           f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

// Holds the chosen device and the cooperative level; buffers it creates keep no reference back to
// it.
class DirectSound final : public Counted<IDirectSound8> {
public:
    explicit DirectSound(const Device& device) : device_(device) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != __uuidof(IUnknown) && riid != __uuidof(IDirectSound) && riid != __uuidof(IDirectSound8)) {
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IDirectSound8*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                                                LPUNKNOWN outer) override {
        if (!buffer) return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (outer) return DSERR_NOAGGREGATION;
        if (!desc || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
        // Creating buffers needs SetCooperativeLevel first; level_ stays 0 until then.
        if (level_ == 0) return DSERR_PRIOLEVELNEEDED;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) return DSERR_UNSUPPORTED;
        if (!ValidFormat(desc->lpwfxFormat)) return DSERR_BADFORMAT;
        const WAVEFORMATEX& f = *desc->lpwfxFormat;
        // The size must be whole frames: with nBlockAlign 4, 4000 is accepted and 4002 is not.
        if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
            desc->dwBufferBytes % f.nBlockAlign) {
            return DSERR_INVALIDPARAM;
        }
        auto state = std::make_shared<BufferState>(desc->dwFlags, f, desc->dwBufferBytes);
        *buffer = static_cast<IDirectSoundBuffer8*>(new Buffer(state));
        Record("buffer flags=" + Hex(desc->dwFlags) + " bytes=" + std::to_string(desc->dwBufferBytes) +
               " pcm rate=" + std::to_string(f.nSamplesPerSec) + " channels=" + std::to_string(f.nChannels) +
               " bits=" + std::to_string(f.wBitsPerSample));
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(_DSCAPS*) override { return DSERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(IDirectSoundBuffer*, IDirectSoundBuffer** duplicate) override {
        if (duplicate) *duplicate = nullptr;
        return DSERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND hwnd, DWORD level) override {
        // hwnd must name an existing window, and the new level replaces any earlier one.
        if (!hwnd || !IsWindow(hwnd) || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
        level_ = level;
        Record("cooperative-level " + std::to_string(level));
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Compact() override {
        return level_ >= DSSCL_PRIORITY ? DS_OK : DSERR_PRIOLEVELNEEDED;
    }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override {
        if (!config) return DSERR_INVALIDPARAM;
        *config = 4;  // stereo
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD) override { return DSERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }
    HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD certified) override {
        if (!certified) return DSERR_INVALIDPARAM;
        *certified = 1;  // DS_CERTIFIED
        return DS_OK;
    }

private:
    const Device device_;
    std::atomic<DWORD> level_{0};
};

}  // namespace

// Nothing, not even the primary entry, is reported when no device exists. Each Device is copied so
// that the callback gets a non-const pointer to its guid.
HRESULT WINAPI DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context) {
    if (!callback) return DSERR_INVALIDPARAM;
    const std::vector<Device> devices = Devices();
    if (devices.empty()) return DS_OK;
    if (!callback(nullptr, L"Primary Sound Driver", L"", context)) return DS_OK;
    for (Device d : devices) {
        if (!callback(&d.guid, d.description.c_str(), d.module.c_str(), context)) break;
    }
    return DS_OK;
}

// Devices is read fresh, and chosen points into it only until the DirectSound constructor copies
// the Device. If two devices share an id, the later one wins.
HRESULT WINAPI DirectSoundCreate8(LPCGUID guid, LPDIRECTSOUND8* ds8, LPUNKNOWN outer) {
    if (!ds8) return DSERR_INVALIDPARAM;
    *ds8 = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    const std::vector<Device> devices = Devices();
    const Device* chosen = nullptr;
    if (!guid || *guid == GUID{} || *guid == DSDEVID_DefaultPlayback) {
        if (!devices.empty()) chosen = &devices.front();
    } else {
        for (const Device& d : devices) {
            if (d.guid == *guid) chosen = &d;
        }
    }
    if (!chosen) return DSERR_NODRIVER;
    *ds8 = new DirectSound(*chosen);
    Record("create " + vemo::machine::Utf8FromWide(chosen->description));
    return DS_OK;
}
