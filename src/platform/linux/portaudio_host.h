#pragma once
// The audio host over PortAudio's ALSA back end. With PulseAudio (or
// PipeWire's PulseAudio server) running, ALSA's "default" and "pulse"
// devices reach the server's current source.
//
// PortAudio is initialised once, on first use, and its device list is the
// one found then: device handles stay valid for the life of the process.
// Supported configurations are found by asking PortAudio, for one and two
// channels, which of the common rates it can open (in 32-bit float, else
// signed 16-bit); each accepted rate is reported as a range of its own, so
// that a stream is only ever opened at a rate the device accepted.
// A stream that stops without being closed (the device or the server went
// away) reports the device-loss error, and so does one that has delivered
// nothing for five seconds: PortAudio's ALSA back end can be left spinning,
// without calling back or finishing, when the server goes away at the wrong
// moment. Such a stalled stream is never closed (closing would hang); it is
// abandoned for the life of the process.

#include <memory>

#include "platform/audio_host.h"

namespace tovra::platform {

// The process-wide host.
std::shared_ptr<AudioHost> portaudio_host();

}  // namespace tovra::platform
