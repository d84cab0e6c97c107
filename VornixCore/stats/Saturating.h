#pragma once
// Arithmetic on counters that come from outside (a peer's RTCP reports, webrtcbin's statistics):
// any 64-bit value may arrive, so sums and differences stop at the ends of the range instead of
// overflowing, and reals become integers only through a clamp.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace vornix::stats::saturating {

inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

constexpr std::int64_t add(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? kMax : kMin;
    }
    return out;
}

constexpr std::int64_t sub(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) {
        return b < 0 ? kMax : kMin;
    }
    return out;
}

// Adds `b` into `total`.
constexpr void accumulate(std::int64_t& total, std::int64_t b)
{
    total = add(total, b);
}

// The real truncated toward zero and clamped to the 64-bit range; nothing for NaN.
inline std::optional<std::int64_t> truncate(double v)
{
    if (std::isnan(v)) {
        return std::nullopt;
    }
    // 2^63 is exact as a double; everything at or above it is out of range.
    constexpr double limit = 9223372036854775808.0;
    if (v >= limit) {
        return kMax;
    }
    if (v < -limit) {
        return kMin;
    }
    return static_cast<std::int64_t>(std::trunc(v));
}

} // namespace vornix::stats::saturating
