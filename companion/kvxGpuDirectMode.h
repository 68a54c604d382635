// Direct mode for the headset's panel: NVIDIA's NVAPI first, AMD's LiquidVR runtime as the
// fallback. A display is chosen by the EDID maker code of its panel.
#pragma once

#include <QObject>

#include <cstdint>

#include <windows.h>

class ALVRDisplayFactory;
class ALVRDisplayManager;

namespace kvx {

class GpuDirectMode : public QObject {
    Q_OBJECT

public:
    // Opens the AMD runtime; never fails (without an AMD GPU it logs a warning).
    GpuDirectMode();
    ~GpuDirectMode() override;

    // Whether a direct-mode display of this maker is there.
    bool isDirectModeDisplay(uint32_t vendorId);
    // Puts the maker's displays into direct mode or back; true on success.
    bool setDirectMode(uint32_t vendorId, bool enable);

private:
    HMODULE _amdModule;
    void* _amdFactory;
    ALVRDisplayFactory* _amdDisplayFactory;
    ALVRDisplayManager* _amdDisplayManager;
};

}  // namespace kvx
