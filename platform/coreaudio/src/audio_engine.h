// The simulated audio engine behind the Core Audio interfaces.
#pragma once

#include <mmdeviceapi.h>

namespace vemo::audio {

// A new device enumerator with one reference.
IMMDeviceEnumerator* CreateDeviceEnumerator();

}  // namespace vemo::audio
