// NVIDIA's NVAPI as the suite calls it: every function is fetched by its interface id
// through nvapi_QueryInterface, and returns 0 on success.
#pragma once

#include <cstdint>

typedef int32_t NvAPI_Status;
#define NVAPI_OK 0
#define NVAPI_ERROR (-1)

// Direct mode for the displays whose EDID maker code is vendor_id: (vendor id, flags).
#define NVAPI_INTERFACE_ID_ENABLE_DIRECT_MODE 0x1AC2B1E7u
typedef NvAPI_Status (*NvAPI_EnableDirectModeFn)(uint32_t vendor_id, uint32_t flags);

// The function with that interface id, or null when the machine has no NVIDIA driver or
// the id is unknown.
extern "C" void* nvapi_QueryInterface(unsigned int interface_id);
