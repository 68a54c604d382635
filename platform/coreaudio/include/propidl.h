// Property values (PROPVARIANT) as the endpoint property store hands them out.
#pragma once

#include <objbase.h>

typedef unsigned short VARTYPE;

enum VARENUM {
    VT_EMPTY = 0,
    VT_UI4 = 19,
    VT_LPWSTR = 31,
};

// Only the members the suite reads; the union keeps the SDK's size.
typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        ULONG ulVal;
        LPWSTR pwszVal;
        ULONGLONG uhVal;
        struct {
            ULONG cElems;
            void* pElems;
        } reserved;
    };
} PROPVARIANT;

inline void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof(*value)); }
// Frees what the value owns (a VT_LPWSTR text is CoTaskMemFree'd) and empties it.
HRESULT PropVariantClear(PROPVARIANT* value);
