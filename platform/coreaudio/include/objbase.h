// COM start-up, object creation and task memory.
#pragma once

#include <unknwn.h>

typedef enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
} COINIT;

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// S_OK for the thread's first call, S_FALSE for a nested one, RPC_E_CHANGED_MODE for
// another concurrency model.
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
void CoUninitialize();
// CoInitializeEx with the single-threaded apartment.
HRESULT CoInitialize(LPVOID reserved);
// CO_E_NOTINITIALIZED on a thread without COM. The classes are MMDeviceEnumerator and the two
// audio policy objects (vemo/audio_endpoints.h).
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD cls_context, REFIID riid,
                         LPVOID* ppv);
// Access modes of property stores.
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L

LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);
