#pragma once
// Hears each stage a capture's start reaches, where the start reaches it (the capture queue for a
// posted start): the share's trace tells how long reading the display and launching the grab loop
// took. Any thread; it must not wait for the capture queue.
namespace vornix::capture {

enum class CaptureStartStage {
    contentRead,    // the displays and windows were read
    streamLaunched, // its grab loop runs but is not yet the live one
};

class CaptureStartObserver {
public:
    virtual ~CaptureStartObserver() = default;
    virtual void startStageReached(CaptureStartStage stage) = 0;
    // An observer that hears nothing, for a capture whose owner does not trace its starts.
    static CaptureStartObserver& none();
};

} // namespace vornix::capture
