// The machine's listed audio endpoints (endpoints.txt): enumeration, devices with their
// friendly names and states, their property stores, and shared-mode capture streams that
// start and stay empty.
#include "endpoints.h"

#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "vemo/com_object.h"
#include "vemo/audio_endpoints.h"
#include "vemo/machine.h"

namespace vemo::audio {

namespace {

// Held while endpoints.txt is read or rewritten, so readers in this process do not interleave with
// a rewrite.
std::mutex g_file_mutex;  // endpoints.txt, read and rewritten

// Empty when the machine root is empty; callers take an empty path as "no file".
std::string File(const char* name) {
    const std::string root = vemo::machine::Root();
    return root.empty() ? std::string() : root + "/" + name;
}

// Maps the four state words of endpoints.txt to DEVICE_STATE values; an unknown word returns false
// and leaves *state unchanged.
bool ParseState(const std::string& word, unsigned long* state) {
    if (word == "active") *state = DEVICE_STATE_ACTIVE;
    else if (word == "disabled") *state = DEVICE_STATE_DISABLED;
    else if (word == "notpresent") *state = DEVICE_STATE_NOTPRESENT;
    else if (word == "unplugged") *state = DEVICE_STATE_UNPLUGGED;
    else return false;
    return true;
}

// The inverse of ParseState; DEVICE_STATE_ACTIVE and any unlisted value are both written as
// "active".
const char* StateWord(unsigned long state) {
    switch (state) {
        case DEVICE_STATE_DISABLED: return "disabled";
        case DEVICE_STATE_NOTPRESENT: return "notpresent";
        case DEVICE_STATE_UNPLUGGED: return "unplugged";
        default: return "active";
    }
}

// Each line holds the flow, the state, the id and then the rest as the name, e.g. "capture active
// mic1 Desk Mic" gives a capture endpoint mic1 named "Desk Mic". Blank and # lines are skipped
// quietly; bad lines are reported with their 1-based number.
std::vector<ListedEndpoint> Parse(const std::string& text) {
    std::vector<ListedEndpoint> endpoints;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Drops the carriage return of CRLF files so it does not end up in the name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::istringstream fields(line);
        std::string flow, state, id;
        fields >> flow >> state >> id;
        std::string name;
        // The name may be empty when a line has only three fields; leading blanks are removed
        // below, trailing ones kept.
        std::getline(fields, name);
        name.erase(0, name.find_first_not_of(" \t"));
        ListedEndpoint e;
        const bool flow_ok = flow == "render" || flow == "capture";
        // A line is refused when the flow is neither word, the state word is unknown, or fewer
        // than three fields leave the id empty.
        if (!flow_ok || !ParseState(state, &e.state) || id.empty()) {
            std::fprintf(stderr, "endpoints.txt:%d: not an endpoint line, skipped: %s\n", number,
                         line.c_str());
            continue;
        }
        e.flow = flow == "render" ? Flow::Render : Flow::Capture;
        e.id = vemo::machine::WideFromUtf8(id);
        e.name = vemo::machine::WideFromUtf8(name);
        endpoints.push_back(e);
    }
    return endpoints;
}

// Reads the file anew on each call, so the answer reflects its current contents; among duplicate
// ids the first line wins.
bool Find(const std::wstring& id, ListedEndpoint* found) {
    for (const ListedEndpoint& e : ListedEndpoints()) {
        if (e.id == id) {
            *found = e;
            return true;
        }
    }
    return false;
}

HRESULT CopyToTaskMemory(const std::wstring& text, LPWSTR* out) {
    // Includes the terminating null, e.g. "mic" takes 4 wchar_t; the caller frees the copy with
    // CoTaskMemFree.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

// --- property store ------------------------------------------------------------------

class PropertyStore final : public ComObject<IPropertyStore> {
public:
    explicit PropertyStore(std::wstring name) : name_(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) override {
        if (!cProps) return E_POINTER;
        *cProps = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) override {
        if (!pkey) return E_POINTER;
        // Index 0 is the friendly name, 1 the description; both carry the same stored name.
        if (iProp > 1) return E_INVALIDARG;
        *pkey = iProp == 0 ? PKEY_Device_FriendlyName : PKEY_Device_DeviceDesc;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
        if (!pv) return E_POINTER;
        // Initialising first makes an unknown key succeed with an empty value instead of failing.
        PropVariantInit(pv);
        const bool friendly = key.fmtid == PKEY_Device_FriendlyName.fmtid && key.pid == PKEY_Device_FriendlyName.pid;
        const bool description = key.fmtid == PKEY_Device_DeviceDesc.fmtid && key.pid == PKEY_Device_DeviceDesc.pid;
        if (!friendly && !description) return S_OK;
        pv->vt = VT_LPWSTR;
        // The caller owns the string and releases it with PropVariantClear.
        return CopyToTaskMemory(name_, &pv->pwszVal);
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, const PROPVARIANT&) override {
        // The store is read-only: neither SetValue nor Commit changes anything.
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

private:
    const std::wstring name_;
};

// --- audio client of a listed endpoint ---------------------------------------------------

class ListedCaptureClient;

// Offers one fixed mix format, 48 kHz stereo 32-bit float. Initialize must succeed once before the
// buffer, padding, start, stop, reset and service calls work; started_ and loopback_ then steer
// Start, Stop, Reset and GetService.
class ListedAudioClient final : public ComObject<IAudioClient> {
public:
    ListedAudioClient(std::wstring id, Flow flow) : id_(std::move(id)), flow_(flow) {
        WAVEFORMATEXTENSIBLE& f = format_;
        f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        f.Format.nChannels = 2;
        f.Format.nSamplesPerSec = 48000;
        f.Format.wBitsPerSample = 32;
        // Two channels of four bytes make 8 bytes per frame, so 48000 frames a second are 384000
        // bytes.
        f.Format.nBlockAlign = 8;
        f.Format.nAvgBytesPerSec = 48000 * 8;
        // cbSize counts the bytes after WAVEFORMATEX, which is how readers know the extensible
        // fields follow.
        f.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        f.Samples.wValidBitsPerSample = 32;
        f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        f.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    }
    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                         REFERENCE_TIME hnsBufferDuration, REFERENCE_TIME,
                                         const WAVEFORMATEX* pFormat, LPCGUID) override {
        if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
        if (!pFormat) return E_POINTER;
        if (ShareMode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        // Loopback is refused on capture endpoints and allowed only on render ones.
        if ((StreamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) && flow_ == Flow::Capture) {
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        // Only rate, channel count and bit depth are compared; the format tag and sub-format are
        // not.
        if (pFormat->nSamplesPerSec != format_.Format.nSamplesPerSec ||
            pFormat->nChannels != format_.Format.nChannels ||
            pFormat->wBitsPerSample != format_.Format.wBitsPerSample) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        if (hnsBufferDuration <= 0) return AUDCLNT_E_INVALID_SIZE;
        // Durations are in 100 ns units, so frames = duration × 48000 / 10^7; 200000 (20 ms) gives
        // 960 frames, and anything below 209 gives 0.
        buffer_frames_ = static_cast<UINT32>(hnsBufferDuration * 48000 / 10000000);
        initialized_ = true;
        loopback_ = (StreamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
        if (!frames) return E_POINTER;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        *frames = buffer_frames_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
        if (!latency) return E_POINTER;
        *latency = 100000;
        return initialized_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* padding) override {
        if (!padding) return E_POINTER;
        *padding = 0;
        return initialized_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*,
                                                WAVEFORMATEX** closest) override {
        // Clearing *closest keeps callers from freeing a stale pointer after E_NOTIMPL.
        if (closest) *closest = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        if (!format) return E_POINTER;
        // Allocated as the full extensible struct so callers may cast back to
        // WAVEFORMATEXTENSIBLE; they free it with CoTaskMemFree.
        auto* copy = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
        if (!copy) return E_OUTOFMEMORY;
        *copy = format_;
        *format = &copy->Format;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* period, REFERENCE_TIME* minimum) override {
        // A default period of 10 ms and a minimum of 3 ms; either pointer may be null and is then
        // skipped.
        if (period) *period = 100000;
        if (minimum) *minimum = 30000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        if (started_) return AUDCLNT_E_NOT_STOPPED;
        started_ = true;
        // Only capture starts are recorded in endpoint-calls.txt; render streams, loopback ones
        // included, are not.
        if (flow_ == Flow::Capture) RecordEndpointCall("capture-start " + vemo::machine::Utf8FromWide(id_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        const bool was = started_;
        started_ = false;
        // Stopping a stream that is not running is S_FALSE rather than an error.
        return was ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        // Nothing is buffered, so a reset only has to check that the stream is stopped.
        return started_ ? AUDCLNT_E_NOT_STOPPED : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override;

private:
    const std::wstring id_;
    const Flow flow_;
    WAVEFORMATEXTENSIBLE format_{};
    bool initialized_ = false;
    bool loopback_ = false;
    bool started_ = false;
    UINT32 buffer_frames_ = 0;
};

// Nothing records into the machine's microphones: every read finds the buffer empty.
class ListedCaptureClient final : public ComObject<IAudioCaptureClient> {
public:
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*,
                                        UINT64*) override {
        // With no recorded data, the buffer-empty success code is returned with no frames and a
        // null data pointer.
        if (!data || !frames || !flags) return E_POINTER;
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        return AUDCLNT_S_BUFFER_EMPTY;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
        // GetBuffer never hands out frames, so only releasing zero frames matches it.
        return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
    }
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
        if (!frames) return E_POINTER;
        *frames = 0;
        return S_OK;
    }
};

HRESULT ListedAudioClient::GetService(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only IAudioCaptureClient is offered, and only after Initialize, for a capture endpoint or a
    // render endpoint initialised for loopback. Each call returns a new capture client with one
    // reference.
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    if (riid != __uuidof(IAudioCaptureClient)) return E_NOINTERFACE;
    if (flow_ != Flow::Capture && !loopback_) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    *ppv = static_cast<IAudioCaptureClient*>(new ListedCaptureClient);
    return S_OK;
}

// --- devices and collections -----------------------------------------------------------

class ListedDevice final : public ComObject<IMMDevice> {
public:
    // Id, flow and name are copied at creation; the state is not stored but read from the file on
    // each use.
    explicit ListedDevice(const ListedEndpoint& e) : id_(e.id), flow_(e.flow), name_(e.name) {}
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** ppInterface) override {
        if (!ppInterface) return E_POINTER;
        *ppInterface = nullptr;
        if (iid != __uuidof(IAudioClient)) return E_NOINTERFACE;
        // The state now, not at enumeration: a device made visible meanwhile can be used.
        ListedEndpoint now;
        // The state is checked here, not at enumeration, so an endpoint disabled after enumeration
        // cannot be activated.
        if (!Find(id_, &now) || now.state != DEVICE_STATE_ACTIVE) return AUDCLNT_E_DEVICE_INVALIDATED;
        *ppInterface = static_cast<IAudioClient*>(new ListedAudioClient(id_, flow_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** ppProperties) override {
        if (!ppProperties) return E_POINTER;
        *ppProperties = new PropertyStore(name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) override {
        if (!ppstrId) return E_POINTER;
        return CopyToTaskMemory(id_, ppstrId);
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) override {
        if (!pdwState) return E_POINTER;
        ListedEndpoint now;
        // E_NOTFOUND when the id has left the file since this device was made.
        if (!Find(id_, &now)) return E_NOTFOUND;
        *pdwState = now.state;
        return S_OK;
    }

private:
    const std::wstring id_;
    const Flow flow_;
    const std::wstring name_;
};

class Collection final : public ComObject<IMMDeviceCollection> {
public:
    // Holds a copy of the endpoints chosen at enumeration; Item makes a fresh device on each call,
    // so asking twice for one index gives two objects.
    explicit Collection(std::vector<ListedEndpoint> endpoints) : endpoints_(std::move(endpoints)) {}
    HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) override {
        if (!pcDevices) return E_POINTER;
        *pcDevices = static_cast<UINT>(endpoints_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) override {
        if (!ppDevice) return E_POINTER;
        *ppDevice = nullptr;
        if (nDevice >= endpoints_.size()) return E_INVALIDARG;
        *ppDevice = new ListedDevice(endpoints_[nDevice]);
        return S_OK;
    }

private:
    const std::vector<ListedEndpoint> endpoints_;
};

}  // namespace

// Empty when the machine root is unset or the file cannot be read; the path is built before taking
// the lock since it touches no file.
std::vector<ListedEndpoint> ListedEndpoints() {
    std::string text;
    const std::string path = File("endpoints.txt");
    std::lock_guard<std::mutex> lock(g_file_mutex);
    if (path.empty() || !vemo::machine::ReadWholeFile(path, &text)) return {};
    return Parse(text);
}

// Rewrites only the first line whose id matches and whose state word parses, copying every other
// line unchanged. The text goes to path.new and is renamed over endpoints.txt; false means no such
// line, a failed write or a failed rename.
bool SetListedEndpointState(const std::wstring& id, unsigned long state) {
    const std::string path = File("endpoints.txt");
    std::lock_guard<std::mutex> lock(g_file_mutex);
    std::string text;
    if (path.empty() || !vemo::machine::ReadWholeFile(path, &text)) return false;
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    bool found = false;
    const std::string wanted = vemo::machine::Utf8FromWide(id);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string flow, old_state, line_id;
        fields >> flow >> old_state >> line_id;
        unsigned long ignored = 0;
        if (!found && line_id == wanted && ParseState(old_state, &ignored)) {
            std::string rest;
            std::getline(fields, rest);
            // rest keeps the blanks before the name, so "render disabled spk1 Speakers" set active
            // becomes "render active spk1 Speakers".
            line = flow + " " + StateWord(state) + " " + line_id + rest;
            found = true;
        }
        out << line << "\n";
    }
    if (!found) return false;
    const std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

void RecordEndpointCall(const std::string& line) {
    vemo::machine::AppendToMachineFile("endpoint-calls.txt", line + "\n");
}

HRESULT EnumerateListedEndpoints(EDataFlow flow, DWORD state_mask, IMMDeviceCollection** devices) {
    if (!devices) return E_POINTER;
    *devices = nullptr;
    if (flow != eRender && flow != eCapture && flow != eAll) return E_INVALIDARG;
    // The mask must be nonzero and use only DEVICE_STATEMASK_ALL bits.
    if (state_mask == 0 || (state_mask & ~static_cast<DWORD>(DEVICE_STATEMASK_ALL))) return E_INVALIDARG;
    std::vector<ListedEndpoint> chosen;
    for (const ListedEndpoint& e : ListedEndpoints()) {
        // For eCapture, (false) == (is render) holds only for capture endpoints; for eRender only
        // render ones match.
        const bool flow_ok = flow == eAll || (flow == eRender) == (e.flow == Flow::Render);
        // Any shared bit selects the endpoint, so DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED
        // takes both kinds.
        if (flow_ok && (e.state & state_mask)) chosen.push_back(e);
    }
    *devices = new Collection(std::move(chosen));
    return S_OK;
}

IPropertyStore* NewPropertyStore(const std::wstring& friendly_name) { return new PropertyStore(friendly_name); }

HRESULT GetListedDevice(LPCWSTR id, IMMDevice** device) {
    if (!device) return E_POINTER;
    *device = nullptr;
    ListedEndpoint e;
    // A null id and an unlisted one both give E_NOTFOUND.
    if (!id || !Find(id, &e)) return E_NOTFOUND;
    *device = new ListedDevice(e);
    return S_OK;
}

}  // namespace vemo::audio

HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return E_POINTER;
    // Only strings are freed, the kind GetValue hands out; any other type is just reset.
    if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
    PropVariantInit(value);
    return S_OK;
}
