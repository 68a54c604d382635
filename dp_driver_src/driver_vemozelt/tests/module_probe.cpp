// A library that reports its own path through the helper unit.
#include <windows.h>

#include "utils.h"

extern "C" __declspec(dllexport) bool ProbeModulePath(char* buffer) { return GetModulePath(buffer); }
