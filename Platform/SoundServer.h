#pragma once
// The desktop's sound server (PulseAudio, or PipeWire's PulseAudio service) as the voice path
// reaches it through GStreamer. Asking it can take seconds when nothing answers (the client library
// waits for its connection to time out), so the app asks from the sound worker thread, never from
// the main thread.
#include <functional>
#include <memory>
#include <optional>

namespace vornix::platform {
class SerialQueue;
}

namespace vornix::platform::SoundServer {

// The GStreamer elements that record from and play to the server's default devices.
inline constexpr char sourceElement[] = "pulsesrc";
inline constexpr char sinkElement[] = "pulsesink";

// True when the server accepts a connection now; false without one, without the elements, or
// when GStreamer is not initialised. Blocks while it asks: call it off the main thread.
bool answers();

// The one thread that talks to the sound server: probes and call-sound playback. Stopped when the
// application object goes away (or at exit), after what is already queued.
SerialQueue& worker();

// The server's answer as a poll reads it, without ever waiting: current() is the answer of the
// latest finished probe (none before the first), and refresh() starts a probe on the worker unless
// one is still out. A positive answer is kept; a negative one is asked again on the next refresh.
// Main thread only; the probe's answer arrives on the main thread.
class Status {
public:
    using Probe = std::function<bool()>;
    explicit Status(Probe probe = answers);
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    std::optional<bool> current() const;
    void refresh();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace vornix::platform::SoundServer
