// Windows' audio policy objects, which the SDK does not publish. We call one method of each,
// at its known place in the method table (counting IUnknown's three); the methods before it
// are declared only to hold their places and are never called.
#pragma once

#include <mmdeviceapi.h>

// Sets the default endpoint of a role: method 12.
struct IDefaultEndpointPolicy : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused11() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(LPCWSTR endpoint_id, ERole role) = 0;
};

// Shows or hides an endpoint: method 14.
struct IEndpointVisibilityPolicy : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused13() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEndpointVisibility(LPCWSTR endpoint_id, INT visible) = 0;
};

inline const GUID CLSID_DefaultEndpointPolicy = {
    0x294935CE, 0xF637, 0x4E7C, {0xA4, 0x1B, 0xAB, 0x25, 0x54, 0x60, 0xB8, 0x62}};
inline const GUID IID_DefaultEndpointPolicy = {
    0x568B9108, 0x44BF, 0x40B4, {0x90, 0x06, 0x86, 0xAF, 0xE5, 0xB5, 0xA6, 0x20}};
inline const GUID CLSID_EndpointVisibilityPolicy = {
    0x870AF99C, 0x171D, 0x4F9E, {0xAF, 0x0D, 0xE6, 0x3D, 0xF4, 0x0C, 0x2B, 0xC9}};
// Windows versions answer one of these three, tried in this order.
inline const GUID IID_EndpointVisibilityPolicy[3] = {
    {0xCA286FC3, 0x91FD, 0x42C3, {0x8E, 0x9B, 0xCA, 0xAF, 0xA6, 0x62, 0x42, 0xE3}},
    {0x6BE54BE8, 0xA068, 0x4875, {0xA4, 0x9D, 0x0C, 0x29, 0x66, 0x47, 0x3B, 0x11}},
    {0xF8679F50, 0x850A, 0x41CF, {0x9C, 0x72, 0x43, 0x0F, 0x29, 0x02, 0x90, 0xC8}},
};

// The default-endpoint object's three calls for an endpoint: console and multimedia unless
// only the communications default is to change, then communications. The results are not
// examined. False when the object cannot be created.
bool SetDefaultForRoles(LPCWSTR endpoint_id, bool communications_only);
