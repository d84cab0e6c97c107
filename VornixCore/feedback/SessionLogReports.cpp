/*
 * Turns session events into the text that gets copied. Both texts are built from eventLine:
 * sessionReport sets the lines under a Markdown header and adds the peer mark, while
 * selectedEventsText picks single rows by position. Both work on the list they are handed, so
 * positions and the event count refer to that list, and totalEvents serves only to show how many
 * there were before filtering.
 */
#include "VornixCore/feedback/SessionLogReports.h"

#include "VornixCore/feedback/EventText.h"

namespace vornix::feedback {

QString categoryTitle(events::SessionEventCategory category)
{
    return category.rawValue();
}

QString eventLine(const events::SessionEvent& event)
{
    return formatOffset(event.offset) + QStringLiteral("  [")
           + categoryTitle(events::SessionEventCategory::from(event.event)) + QStringLiteral("] ")
           + displayDescription(event.event);
}

QString reportDate(const QDateTime& date)
{
    // QDateTime::toString with a pattern uses the C locale: Gregorian calendar, ASCII digits.
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString sessionReport(const std::optional<events::SessionLogMetadata>& session, size_t totalEvents,
                      const std::vector<events::SessionEvent>& shown)
{
    QStringList lines;
    if (session) {
        const auto& s = *session;
        lines << QStringLiteral("# Session Log") << QString() << QStringLiteral("## Participants");
        // An empty user id drops the whole line, the name included, whereas the peer line below is
        // written even without a name or an id.
        if (!s.localUserId.isEmpty())
            lines << QStringLiteral("- Local: ") + s.localUserName + QStringLiteral(" (id: ") + s.localUserId + u')';
        QString peer = QStringLiteral("- Peer: ") + s.peerName.value_or(QStringLiteral("Unknown"));
        if (s.peerId)
            peer += QStringLiteral(" (id: ") + *s.peerId + u')';
        lines << peer;
        // Exactly "host" counts as sharing; any other role reads as viewing.
        const bool hosted = s.role == QLatin1String("host");
        lines << QStringLiteral("- Role: ") + s.role + QStringLiteral(" (local user ")
                     + (hosted ? QStringLiteral("shared screen") : QStringLiteral("viewed screen")) + u')';
        lines << QStringLiteral("- Date: ") + reportDate(s.startDate);
        if (s.durationSeconds) {
            // Truncated first and then split, with minutes running past 60: 3725.8 seconds become
            // 3725 and read "62m 5s".
            const int64_t n = wholeNumber(*s.durationSeconds);
            lines << QStringLiteral("- Duration: ") + QString::number(n / 60) + QStringLiteral("m ")
                         + QString::number(n % 60) + u's';
        }
        QString count = QStringLiteral("- Events: ") + QString::number(shown.size());
        if (shown.size() != totalEvents)
            count += QStringLiteral(" (filtered from ") + QString::number(totalEvents) + u')';
        lines << count;
        if (s.hasErrors)
            lines << QStringLiteral("- Has errors: yes");
        lines << QString();
    }
    lines << QStringLiteral("## Events") << QString();
    for (const auto& event : shown)
        lines << eventLine(event) + peerSuffix(event);
    return lines.join(u'\n');
}

QStringList selectedEventsText(const std::vector<events::SessionEvent>& shown, const std::set<int>& selected)
{
    if (selected.empty())
        return {};
    QStringList lines;
    for (int position : selected) { // a set walks in ascending order
        // The selection survives a change of filters, so a position may lie past the end of a list
        // that has become shorter.
        if (position < 0 || size_t(position) >= shown.size())
            continue;
        lines << eventLine(shown[size_t(position)]);
    }
    return {lines.join(u'\n')};
}

} // namespace vornix::feedback
