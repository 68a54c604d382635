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
#define NVAPI_INTERFACE_ID_DISABLE_DIRECT_MODE 0x7951E57Cu
typedef NvAPI_Status (*NvAPI_DisableDirectModeFn)(uint32_t vendor_id, uint32_t flags);

// The direct-mode displays of a vendor: (vendor id, in: room in the array / out: how many
// there are, the array or null to count only, enumeration type).
#define NVAPI_INTERFACE_ID_ENUM_DIRECT_MODE_DISPLAYS 0x602F60D8u
typedef NvAPI_Status (*NvAPI_EnumDirectModeDisplaysFn)(uint32_t vendor_id, uint32_t* display_count,
                                                       void* displays, int32_t enumeration_type);

// The driver query: one versioned structure of 232 bytes; only its version word is filled
// in by the caller.
#define NVAPI_INTERFACE_ID_DRIVER_QUERY 0x53DABBCAu
struct NvDriverQueryInfo {
    uint32_t version;
    uint8_t answer[228];
};
static_assert(sizeof(NvDriverQueryInfo) == 232, "the driver query's structure is 232 bytes");
#define NV_DRIVER_QUERY_INFO_VER (sizeof(NvDriverQueryInfo) | (4u << 16))
typedef NvAPI_Status (*NvAPI_DriverQueryFn)(NvDriverQueryInfo* info);

// The function with that interface id, or null when the machine has no NVIDIA driver or
// the id is unknown.
extern "C" void* nvapi_QueryInterface(unsigned int interface_id);
