// The AMD LiquidVR runtime (amdlvr64.dll) as the suite calls it: two entry points, found by
// name, and the display objects they lead to. The objects are called by their place in
// their interfaces; the slots the suite never calls are declared as reserved, so that every
// called method sits where the runtime has it.
#pragma once

#include <cstdint>

typedef int32_t ALVR_RESULT;
#define ALVR_OK 0
#define ALVR_FAIL (-1)

// The runtime version the suite is built for, passed to both entry points.
#define ALVR_FULL_VERSION 0x10000000B0000ull

class ALVRDisplay;
class ALVRDisplayEnumerator;
class ALVRDisplayManager;

// The entry points: (version, the object to fill).
typedef ALVR_RESULT (*ALVRInit_Fn)(uint64_t version, void** factory);
typedef ALVR_RESULT (*ALVRDisplayInit_Fn)(uint64_t version, void** display_factory);

// Reference-counted objects: Release is their third method.
class ALVRObject {
public:
    virtual ALVR_RESULT QueryInterface(const void* interface_id, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~ALVRObject() = default;
};

// Filled by ALVRDisplayInit; owned by the runtime (never released).
class ALVRDisplayFactory {
public:
    virtual ALVR_RESULT CreateManager(void* reserved, ALVRDisplayManager** manager) = 0;

protected:
    ~ALVRDisplayFactory() = default;
};

class ALVRDisplayManager : public ALVRObject {
public:
    virtual ALVR_RESULT Reserved3() = 0;
    virtual ALVR_RESULT Reserved4() = 0;
    virtual ALVR_RESULT Reserved5() = 0;
    virtual ALVR_RESULT Reserved6() = 0;
    virtual ALVR_RESULT Reserved7() = 0;
    virtual ALVR_RESULT Reserved8() = 0;
    // Method 9: the displays of a kind (2: every display the GPU drives).
    virtual ALVR_RESULT CreateDisplayEnumerator(int32_t kind, ALVRDisplayEnumerator** enumerator) = 0;
    virtual ALVR_RESULT Reserved10() = 0;
    virtual ALVR_RESULT Reserved11() = 0;
    // Methods 12 and 13: direct mode for a display maker's 16-bit EDID code.
    virtual ALVR_RESULT EnableDirectMode(uint32_t vendor_id, uint32_t product_id, uint32_t product_mask) = 0;
    virtual ALVR_RESULT DisableDirectMode(uint32_t vendor_id, uint32_t product_id, uint32_t product_mask) = 0;

protected:
    ~ALVRDisplayManager() = default;
};

class ALVRDisplayEnumerator : public ALVRObject {
public:
    virtual ALVR_RESULT Reserved3() = 0;
    // Method 4: the next display, null after the last.
    virtual ALVR_RESULT Next(ALVRDisplay** display) = 0;

protected:
    ~ALVRDisplayEnumerator() = default;
};

class ALVRDisplay : public ALVRObject {
public:
    virtual ALVR_RESULT Reserved3() = 0;
    virtual ALVR_RESULT Reserved4() = 0;
    virtual ALVR_RESULT Reserved5() = 0;
    virtual ALVR_RESULT Reserved6() = 0;
    virtual ALVR_RESULT Reserved7() = 0;
    virtual ALVR_RESULT Reserved8() = 0;
    virtual ALVR_RESULT Reserved9() = 0;
    virtual ALVR_RESULT Reserved10() = 0;
    // Method 11: the panel's EDID maker code.
    virtual uint16_t GetVendorId() = 0;

protected:
    ~ALVRDisplay() = default;
};
