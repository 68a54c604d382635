// The listed endpoints and the audio policy objects behind the enumerator and CoCreateInstance.
#pragma once

#include <mmdeviceapi.h>

#include <string>

namespace vemo::audio {

HRESULT EnumerateListedEndpoints(EDataFlow flow, DWORD state_mask, IMMDeviceCollection** devices);
HRESULT GetListedDevice(LPCWSTR id, IMMDevice** device);
// A read-only store holding a device's friendly name.
IPropertyStore* NewPropertyStore(const std::wstring& friendly_name);
// REGDB_E_CLASSNOTREG for a class that is not one of the two policy objects.
HRESULT CreatePolicyObject(REFCLSID rclsid, DWORD cls_context, REFIID riid, void** ppv);

}  // namespace vemo::audio
