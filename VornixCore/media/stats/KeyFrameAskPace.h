#pragma once
// How often a viewer passes a request for a key frame on to the sender. A stream's depayloader asks
// after a lost packet and again for every picture it drops while it waits for the key frame, and
// the decoder asks when it cannot decode: on a lossy path that is many asks a second, each a key
// frame (many times a picture's size) that loses packets of its own. An ask passes when none did
// for a round trip of the path (no key frame asked for earlier could have come yet), and never more
// than about three a second; the others are held back, and the next ask after the gap passes. A
// plain value, used on streaming threads under its owner's lock.
#include <chrono>
#include <cstdint>
#include <optional>

namespace vornix::media {

class KeyFrameAskPace {
public:
    static constexpr std::chrono::milliseconds kShortest{300}; // between two asks that pass
    static constexpr std::chrono::milliseconds kLongest{1000}; // however long the path: a frozen picture asks again

    struct Decision {
        bool pass = false;
        std::uint64_t heldBack = 0; // asks held back since the last that passed (this one not counted)
        bool operator==(const Decision&) const = default;
    };

    // An ask at `now`, on a path of this round trip (seconds; none: unknown).
    Decision ask(std::chrono::steady_clock::time_point now, std::optional<double> roundTrip);
    // The least time between two asks that pass, for a path of this round trip.
    static std::chrono::milliseconds gapFor(std::optional<double> roundTrip);

private:
    std::optional<std::chrono::steady_clock::time_point> m_last; // the last ask that passed
    std::uint64_t m_heldBack = 0;
};

} // namespace vornix::media
