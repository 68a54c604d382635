// What the suite relies on of the headset, on each of its roads: the driver, the companion
// and the microphone bridge all take these values from here.
#pragma once

#include <cstdint>

namespace headset_peer {

// USB, HID interface: opened (driver) and enumerated (companion) by these ids.
constexpr uint16_t kUsbVendorId = 0x5A3C;
constexpr uint16_t kUsbProductId = 0x0016;
// Input reports and haptic output reports alike.
constexpr int kHidReportSize = 64;
// First byte of a haptic output report.
constexpr uint8_t kHapticReportMarker = 0xAA;

// UDP port of the PC where the headset sends its heartbeats.
constexpr uint16_t kHeartbeatPort = 29722;
// A heartbeat: 59 bytes, 0x13 first and 0xEE last; nothing between is interpreted.
constexpr int kHeartbeatSize = 59;
constexpr uint8_t kHeartbeatFirstByte = 0x13;
constexpr uint8_t kHeartbeatLastByte = 0xEE;

// The PC's sound to the headset: 12-byte RTP header, a 4-byte sample-rate word, then 896
// bytes of PCM at 44100 Hz and 960 at every other rate.
constexpr int kPcAudioHeaderSize = 16;
constexpr int kPcAudioPayloadSize = 960;
constexpr int kPcAudioPayloadSize44100 = 896;

// UDP port of the PC where the headset sends its microphone.
constexpr uint16_t kMicrophonePort = 29712;
// One microphone datagram: 972 bytes, 960 of them audio; two make one 1920-byte block of
// the virtual audio device.
constexpr int kMicAudioPacketSize = 972;
constexpr int kMicAudioPayloadSize = 960;

}  // namespace headset_peer

// The headset panel's EDID maker code "VMR", five bits a letter, byte-swapped: the direct-mode
// vendor id and the driver's EDID vendor property.
constexpr uint16_t HeadsetEdidVendorId = 0xB259;
