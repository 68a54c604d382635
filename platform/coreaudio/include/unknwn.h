// IUnknown, the base of every COM interface.
#pragma once

#include <guiddef.h>
#include <winerror.h>

#define STDMETHODCALLTYPE
// STDAPI gives extern "C" linkage with an HRESULT result, and STDMETHODCALLTYPE adds no calling
// convention.
#define STDAPI extern "C" HRESULT

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Protected, so no one deletes through an IUnknown pointer; objects end through Release.
    ~IUnknown() = default;
};
VEMO_DECLARE_UUID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x46)
typedef IUnknown* LPUNKNOWN;
