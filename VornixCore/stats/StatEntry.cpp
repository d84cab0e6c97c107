/*
 * Reads numbers, texts and maps out of the variant that holds a statistics member, and derives a
 * bit rate from two byte counts. A value's accessors answer a wrong kind with nullopt, and the
 * lookups by key answer a missing key the same way, so callers handle a single form of absence.
 * The lookups use constFind, which neither inserts a key nor detaches the shared hash.
 */
#include "VornixCore/stats/StatEntry.h"

#include "VornixCore/stats/Saturating.h"

#include <algorithm>
#include <cmath>

namespace vornix::stats {

namespace {

// 2^63 as a double: reals at or above it do not fit a signed 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0;

// The upper bound is exclusive because 2^63 - 1 has no exact double. The check has to come before
// a cast, since converting NaN or an out-of-range double to an integer is undefined behaviour.
bool fitsInt64(double v)
{
    return std::isfinite(v) && v >= -kInt64Limit && v < kInt64Limit;
}

} // namespace

std::optional<double> StatValue::real() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_value)) {
        return static_cast<double>(*i);
    }
    if (const auto* d = std::get_if<double>(&m_value)) {
        return *d;
    }
    return std::nullopt;
}

std::optional<std::int64_t> StatValue::integer() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_value)) {
        return *i;
    }
    // A real counts as an integer when dropping its fraction changes nothing: 2.0 gives 2, while
    // 2.5 gives nullopt.
    if (const auto* d = std::get_if<double>(&m_value); d && fitsInt64(*d) && std::trunc(*d) == *d) {
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> StatValue::truncated() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_value)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&m_value); d && fitsInt64(*d)) {
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    return std::nullopt;
}

namespace member {

std::optional<QString> text(const StatValues& values, const QString& key)
{
    const auto it = values.constFind(key);
    if (it == values.cend() || !it->text()) {
        return std::nullopt;
    }
    return *it->text();
}

std::optional<double> real(const StatValues& values, const QString& key)
{
    const auto it = values.constFind(key);
    return it == values.cend() ? std::nullopt : it->real();
}

std::optional<std::int64_t> integer(const StatValues& values, const QString& key)
{
    const auto it = values.constFind(key);
    return it == values.cend() ? std::nullopt : it->integer();
}

std::optional<StatValue::Map> map(const StatValues& values, const QString& key)
{
    const auto it = values.constFind(key);
    if (it == values.cend() || !it->map()) {
        return std::nullopt;
    }
    return *it->map();
}

std::optional<std::int64_t> truncated(const StatValues& values, const QString& key)
{
    const auto it = values.constFind(key);
    return it == values.cend() ? std::nullopt : it->truncated();
}

std::int64_t packetsLost(const StatValues& values)
{
    return std::max<std::int64_t>(0, integer(values, QStringLiteral("packetsLost")).value_or(0));
}

std::optional<QString> kind(const StatValues& values)
{
    if (auto k = text(values, QStringLiteral("kind"))) {
        return k;
    }
    return text(values, QStringLiteral("mediaType"));
}

} // namespace member

std::optional<std::int64_t> bitrateBps(std::int64_t previousBytes, std::int64_t bytes, double seconds)
{
    if (!std::isfinite(seconds) || !(seconds > 0) || bytes < previousBytes) {
        return std::nullopt;
    }
    // Bytes become bits before the division: from 1000 to 251000 bytes in 2 seconds is 250000 * 8
    // / 2 = 1000000 bits per second.
    return saturating::truncate(static_cast<double>(saturating::sub(bytes, previousBytes)) * 8.0 / seconds);
}

} // namespace vornix::stats
