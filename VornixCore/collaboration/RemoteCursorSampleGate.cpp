/*
 * Picks which samples move the cursor and when its label changes. admit() compares each sample
 * with the last one taken.
 */
#include "VornixCore/collaboration/RemoteCursorSampleGate.h"

namespace vornix::collaboration {

RemoteCursorSampleGate::Verdict RemoteCursorSampleGate::admit(const Source& source, double stamp, double now)
{
    // Both times start at minus infinity, so the first sample resets. After a take at 10.0, a
    // sample at 11.0 is still recent and one at 11.1 is not; drops never extend the period.
    const bool recent = now - m_lastTaken <= quietPeriod;
    if (m_active && recent) {
        if (*m_active == source) {
            // Stamps compare only within one source: clocks of different sources are unrelated.
            if (stamp > m_lastStamp) {
                m_lastStamp = stamp;
                m_lastTaken = now;
                return Verdict::take;
            }
            return Verdict::drop;
        }
        const bool activeIsViewer = std::holds_alternative<Viewer>(*m_active);
        if (activeIsViewer || std::holds_alternative<HostClock>(source)) {
            return Verdict::drop;
        }
    }
    // The same source also lands here after a quiet period, so a clock that restarted lower is
    // accepted again.
    m_active = source;
    m_lastStamp = stamp;
    m_lastTaken = now;
    return Verdict::takeAfterReset;
}

bool RemoteCursorLabel::needsName(const QString& peerId) const
{
    return !(m_peerId == peerId && m_isKnown);
}

std::optional<QString> RemoteCursorLabel::taken(const QString& peerId, const std::optional<QString>& knownName,
                                                const QString& fallback)
{
    if (m_peerId == peerId && m_isKnown) {
        return std::nullopt;
    }
    m_peerId = peerId;
    // While the name is unknown, needsName() stays true and later samples ask again.
    m_isKnown = knownName.has_value();
    const QString name = knownName.value_or(fallback);
    if (name == m_text) {
        return std::nullopt;
    }
    m_text = name;
    return name;
}

} // namespace vornix::collaboration
