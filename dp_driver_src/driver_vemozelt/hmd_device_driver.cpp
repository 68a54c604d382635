#include "hmd_device_driver.h"

HmdDeviceDriver g_hmd;

bool HmdDeviceDriver::Init() { return true; }

void HmdDeviceDriver::Cleanup() {}
