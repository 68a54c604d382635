/*
 * Walks the audio endpoints of one flow through the MMDevice enumerator and hands each readable
 * endpoint's device, id and friendly name to the visitor. All of them are released as soon as the
 * visitor returns, so the pointers are valid only during that call.
 */
#include "endpoint_names.h"

// The device property keys the bridge reads are defined in this unit: Windows' SDK declares them
// in their header and offers no library that defines them.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>
#include <objbase.h>

bool VisitNamedEndpoints(EDataFlow flow, DWORD states, bool stop_at_unreadable, const EndpointVisitor& visit) {
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator)))) {
        return false;
    }
    IMMDeviceCollection* endpoints = nullptr;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(flow, states, &endpoints)) || FAILED(endpoints->GetCount(&count))) {
        if (endpoints) endpoints->Release();
        enumerator->Release();
        return false;
    }
    bool whole = true;
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* endpoint = nullptr;
        LPWSTR id = nullptr;
        IPropertyStore* store = nullptr;
        PROPVARIANT name;
        PropVariantInit(&name);
        // Stops at the first step that fails; the cleanup below copes with any of the four left
        // unset.
        const bool read = SUCCEEDED(endpoints->Item(i, &endpoint)) && SUCCEEDED(endpoint->GetId(&id)) &&
                          SUCCEEDED(endpoint->OpenPropertyStore(STGM_READ, &store)) &&
                          SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &name)) && name.vt == VT_LPWSTR;
        const bool goOn = read ? visit(endpoint, id, name.pwszVal) : !stop_at_unreadable;
        PropVariantClear(&name);
        CoTaskMemFree(id);
        if (store) store->Release();
        if (endpoint) endpoint->Release();
        // Only an unreadable endpoint that ends the walk makes the result false; a visitor that
        // returns false still gives true.
        if (!read && stop_at_unreadable) whole = false;
        if (!goOn) break;
    }
    endpoints->Release();
    enumerator->Release();
    return whole;
}
