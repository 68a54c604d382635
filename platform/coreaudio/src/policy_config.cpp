// The two audio policy objects of Windows that the SDK does not publish: one sets the default
// endpoint of a role, one an endpoint's visibility. Callers reach one method of each by its
// position in the method table (counting IUnknown's three), so the slots before it exist
// only to hold their places and answer E_NOTIMPL.
#include <mmdeviceapi.h>

#include <cwchar>
#include <string>

#include "vemo/com_object.h"
#include "endpoints.h"
#include "vemo/audio_endpoints.h"
#include "vemo/machine.h"

namespace vemo::audio {

namespace {

// Slot 12: SetDefaultEndpoint(id, role).
struct DefaultEndpointInterface : public IUnknown {
    // These nine placeholders follow IUnknown's three slots, so adding, removing or reordering any
    // of them moves SetDefaultEndpoint away from index 12.
    virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot11() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(LPCWSTR id, ERole role) = 0;

protected:
    // Protected and non-virtual: objects are deleted by ComObject::Release through its virtual
    // destructor, not through this interface.
    ~DefaultEndpointInterface() = default;
};

// Slot 14: SetEndpointVisibility(id, visible). The slots before it are placeholders here.
struct VisibilityInterface : public DefaultEndpointInterface {
    // One more placeholder after the inherited slots 0 to 12 puts SetEndpointVisibility at index
    // 14.
    virtual HRESULT STDMETHODCALLTYPE Slot13() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEndpointVisibility(LPCWSTR id, INT visible) = 0;

protected:
    ~VisibilityInterface() = default;
};

}  // namespace

}  // namespace vemo::audio

// Gives these two interface types the ids that __uuidof returns, which ComObject's default Answers
// compares with.
VEMO_DECLARE_UUID(vemo::audio::DefaultEndpointInterface, 0x568B9108, 0x44BF, 0x40B4, 0x90, 0x06, 0x86,
                  0xAF, 0xE5, 0xB5, 0xA6, 0x20)
VEMO_DECLARE_UUID(vemo::audio::VisibilityInterface, 0xF8679F50, 0x850A, 0x41CF, 0x9C, 0x72, 0x43, 0x0F,
                  0x29, 0x02, 0x90, 0xC8)

namespace vemo::audio {

namespace {

// Answers E_NOTIMPL for each placeholder; SetDefaultEndpoint only checks its arguments and records
// the call, leaving endpoints.txt as it is.
template <typename Interface>
class PolicyObject : public ComObject<Interface> {
public:
    HRESULT STDMETHODCALLTYPE Slot3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot11() override { return E_NOTIMPL; }
    // The default of a role can go to any active endpoint of the machine.
    HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(LPCWSTR id, ERole role) override {
        if (!id) return E_POINTER;
        // The role is checked before the file is read; a listed but inactive endpoint gives
        // E_INVALIDARG, an unlisted one E_NOTFOUND.
        if (role != eConsole && role != eMultimedia && role != eCommunications) return E_INVALIDARG;
        for (const ListedEndpoint& e : ListedEndpoints()) {
            if (e.id != id) continue;
            if (e.state != DEVICE_STATE_ACTIVE) return E_INVALIDARG;
            // The role is written as its enum number, e.g. eMultimedia as 1.
            RecordEndpointCall("default " + vemo::machine::Utf8FromWide(id) + " " +
                               std::to_string(static_cast<int>(role)));
            return S_OK;
        }
        return E_NOTFOUND;
    }

};

// Keeps ComObject's default Answers, so only IUnknown and this interface's own id are given.
class DefaultEndpointPolicy final : public PolicyObject<DefaultEndpointInterface> {};

// Windows versions differ in which of the three interface ids their object answers.
class VisibilityPolicy final : public PolicyObject<VisibilityInterface> {
public:
    explicit VisibilityPolicy(GUID answered) : answered_(answered) {}
    // The visibility object turns the inherited slot 12 into E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(LPCWSTR, ERole) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot13() override { return E_NOTIMPL; }
    // Visible: a disabled endpoint becomes active; hidden: an active one becomes disabled.
    HRESULT STDMETHODCALLTYPE SetEndpointVisibility(LPCWSTR id, INT visible) override {
        if (!id) return E_POINTER;
        for (const ListedEndpoint& e : ListedEndpoints()) {
            if (e.id != id) continue;
            // Recorded before any change, even when the state stays as it is, e.g. hiding an
            // unplugged endpoint is logged but leaves the file alone.
            RecordEndpointCall("visibility " + vemo::machine::Utf8FromWide(id) + " " +
                               (visible ? "1" : "0"));
            if (visible && e.state == DEVICE_STATE_DISABLED) SetListedEndpointState(e.id, DEVICE_STATE_ACTIVE);
            if (!visible && e.state == DEVICE_STATE_ACTIVE) SetListedEndpointState(e.id, DEVICE_STATE_DISABLED);
            return S_OK;
        }
        return E_NOTFOUND;
    }

protected:
    // Replaces the default so that, besides IUnknown, only the one configured id is answered.
    bool Answers(REFIID riid) const override { return riid == answered_; }

private:
    const GUID answered_;
};

// Reads a key of the [policy] section of audio.ini under the machine root, giving the fallback
// when the root is unset or the key is absent; the 64-character buffer keeps at most 63
// characters.
std::wstring PolicySetting(const wchar_t* key, const wchar_t* fallback) {
    const std::string root = vemo::machine::Root();
    if (root.empty()) return fallback;
    wchar_t buffer[64];
    GetPrivateProfileStringW(L"policy", key, fallback, buffer, 64,
                             vemo::machine::WideFromUtf8(root + "/audio.ini").c_str());
    return buffer;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", letter case ignored.
bool ParseGuid(const std::wstring& text, GUID* guid) {
    unsigned long d1 = 0;
    unsigned int d2 = 0, d3 = 0, b[8] = {};
    // All eleven fields must convert; the last eight two-digit groups fill Data4 in order.
    if (std::swscanf(text.c_str(), L"{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1],
                     &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11) {
        return false;
    }
    guid->Data1 = static_cast<uint32_t>(d1);
    guid->Data2 = static_cast<uint16_t>(d2);
    guid->Data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<uint8_t>(b[i]);
    return true;
}

}  // namespace

HRESULT CreatePolicyObject(REFCLSID rclsid, DWORD cls_context, REFIID riid, void** ppv) {
    // Both policy classes accept an in-process server or handler context.
    if (!(cls_context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    IUnknown* object = nullptr;
    if (rclsid == kPolicyConfigClass) {
        // A setting of "0" makes the class look unregistered; any other value, or none, creates
        // it.
        if (PolicySetting(L"default_endpoint_object", L"1") == L"0") return REGDB_E_CLASSNOTREG;
        object = static_cast<DefaultEndpointInterface*>(new DefaultEndpointPolicy);
    } else if (rclsid == kVisibilityClass) {
        // With no setting the third entry of kVisibilityInterfaces is answered; "none" or text
        // that is not a GUID clears it, and a valid GUID string replaces it.
        GUID answered = kVisibilityInterfaces[2];
        const std::wstring setting = PolicySetting(L"visibility_interface", L"");
        if (setting == L"none") {
            answered = GUID{};
        } else if (!setting.empty() && !ParseGuid(setting, &answered)) {
            answered = GUID{};
        }
        object = static_cast<VisibilityInterface*>(new VisibilityPolicy(answered));
    } else {
        return REGDB_E_CLASSNOTREG;
    }
    // A refused interface leaves *ppv null, and the Release below then destroys the object.
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace vemo::audio
