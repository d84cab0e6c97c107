#include "VornixCore/media/stats/EncoderLoad.h"

#include <algorithm>
#include <array>

namespace vornix::media {

namespace {

// The frame rate falls to 15, then the picture shrinks before it falls to 10: a moving screen
// below 10 a second stops reading as motion. A wholly changing 1080p picture that a busy machine
// encodes in a tenth of a second fits at 15 a second in 540p.
constexpr std::array<EncoderStep, EncoderLoad::kStepCount> kSteps = {{
    {30, 1.0},
    {20, 1.0},
    {15, 1.0},
    {15, 1.5},
    {15, 2.0},
    {10, 2.0},
    {10, 3.0},
}};

// What one frame would take at `to`, from what it takes at `from`: the time goes with the pixels.
double scaledTime(double seconds, const EncoderStep& from, const EncoderStep& to)
{
    const double ratio = from.scaleDownBy / to.scaleDownBy;
    return seconds * ratio * ratio;
}

} // namespace

EncoderStep lowerOf(const EncoderStep& a, const EncoderStep& b)
{
    return {std::min(a.maxFramerate, b.maxFramerate), std::max(a.scaleDownBy, b.scaleDownBy)};
}

const EncoderStep& EncoderLoad::step(int index)
{
    return kSteps[std::size_t(std::clamp(index, 0, kStepCount - 1))];
}

const EncoderStep& EncoderLoad::update(std::optional<double> encodeSecondsPerFrame, const EncoderStep& pathLimit)
{
    if (!encodeSecondsPerFrame || !(*encodeSecondsPerFrame > 0)) {
        m_overused = 0; // nothing encoded: no word either way
        m_room = 0;
        return current();
    }
    const EncoderStep now = lowerOf(current(), pathLimit);
    const double usage = *encodeSecondsPerFrame * now.maxFramerate;
    if (usage > kOverused) {
        m_room = 0;
        if (++m_overused >= kOverusedSamples && m_step + 1 < kStepCount) {
            ++m_step;
            m_overused = 0;
        }
        return current();
    }
    m_overused = 0;
    if (m_step == 0) {
        return current();
    }
    const EncoderStep above = lowerOf(step(m_step - 1), pathLimit);
    const double usageAbove = scaledTime(*encodeSecondsPerFrame, now, above) * above.maxFramerate;
    if (usageAbove < kRoomAbove) {
        if (++m_room >= kRoomSamples) {
            --m_step;
            m_room = 0;
        }
    } else {
        m_room = 0;
    }
    return current();
}

} // namespace vornix::media
