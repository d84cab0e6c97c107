/*
 * Decides for each session event whether it is logged, and counts by kind what is held back. admit
 * first drops repeats, then charges the event to the peers' share or this side's share of the
 * bound. note turns the two sets of counts into one line of text.
 */
#include "VornixCore/events/SessionEventBudget.h"

#include <QStringList>

namespace vornix::events {

namespace {

// Kinds that report a peer's state: only a change of it is an event.
bool isStateKind(std::string_view kind)
{
    return kind == "audioMuteChange" || kind == "viewerScreenInfo";
}

// Kinds a peer can make repeat at will; the same one straight after itself is counted.
bool isRepeatableKind(std::string_view kind)
{
    return kind == "signalingMessage" || kind == "warning";
}

// Lists kinds in the map's sorted order, as in "signalingMessage 5, warning 2", and overwrites
// total with their sum, here 7.
QString counts(const std::map<std::string, std::uint64_t>& byKind, std::uint64_t& total)
{
    QStringList parts;
    total = 0;
    for (const auto& [kind, n] : byKind) {
        parts << QStringLiteral("%1 %2").arg(QString::fromStdString(kind)).arg(n);
        total += n;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

SessionEventBudget::Verdict SessionEventBudget::admit(std::string_view kind, const json::Json& fields,
                                                      const std::optional<QString>& peerId, std::size_t encodedBytes)
{
    const std::string peer = peerId ? peerId->toStdString() : std::string();
    const std::string dumped = fields.dump();
    const std::string identity = std::string(kind) + '\n' + peer + '\n' + dumped;
    if (isStateKind(kind)) {
        // Keyed by kind and peer, so one peer's report never hides another's. A first report finds
        // an empty string, which no JSON dump equals, so it is not taken for a repeat.
        auto& last = m_lastState[std::string(kind) + '\n' + peer];
        if (last == dumped) {
            ++m_repeats[std::string(kind)];
            return Verdict::repeat;
        }
        // Remembered before the bound is checked, so the same state sent again counts as a repeat
        // even when this one is refused.
        last = dumped;
    } else if (isRepeatableKind(kind) && identity == m_lastKept) {
        ++m_repeats[std::string(kind)];
        return Verdict::repeat;
    }
    const bool byPeer = isPeerEvent(kind, fields);
    Share& share = byPeer ? m_peer : m_own;
    // The peers get 4,000 events and this side 6,000 of the 10,000. Room left in one share is not
    // lent to the other.
    const std::size_t events = byPeer ? maxPeerEvents : maxEvents - maxPeerEvents;
    const std::size_t bytes = byPeer ? maxPeerBytes : maxBytes - maxPeerBytes;
    // An event that exactly fills the bytes still fits. A refused one uses up nothing, so a
    // smaller event may be kept later.
    if (share.events >= events || share.bytes + encodedBytes > bytes) {
        ++m_overBound[std::string(kind)];
        return Verdict::overBound;
    }
    ++share.events;
    share.bytes += encodedBytes;
    // Changed only by a kept event, so a warning repeated after a different kept event is kept
    // again.
    m_lastKept = identity;
    return Verdict::keep;
}

// Charged to this side's share without a check, so it can pass the limit and leaves less for later
// events.
void SessionEventBudget::admitAlways(std::size_t encodedBytes)
{
    ++m_own.events;
    m_own.bytes += encodedBytes;
}

bool SessionEventBudget::isPeerEvent(std::string_view kind, const json::Json& fields)
{
    if (kind == "viewerScreenInfo") {
        return true;
    }
    if (!fields.is_object()) {
        return false;
    }
    // The type is tested before get_ref, so a member that is not a string simply does not match.
    const auto is = [&](const char* key, const char* value) {
        const auto it = fields.find(key);
        return it != fields.end() && it->is_string() && it->get_ref<const std::string&>() == value;
    };
    return is("direction", "received") || is("actor", "remote");
}

std::optional<QString> SessionEventBudget::note() const
{
    QStringList parts;
    std::uint64_t total = 0;
    if (!m_repeats.empty()) {
        // Called in its own statement because it also sets total, which the next line reads.
        const QString kinds = counts(m_repeats, total);
        parts << QStringLiteral("%1 repeats not kept (%2)").arg(total).arg(kinds);
    }
    if (!m_overBound.empty()) {
        const QString kinds = counts(m_overBound, total);
        parts << QStringLiteral("%1 events past the bound of %2 events or %3 MiB not kept (%4)")
                     .arg(total)
                     .arg(maxEvents)
                     .arg(maxBytes / (1024 * 1024))
                     .arg(kinds);
    }
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace vornix::events
