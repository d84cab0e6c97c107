#pragma once
// A sender's frame-rate cap: which of the pictures offered to it pass. Kept on average, not as a
// least gap between two pictures: with a gap, a cap that does not divide the source's rate falls to
// the next divisor (12 a second of a 30-a-second screen is every third picture, 10 a second, and
// 20 is every second, 15). Here each picture's time earns credit at the capped rate, a picture
// passes once it has earned nearly a whole one, and what is left carries over. A plain value; the
// owner serialises the calls.
#include <cstdint>
#include <optional>

namespace vornix::media {

class FrameRateCap {
public:
    // A tenth of a picture's time of slack absorbs the capture's jitter.
    static constexpr double kSlack = 0.1;
    // Credit saved over a pause: at most half a picture more, so the first pictures after it do not
    // come as a burst.
    static constexpr double kMostCredit = 1.5;

    // Whether a picture offered at `atUs` (microseconds, monotonic) passes a cap of `fps` (0 or
    // less: none).
    bool admit(std::int64_t atUs, double fps);

private:
    std::optional<std::int64_t> m_lastUs;
    double m_credit = 0; // in pictures
};

} // namespace vornix::media
