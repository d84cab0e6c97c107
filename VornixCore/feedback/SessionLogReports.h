#pragma once
// The two texts the session-log viewer copies: the Markdown report of the open log (meant for
// pasting into a language model) and the lines of the selected rows. Pure functions over what the
// viewer shows.
#include "VornixCore/events/SessionLogRecords.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace vornix::feedback {

// The viewer's category names and row colours, shared by its chips, its dots and the reports.
QString categoryTitle(events::SessionEventCategory category);

// "+1:05.3  [Signaling] Signaling connected": offset, category, description.
QString eventLine(const events::SessionEvent& event);

// "yyyy-MM-dd HH:mm:ss" in local time with ASCII digits, whatever the locale.
QString reportDate(const QDateTime& date);

// The report: the session's header (when one is loaded), then "## Events" and one line per shown
// event with its peer mark. Lines are joined by line feeds, with none after the last.
QString sessionReport(const std::optional<events::SessionLogMetadata>& session, size_t totalEvents,
                      const std::vector<events::SessionEvent>& shown);

// The selected rows' lines (no peer mark) in row order, one text; positions beyond `shown` are
// skipped. An empty list when nothing is selected.
QStringList selectedEventsText(const std::vector<events::SessionEvent>& shown, const std::set<int>& selected);

} // namespace vornix::feedback
