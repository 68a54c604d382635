// Pose reports of the headset (kinds 0 to 2) turned into SteamVR poses and input.
#pragma once

#include <cstdint>

#include <openvr_driver.h>

// Field readers of a 64-byte HeadsetHidReport: floats little-endian, integers big-endian.
namespace headset_report {
float Float(const uint8_t* report, int at);
int16_t Int16(const uint8_t* report, int at);
uint16_t Uint16(const uint8_t* report, int at);
uint64_t Uint64(const uint8_t* report, int at);
}  // namespace headset_report

// The IPD in metres of an IPD code: (code + 578) / 10000.
float IpdFromCode(uint8_t code);

// Fills the pose fields the report carries, and writes the pose-log line when it is on.
// A report whose numbers are not all finite gives a pose marked not valid.
void DecodeTrackingReport(const uint8_t* report, vr::DriverPose_t& pose);

// The pose with everything the report does not carry reset.
vr::DriverPose_t ResetPose();

// The controllers' orientation correction: a 20 degree turn about the controller's x axis,
// with x and y mirrored.
vr::HmdQuaternion_t CorrectControllerRotation(const vr::HmdQuaternion_t& q);

// A pose report of an activated device: the pose to SteamVR, and the controller's input or
// the HMD's IPD.
void DispatchTrackingReport(const uint8_t* report);
