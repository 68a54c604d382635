// The simulated headset's DisplayPort road: while its cable is plugged in, the machine's GPU
// sees its panel, one portrait display of 1920 x 3664 whose EDID maker code is "VMR"
// (0xB259), and can put it into direct mode (see platform/displayport).
#pragma once

#include <cstdint>

#include "displayport/displays.h"

namespace sim_headset {

class DisplayPortHeadset {
public:
    static constexpr uint16_t kEdidMaker = 0xB259;

    // Plugs the cable in: false without a machine.
    bool Plug();
    void Unplug();
    bool plugged() const { return plug_.plugged(); }

private:
    vemo::displayport::DisplayPlug plug_;
};

}  // namespace sim_headset
