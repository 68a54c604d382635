// A library that reports its own path through the helper unit.
#include "utils.h"

extern "C" __attribute__((visibility("default"))) bool ProbeModulePath(char* buffer) {
    return GetModulePath(buffer);
}
