#pragma once
// The desktop's sound server (PulseAudio, or PipeWire's PulseAudio service) as the voice path
// reaches it through GStreamer. GStreamer must be initialised by the caller.
namespace vornix::platform::SoundServer {

// The GStreamer elements that record from and play to the server's default devices.
inline constexpr char sourceElement[] = "pulsesrc";
inline constexpr char sinkElement[] = "pulsesink";

// True when the server accepts a connection now; false without one, without the elements, or
// when GStreamer is not initialised.
bool answers();

} // namespace vornix::platform::SoundServer
