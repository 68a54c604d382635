// GUIDs as COM uses them.
#pragma once

#include <windows.h>

#include <cstring>

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID* LPCGUID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

// By value: a GUID inside a packed structure (WAVEFORMATEXTENSIBLE) compares as well.
inline bool IsEqualGUID(GUID a, GUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
inline bool operator!=(const GUID& a, const GUID& b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

// __uuidof(Type) for the interfaces and classes declared with VEMO_DECLARE_UUID.
namespace vemo::com {
template <typename T>
struct Uuid;
}  // namespace vemo::com
#define __uuidof(Type) (::vemo::com::Uuid<Type>::value)
#define VEMO_DECLARE_UUID(Type, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)     \
    template <>                                                                  \
    struct vemo::com::Uuid<Type> {                                               \
        static constexpr GUID value = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}; \
    };
