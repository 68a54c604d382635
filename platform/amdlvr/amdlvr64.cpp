// The AMD LiquidVR runtime of the simulated machine: a library named amdlvr64.dll that a
// test copies into the system folder (C:\Windows\system32) to give the machine an AMD GPU
// with its runtime. Its display manager lists the machine's plugged-in DisplayPort displays.
// machine.ini [gpu] may make a step fail with a result of its own: amd_init (ALVRInit),
// amd_display_init (ALVRDisplayInit), amd_manager (creating the display manager),
// amd_enumerator (creating a display enumerator), amd_directmode (enable and disable).
// Direct-mode calls are appended to directmode.txt of the machine folder.
#include <amdlvr.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "displayport/displays.h"
#include "vemo/machine.h"

#define ALVR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Objects handed out and not yet released; a test reads it (alvrsim_live_objects).
std::atomic<int> g_live{0};

ALVR_RESULT Configured(const char* key) {
    const std::string configured = vemo::machine::Setting("gpu", key, "0");
    char* end = nullptr;
    long result = std::strtol(configured.c_str(), &end, 0);
    if (end == configured.c_str() || *end != '\0') result = ALVR_FAIL;
    return static_cast<ALVR_RESULT>(result);
}

void Record(const char* what, uint32_t vendor_id, uint32_t product_id, uint32_t mask, ALVR_RESULT result) {
    static std::mutex record_mutex;
    std::lock_guard<std::mutex> lock(record_mutex);
    const std::string root = vemo::machine::Root();
    if (root.empty()) return;
    if (FILE* f = std::fopen((root + "/directmode.txt").c_str(), "a")) {
        std::fprintf(f, "amd %s vendor=0x%04X product=%u mask=%u result=%d\n", what, static_cast<unsigned>(vendor_id),
                     static_cast<unsigned>(product_id), static_cast<unsigned>(mask), static_cast<int>(result));
        std::fclose(f);
    }
}

template <typename Interface>
class Counted : public Interface {
public:
    Counted() { ++g_live; }
    virtual ~Counted() { --g_live; }
    ALVR_RESULT QueryInterface(const void*, void** object) override {
        if (object) *object = nullptr;
        return ALVR_FAIL;
    }
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override {
        const uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<uint32_t> references_{1};
};

class Display final : public Counted<ALVRDisplay> {
public:
    explicit Display(uint16_t vendor) : vendor_(vendor) {}
    ALVR_RESULT Reserved3() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved4() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved5() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved6() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved7() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved8() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved9() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved10() override { return ALVR_FAIL; }
    uint16_t GetVendorId() override { return vendor_; }

private:
    uint16_t vendor_;
};

class Enumerator final : public Counted<ALVRDisplayEnumerator> {
public:
    Enumerator() : makers_(vemo::displayport::ConnectedDisplays()) {}
    ALVR_RESULT Reserved3() override { return ALVR_FAIL; }
    ALVR_RESULT Next(ALVRDisplay** display) override {
        if (!display) return ALVR_FAIL;
        if (next_ >= makers_.size()) {
            *display = nullptr;
            return ALVR_FAIL;  // the end of the list
        }
        *display = new Display(makers_[next_++]);
        return ALVR_OK;
    }

private:
    std::vector<uint16_t> makers_;
    size_t next_ = 0;
};

class Manager final : public Counted<ALVRDisplayManager> {
public:
    ALVR_RESULT Reserved3() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved4() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved5() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved6() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved7() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved8() override { return ALVR_FAIL; }
    ALVR_RESULT CreateDisplayEnumerator(int32_t kind, ALVRDisplayEnumerator** enumerator) override {
        if (!enumerator) return ALVR_FAIL;
        *enumerator = nullptr;
        const ALVR_RESULT result = kind == 2 ? Configured("amd_enumerator") : ALVR_FAIL;
        if (result == ALVR_OK) *enumerator = new Enumerator;
        return result;
    }
    ALVR_RESULT Reserved10() override { return ALVR_FAIL; }
    ALVR_RESULT Reserved11() override { return ALVR_FAIL; }
    ALVR_RESULT EnableDirectMode(uint32_t vendor_id, uint32_t product_id, uint32_t mask) override {
        const ALVR_RESULT result = Configured("amd_directmode");
        Record("enable", vendor_id, product_id, mask, result);
        return result;
    }
    ALVR_RESULT DisableDirectMode(uint32_t vendor_id, uint32_t product_id, uint32_t mask) override {
        const ALVR_RESULT result = Configured("amd_directmode");
        Record("disable", vendor_id, product_id, mask, result);
        return result;
    }
};

class DisplayFactory final : public ALVRDisplayFactory {
public:
    ALVR_RESULT CreateManager(void*, ALVRDisplayManager** manager) override {
        if (!manager) return ALVR_FAIL;
        *manager = nullptr;
        const ALVR_RESULT result = Configured("amd_manager");
        if (result == ALVR_OK) *manager = new Manager;
        return result;
    }
};

// The runtime's own factories live as long as the library.
struct Factory {
    int unused = 0;
} g_factory;
DisplayFactory g_display_factory;

}  // namespace

ALVR_EXPORT ALVR_RESULT ALVRInit(uint64_t version, void** factory) {
    if (!factory) return ALVR_FAIL;
    *factory = nullptr;
    const ALVR_RESULT result = version == ALVR_FULL_VERSION ? Configured("amd_init") : ALVR_FAIL;
    if (result == ALVR_OK) *factory = &g_factory;
    return result;
}

ALVR_EXPORT ALVR_RESULT ALVRDisplayInit(uint64_t version, void** display_factory) {
    if (!display_factory) return ALVR_FAIL;
    *display_factory = nullptr;
    const ALVR_RESULT result = version == ALVR_FULL_VERSION ? Configured("amd_display_init") : ALVR_FAIL;
    if (result == ALVR_OK) *display_factory = static_cast<ALVRDisplayFactory*>(&g_display_factory);
    return result;
}

// For tests: the objects handed out and not released yet.
ALVR_EXPORT int alvrsim_live_objects() { return g_live.load(); }
