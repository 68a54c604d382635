// COM as the Core Audio code needs it: per-thread start-up, one creatable class, task memory.
#include <objbase.h>

#include <mmdeviceapi.h>

#include <cstdlib>

#include "audio_engine.h"
#include "endpoints.h"

namespace {

struct ThreadCom {
    int count = 0;
    DWORD model = COINIT_MULTITHREADED;
};
thread_local ThreadCom t_com;

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD co_init) {
    // Only the apartment-threaded bit is kept, so every other flag in co_init is ignored and a
    // call without that bit counts as multithreaded.
    const DWORD model = co_init & COINIT_APARTMENTTHREADED;
    // A different model on an initialised thread fails without counting; the same model nests, so
    // the first call gives S_OK and a second gives S_FALSE with the count at 2.
    if (t_com.count > 0 && t_com.model != model) return RPC_E_CHANGED_MODE;
    t_com.model = model;
    return ++t_com.count == 1 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    // Extra calls at count zero are ignored, so the count never goes below zero.
    if (t_com.count > 0) --t_com.count;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD cls_context, REFIID riid,
                         LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_com.count == 0) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Only the enumerator class is made here; every other class goes to the policy objects, which
    // check the context themselves.
    if (rclsid != __uuidof(MMDeviceEnumerator)) {
        return vemo::audio::CreatePolicyObject(rclsid, cls_context, riid, ppv);
    }
    if (!(cls_context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    IUnknown* object = vemo::audio::CreateDeviceEnumerator();
    if (!object) return E_OUTOFMEMORY;
    // QueryInterface adds its own reference, so dropping the creation reference leaves the caller
    // the only owner, or destroys the object when the interface is refused.
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// A zero-size request asks for one byte.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(LPVOID memory) { std::free(memory); }
