// The machine's listed endpoints, their capture streams and the two audio policy objects.
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"
#include "vemo/audio_endpoints.h"
#include "vemo/machine.h"

namespace {

namespace audio = vemo::audio;

// One endpoint per line: flow, state, id, then the friendly name to the end of the line. A line
// starting with # is kept as a comment. The c1 name is given as UTF-8 bytes and is expected back
// as wide characters.
const char kEndpoints[] =
    "# the machine's endpoints\n"
    "render active {0.0.0.00000000}.{r1} Speakers (Ombrix Virtual Audio)\n"
    "capture disabled {0.0.1.00000000}.{c1} \xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E (Vemo Streaming Virtual Audio)\n"
    "capture active {0.0.1.00000000}.{c2} Microphone (USB)\n"
    "capture loud {0.0.1.00000000}.{c3} a state that does not exist\n"
    "render unplugged {0.0.0.00000000}.{r2} Headphones\n";

// A method reached by its place in the method table, as callers of the unpublished
// interfaces do.
template <typename Fn>
Fn Slot(void* object, int index) {
    // Reads the object's table pointer and takes the entry at index. Under COM layout the IUnknown
    // methods occupy 0 to 2, and the caller passes the object itself as the first argument.
    return reinterpret_cast<Fn>((*reinterpret_cast<void***>(object))[index]);
}
using SetDefaultEndpointFn = HRESULT (*)(void*, LPCWSTR, ERole);
using SetVisibilityFn = HRESULT (*)(void*, LPCWSTR, INT);

class Endpoints : public ::testing::Test {
protected:
    // The endpoint list is written before COM starts, and this fixture runs COM multithreaded.
    void SetUp() override {
        machine_.Write("endpoints.txt", kEndpoints);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                   __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator_)),
                  S_OK);
    }
    void TearDown() override {
        if (enumerator_) enumerator_->Release();
        CoUninitialize();
    }
    // One enumerated endpoint, copied out so the COM strings can be freed at once.
    struct Seen {
        std::wstring id, name;
        DWORD state;
    };
    // Reads the id, state and friendly name of every endpoint in the collection. The id is freed
    // with CoTaskMemFree, and PropVariantClear must leave the value as VT_EMPTY.
    std::vector<Seen> Enumerate(EDataFlow flow, DWORD mask) {
        IMMDeviceCollection* collection = nullptr;
        EXPECT_EQ(enumerator_->EnumAudioEndpoints(flow, mask, &collection), S_OK);
        std::vector<Seen> seen;
        if (!collection) return seen;
        UINT count = 0;
        collection->GetCount(&count);
        for (UINT i = 0; i < count; ++i) {
            IMMDevice* device = nullptr;
            EXPECT_EQ(collection->Item(i, &device), S_OK);
            LPWSTR id = nullptr;
            device->GetId(&id);
            DWORD state = 0;
            device->GetState(&state);
            IPropertyStore* store = nullptr;
            EXPECT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);
            PROPVARIANT name;
            PropVariantInit(&name);
            EXPECT_EQ(store->GetValue(PKEY_Device_FriendlyName, &name), S_OK);
            EXPECT_EQ(name.vt, VT_LPWSTR);
            seen.push_back({id, name.pwszVal, state});
            PropVariantClear(&name);
            EXPECT_EQ(name.vt, VT_EMPTY);
            CoTaskMemFree(id);
            store->Release();
            device->Release();
        }
        // An index equal to the count with a null out pointer must give E_POINTER.
        EXPECT_EQ(collection->Item(count, nullptr), E_POINTER);
        collection->Release();
        return seen;
    }
    // Returns the log in endpoint-calls.txt of the machine folder, where starts and policy calls
    // are written.
    std::string ReadCalls() const {
        std::string text;
        vemo::machine::ReadWholeFile((machine_.path() / "endpoint-calls.txt").string(), &text);
        return text;
    }

    TempDir machine_;
    // Declared after machine_, because members are built in declaration order and the folder must
    // exist first.
    MachineRoot root_{machine_.path().string()};
    IMMDeviceEnumerator* enumerator_ = nullptr;
};

TEST_F(Endpoints, EnumeratedByFlowAndStateWithTheirFriendlyNames) {
    const auto capture = Enumerate(eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED);
    ASSERT_EQ(capture.size(), 2u);  // the line with an unknown state is skipped
    EXPECT_EQ(capture[0].id, L"{0.0.1.00000000}.{c1}");
    EXPECT_EQ(capture[0].name, L"\u9EA6\u514B\u98CE (Vemo Streaming Virtual Audio)");
    EXPECT_EQ(capture[0].state, static_cast<DWORD>(DEVICE_STATE_DISABLED));
    EXPECT_EQ(capture[1].name, L"Microphone (USB)");
    EXPECT_EQ(Enumerate(eCapture, DEVICE_STATE_ACTIVE).size(), 1u);
    const auto render = Enumerate(eRender, DEVICE_STATEMASK_ALL);
    ASSERT_EQ(render.size(), 2u);
    // Index 1 is r2, since order follows the file.
    EXPECT_EQ(render[1].state, static_cast<DWORD>(DEVICE_STATE_UNPLUGGED));
    // Across both flows, only r1 and c2 are active.
    EXPECT_EQ(Enumerate(eAll, DEVICE_STATE_ACTIVE).size(), 2u);
    IMMDeviceCollection* none = nullptr;
    // An empty state mask is rejected.
    EXPECT_EQ(enumerator_->EnumAudioEndpoints(eCapture, 0, &none), E_INVALIDARG);

    IMMDevice* device = nullptr;
    EXPECT_EQ(enumerator_->GetDevice(L"{0.0.0.00000000}.{r1}", &device), S_OK);
    ASSERT_NE(device, nullptr);
    device->Release();
    EXPECT_EQ(enumerator_->GetDevice(L"{nothing}", &device), E_NOTFOUND);
}

TEST_F(Endpoints, NoMachineNoEndpoints) {
    // With the root unset, no list is read.
    unsetenv("VEMO_PLATFORM_ROOT");
    EXPECT_TRUE(Enumerate(eAll, DEVICE_STATEMASK_ALL).empty());
}

TEST_F(Endpoints, ACaptureStreamStartsOnAnActiveEndpointOnly) {
    IMMDevice* disabled = nullptr;
    ASSERT_EQ(enumerator_->GetDevice(L"{0.0.1.00000000}.{c1}", &disabled), S_OK);
    IAudioClient* client = nullptr;
    // A disabled endpoint refuses activation. After its state is changed, the same IMMDevice
    // activates, so the state is checked when Activate is called.
    EXPECT_EQ(disabled->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)),
              AUDCLNT_E_DEVICE_INVALIDATED);
    ASSERT_TRUE(audio::SetListedEndpointState(L"{0.0.1.00000000}.{c1}", DEVICE_STATE_ACTIVE));
    ASSERT_EQ(disabled->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
    WAVEFORMATEX* format = nullptr;
    ASSERT_EQ(client->GetMixFormat(&format), S_OK);
    EXPECT_EQ(format->nSamplesPerSec, 48000u);
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_INITIALIZED);
    // A capture endpoint needs no loopback flag. 200000000 units is a 20-second buffer.
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200000000, 0, format, nullptr), S_OK);
    IAudioCaptureClient* capture = nullptr;
    ASSERT_EQ(client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture)), S_OK);
    EXPECT_EQ(client->Start(), S_OK);
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_STOPPED);
    BYTE* data = nullptr;
    UINT32 frames = 1;
    DWORD flags = 0;
    // Nothing has been captured yet, so the buffer reports empty and frames is set to 0.
    EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_S_BUFFER_EMPTY);
    EXPECT_EQ(frames, 0u);
    CoTaskMemFree(format);
    capture->Release();
    client->Release();
    disabled->Release();
    // Only one start is logged, since the second Start failed.
    EXPECT_EQ(ReadCalls(), "capture-start {0.0.1.00000000}.{c1}\n");
    // The change is in the machine's file, kept otherwise as it was.
    std::string text;
    vemo::machine::ReadWholeFile((machine_.path() / "endpoints.txt").string(), &text);
    EXPECT_NE(text.find("capture active {0.0.1.00000000}.{c1} \xE9\xBA\xA6"), std::string::npos);
    EXPECT_NE(text.find("# the machine's endpoints"), std::string::npos);
}

TEST_F(Endpoints, TheDefaultEndpointObjectSetsARolesDefaultAtSlot12) {
    IUnknown* policy = nullptr;
    ASSERT_EQ(CoCreateInstance(audio::kPolicyConfigClass, nullptr, CLSCTX_ALL, audio::kPolicyConfigInterface,
                               reinterpret_cast<void**>(&policy)),
              S_OK);
    // Slot 12 of the policy object sets a role's default endpoint.
    auto set_default = Slot<SetDefaultEndpointFn>(policy, 12);
    EXPECT_EQ(set_default(policy, L"{0.0.1.00000000}.{c2}", eConsole), S_OK);
    EXPECT_EQ(set_default(policy, L"{0.0.1.00000000}.{c2}", eCommunications), S_OK);
    EXPECT_EQ(set_default(policy, L"{0.0.1.00000000}.{c1}", eConsole), E_INVALIDARG);  // disabled
    EXPECT_EQ(set_default(policy, L"{nothing}", eConsole), E_NOTFOUND);
    // Slot 5 is not implemented.
    EXPECT_EQ(Slot<HRESULT (*)(void*)>(policy, 5)(policy), E_NOTIMPL);
    policy->Release();
    // Roles are logged by their ERole number: eConsole is 0 and eCommunications is 2.
    EXPECT_EQ(ReadCalls(), "default {0.0.1.00000000}.{c2} 0\ndefault {0.0.1.00000000}.{c2} 2\n");

    // With this setting at 0, the policy class is no longer registered.
    machine_.Write("audio.ini", "[policy]\ndefault_endpoint_object=0\n");
    EXPECT_EQ(CoCreateInstance(audio::kPolicyConfigClass, nullptr, CLSCTX_ALL, audio::kPolicyConfigInterface,
                               reinterpret_cast<void**>(&policy)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(policy, nullptr);
}

TEST_F(Endpoints, TheVisibilityObjectAnswersOneOfItsThreeIdsAndShowsAtSlot14) {
    struct Case {
        const char* setting;
        int answered;  // index into the three ids, -1: none
    };
    // Without a setting, only the third id is answered. Each GUID setting selects one of the first
    // two, and none answers no id.
    for (const Case& c : {Case{nullptr, 2}, Case{"{CA286FC3-91FD-42C3-8E9B-CAAFA66242E3}", 0},
                          Case{"{6be54be8-a068-4875-a49d-0c2966473b11}", 1}, Case{"none", -1}}) {
        // An empty audio.ini means the default.
        machine_.Write("audio.ini", c.setting ? std::string("[policy]\nvisibility_interface=") + c.setting + "\n" : "");
        for (int i = 0; i < 3; ++i) {
            IUnknown* object = nullptr;
            const HRESULT hr = CoCreateInstance(audio::kVisibilityClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                                audio::kVisibilityInterfaces[i], reinterpret_cast<void**>(&object));
            EXPECT_EQ(hr, i == c.answered ? S_OK : E_NOINTERFACE) << (c.setting ? c.setting : "default") << " " << i;
            if (object) object->Release();
        }
    }
    machine_.Write("audio.ini", "");
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(audio::kVisibilityClass, nullptr, CLSCTX_ALL, audio::kVisibilityInterfaces[2],
                               reinterpret_cast<void**>(&object)),
              S_OK);
    // Slot 14 sets visibility. Passing 1 for the disabled c1 makes it enumerate as active
    // afterwards.
    EXPECT_EQ(Slot<SetVisibilityFn>(object, 14)(object, L"{0.0.1.00000000}.{c1}", 1), S_OK);
    object->Release();
    EXPECT_EQ(ReadCalls(), "visibility {0.0.1.00000000}.{c1} 1\n");
    EXPECT_EQ(Enumerate(eCapture, DEVICE_STATE_ACTIVE).size(), 2u);
}

// No fixture here, so this thread has no COM and creation fails. The two CoUninitialize calls
// balance the S_OK and the S_FALSE, while the refused mode change needs none.
TEST(PolicyObjects, NeedComOnTheThread) {
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(audio::kPolicyConfigClass, nullptr, CLSCTX_ALL, audio::kPolicyConfigInterface,
                               reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
}

}  // namespace
