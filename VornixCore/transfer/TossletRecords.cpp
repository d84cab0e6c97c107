/*
 * Turns transfer states and progress figures into display text, percentages and history outcomes.
 */
#include "VornixCore/transfer/TossletRecords.h"

namespace vornix::transfer {

namespace {

// A total below 1, as with only empty files, gives 0 instead of a division by zero; 512 of 2048
// gives 25.
double percent(std::int64_t done, std::int64_t total)
{
    return total < 1 ? 0.0 : double(done) / double(total) * 100.0;
}

} // namespace

QString TossletTransferState::description() const
{
    switch (kind) {
    case Kind::pendingAccept: return QStringLiteral("pendingAccept");
    case Kind::incomingRequest: return QStringLiteral("incomingRequest");
    case Kind::transferring: return QStringLiteral("transferring");
    case Kind::completed: return QStringLiteral("completed");
    case Kind::cancelled: return QStringLiteral("cancelled");
    case Kind::declined: return QStringLiteral("declined");
    case Kind::failed: return QStringLiteral("failed(%1)").arg(reason);
    }
    return {};
}

double TossletProgress::overallPercent() const
{
    return percent(overallBytesSent, overallBytesTotal);
}

// The unit is chosen before rounding: 1572864 gives "1.5 MB/s", while 1048575 is still below the
// megabyte limit and shows as "1024 KB/s".
QString TossletProgress::speedFormatted() const
{
    const double s = speedBytesPerSec;
    if (s >= 1048576.0) {
        return QString::number(s / 1048576.0, 'f', 1) + QStringLiteral(" MB/s");
    }
    if (s >= 1024.0) {
        return QString::number(s / 1024.0, 'f', 0) + QStringLiteral(" KB/s");
    }
    return QString::number(s, 'f', 0) + QStringLiteral(" B/s");
}

// Only a failure carries its reason over; unsavedFile is not kept separately. The pending,
// incoming and transferring states give nothing, so callers that dereference the result must pass
// an ended state.
std::optional<TossletTransferRecord::Outcome> outcomeFor(const TossletTransferState& state)
{
    using K = TossletTransferRecord::Outcome::Kind;
    switch (state.kind) {
    case TossletTransferState::Kind::completed: return TossletTransferRecord::Outcome{K::completed, {}};
    case TossletTransferState::Kind::cancelled: return TossletTransferRecord::Outcome{K::cancelled, {}};
    case TossletTransferState::Kind::declined: return TossletTransferRecord::Outcome{K::declined, {}};
    case TossletTransferState::Kind::failed: return TossletTransferRecord::Outcome{K::failed, state.reason};
    default: return std::nullopt;
    }
}

} // namespace vornix::transfer
