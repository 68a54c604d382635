// The default play area, universe 2019: a 1 m square centred on the standing origin,
// enclosed by four walls 2.5 m high; and the fix-up that puts it into SteamVR's chaperone
// file before SteamVR starts.
#pragma once

#include "kvxBoundaryInfo.h"

// Fills a new universe as the default one (walls, play area, standing origin, the current
// local time, id 2019); its seated origin is left alone.
void makeDefaultUniverse(kvxBoundaryInfo& universe);

// Resets universe 2019 in the chaperone file of SteamVR's first config folder, or appends
// the default universe when the file has none. A file that cannot be read as a chaperone
// file is left as it is.
void fixChaperoneFiles();
