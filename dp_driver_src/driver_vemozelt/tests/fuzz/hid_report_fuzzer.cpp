// The HID reader's handling of one read, of any length and any kind: the dump and the
// dispatch into the devices (added to SteamVR or, once activated, poses, input, the IPD and
// the lens table). The first byte says which devices count as activated; the rest is the read.
#include <cstddef>
#include <cstdint>

#include "controller_driver.h"
#include "fuzz_support.h"
#include "hid_link.h"
#include "hmd_device_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseDiscardingLog();
    if (size == 0) return 0;
    const uint8_t state = data[0];
    g_hmd.activated_.store(state & 1);
    g_left_controller.activated_.store(state & 2);
    g_right_controller.activated_.store(state & 4);
    // With an index the controllers also update their input components.
    g_left_controller.object_id_.store(state & 8 ? 1 : vr::k_unTrackedDeviceIndexInvalid);
    g_right_controller.object_id_.store(state & 16 ? 2 : vr::k_unTrackedDeviceIndexInvalid);
    HandleHidRead(data + 1, static_cast<int>(size - 1));
    return 0;
}
