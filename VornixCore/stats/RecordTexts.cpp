// Text forms of the statistics enumerations.
#include "VornixCore/stats/ConnectionQuality.h"
#include "VornixCore/stats/ICEFailureReason.h"
#include "VornixCore/stats/ICERestartOutcome.h"
#include "VornixCore/stats/PathSnapshot.h"
#include "VornixCore/stats/VideoQuality.h"

#include <array>

namespace vornix::stats {

namespace {

// The row count is part of the type, so it must change together with the rows. Too many rows do
// not compile, but too few leave value-initialised ones at the end, whose empty text would match
// empty input when reading.
template <typename E, std::size_t N>
using Table = std::array<std::pair<E, QLatin1String>, N>;

// Writing and reading both scan this one table, so the two directions cannot drift apart. An
// enumerator without a row is written as an empty string. Changing a text here also stops the old
// text from being read.
const Table<ICEFailureReason, 5> kFailureReasons{{
    {ICEFailureReason::noHostCandidates, QLatin1String("no_host_candidates")},
    {ICEFailureReason::noSrflxNoRelay, QLatin1String("no_srflx_no_relay")},
    {ICEFailureReason::noSrflx, QLatin1String("no_srflx")},
    {ICEFailureReason::noRelay, QLatin1String("no_relay")},
    {ICEFailureReason::allPairsFailed, QLatin1String("all_pairs_failed")},
}};

// These texts use the enumerators' own mixed-case spelling, unlike the underscored failure reasons
// above.
const Table<PathChangeType, 6> kPathChanges{{
    {PathChangeType::samePath, QLatin1String("samePath")},
    {PathChangeType::transportChange, QLatin1String("transportChange")},
    {PathChangeType::serverChange, QLatin1String("serverChange")},
    {PathChangeType::modeChange, QLatin1String("modeChange")},
    {PathChangeType::fullChange, QLatin1String("fullChange")},
    {PathChangeType::unknown, QLatin1String("unknown")},
}};

const Table<ICERestartOutcome::Classification, 4> kClassifications{{
    {ICERestartOutcome::Classification::improved, QLatin1String("improved")},
    {ICERestartOutcome::Classification::noChange, QLatin1String("noChange")},
    {ICERestartOutcome::Classification::worse, QLatin1String("worse")},
    {ICERestartOutcome::Classification::pending, QLatin1String("pending")},
}};

// Upper case is part of the text: "VP9" is read back as vp9, while "vp9" gives no value.
const Table<PreferredCodec, 3> kCodecs{{
    {PreferredCodec::vp9, QLatin1String("VP9")},
    {PreferredCodec::h264, QLatin1String("H264")},
    {PreferredCodec::av1, QLatin1String("AV1")},
}};

const Table<ConnectionQuality, 3> kQualities{{
    {ConnectionQuality::good, QLatin1String("good")},
    {ConnectionQuality::fair, QLatin1String("fair")},
    {ConnectionQuality::poor, QLatin1String("poor")},
}};

} // namespace

// The lookup is a linear scan that stops at the first matching row.
QString rawValue(ICEFailureReason reason)
{
    return detail::rawValueIn(kFailureReasons, reason);
}
// The general template has no body, so each enumeration that is read back needs its own
// specialization like this one.
template <>
std::optional<ICEFailureReason> fromRawValue<ICEFailureReason>(QStringView text)
{
    // The enumeration is named explicitly because it appears only in the helper's return type and
    // cannot be deduced from the arguments.
    return detail::fromRawValueIn<ICEFailureReason>(kFailureReasons, text);
}

QString rawValue(PathChangeType type)
{
    return detail::rawValueIn(kPathChanges, type);
}
template <>
std::optional<PathChangeType> fromRawValue<PathChangeType>(QStringView text)
{
    return detail::fromRawValueIn<PathChangeType>(kPathChanges, text);
}

QString rawValue(ICERestartOutcome::Classification classification)
{
    return detail::rawValueIn(kClassifications, classification);
}
// For example, "noChange" gives noChange, while "nochange" or text with a trailing space gives
// nothing.
template <>
std::optional<ICERestartOutcome::Classification> fromRawValue<ICERestartOutcome::Classification>(QStringView text)
{
    return detail::fromRawValueIn<ICERestartOutcome::Classification>(kClassifications, text);
}

QString rawValue(PreferredCodec codec)
{
    return detail::rawValueIn(kCodecs, codec);
}
template <>
std::optional<PreferredCodec> fromRawValue<PreferredCodec>(QStringView text)
{
    return detail::fromRawValueIn<PreferredCodec>(kCodecs, text);
}

// Covers the mode without a table and has no reading counterpart here. Every value other than
// sharp is written as "fluid", so a newly added mode would be logged under that name until it gets
// its own case.
QString logText(VideoQualityMode mode)
{
    return mode == VideoQualityMode::sharp ? QStringLiteral("sharp") : QStringLiteral("fluid");
}

QString rawValue(ConnectionQuality quality)
{
    return detail::rawValueIn(kQualities, quality);
}
// An unknown word is not mapped to a default quality; the caller gets an empty optional and has to
// handle it.
template <>
std::optional<ConnectionQuality> fromRawValue<ConnectionQuality>(QStringView text)
{
    return detail::fromRawValueIn<ConnectionQuality>(kQualities, text);
}

} // namespace vornix::stats
