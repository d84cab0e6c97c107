#pragma once
// The sender's own CPU adaptation: when the screen's encoder spends nearly all of each frame's
// interval encoding, the pictures it cannot keep pace with queue or drop, and a viewer on the same
// busy machine decodes as slowly as we encode. So the frame rate steps down first (a screen keeps
// its sharpness), then the picture gets smaller; once the encoder has room to spare at the step
// above, it goes back up one step at a time. A plain value, fed once a second
// (main thread) with what the encoder took per frame over that second; time from the samples.
#include <optional>

namespace vornix::media {

struct EncoderStep {
    int maxFramerate = 30;
    double scaleDownBy = 1.0;
    bool operator==(const EncoderStep&) const = default;
};

// What is sent under two limits: the lower frame rate and the smaller picture of the two.
EncoderStep lowerOf(const EncoderStep& a, const EncoderStep& b);

class EncoderLoad {
public:
    // Of the frame interval, the share spent encoding above which the encoder is overused, and
    // the share the step above would take (from the time per frame now) below which it may climb.
    static constexpr double kOverused = 0.85;
    static constexpr double kRoomAbove = 0.6;
    static constexpr int kOverusedSamples = 3; // seconds in a row before a step down
    static constexpr int kRoomSamples = 10;    // seconds in a row before a step up
    static constexpr int kStepCount = 7;       // step 0 is the full rate at the full picture
    static const EncoderStep& step(int index);

    // One second: the mean encode time per frame over it (none when nothing was encoded), and the
    // path's own limit, which applies too (what is sent is the lower rate and smaller picture of
    // the two). Returns the step that now holds.
    const EncoderStep& update(std::optional<double> encodeSecondsPerFrame, const EncoderStep& pathLimit = {});
    const EncoderStep& current() const { return step(m_step); }
    int index() const { return m_step; }

private:
    int m_step = 0;
    int m_overused = 0;
    int m_room = 0;
};

} // namespace vornix::media
