#include "pc_sound.h"

// Placeholder until the sound stream exists.
AudioCaptureContext* StartPcSound() { return nullptr; }

void StopPcSound() {}
