// The PC's sound to the headset: loopback capture of the default playback device, sent
// as RTP to the address the headset's heartbeats come from.
#pragma once

struct AudioCaptureContext;

// Starts the heartbeat listener, the audio ring, the RTP sender and the capture thread.
AudioCaptureContext* StartPcSound();

// Stops and joins the listener and capture threads and closes their sockets.
void StopPcSound();
