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
// Streams are opened in PortAudio's blocking mode and read by a capture
// thread of our own; every wait on the audio server has a limit. Starting
// a stream that the server does not start in time fails; a stream whose
// reads fail (the device or the server went away) reports the device-loss
// error, and so does one that has delivered nothing for five seconds (a
// frozen server). Releasing a stream waits a short while for its capture
// thread; one still waiting on the server then is left to stop and close
// the stream on its own, whenever the server answers.

#include <memory>

#include "platform/audio_host.h"

namespace tovra::platform {

// The process-wide host.
std::shared_ptr<AudioHost> portaudio_host();

}  // namespace tovra::platform
