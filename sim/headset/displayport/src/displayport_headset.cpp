/*
 * Hands the headset's EDID maker code and panel description to the DisplayPlug while it is
 * plugged.
 */
#include "sim_headset/displayport_headset.h"

namespace sim_headset {

bool DisplayPortHeadset::Plug() { return plug_.Plug(kEdidMaker, "EDID maker VMR (0xB259), 1920x3664, both eyes\n"); }

void DisplayPortHeadset::Unplug() { plug_.Unplug(); }

}  // namespace sim_headset
