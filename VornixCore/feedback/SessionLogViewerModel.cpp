/*
 * Holds the viewer's state and works out the visible rows on demand. filteredEvents goes through
 * the loaded events on each call, and both copy methods use it, so the copied text follows the
 * current filters and search. The methods that change state set their fields first and call
 * changed() last, so the listener finds the finished state.
 */
#include "VornixCore/feedback/SessionLogViewerModel.h"

#include "VornixCore/events/SessionLogStore.h"
#include "VornixCore/feedback/EventText.h"
#include "VornixCore/feedback/SessionLogReports.h"

#include <algorithm>

namespace vornix::feedback {

namespace {

events::SessionLogStore storeAt(const std::optional<QString>& directory)
{
    return directory ? events::SessionLogStore(*directory) : events::SessionLogStore();
}

} // namespace

// Starts with allCases active, so at first only a search can hide events.
SessionLogViewerModel::SessionLogViewerModel(std::optional<QString> directory, platform::Clock& clock)
    : m_directory(std::move(directory))
    , m_clock(clock)
    , m_activeFilters(events::SessionEventCategory::allCases.begin(), events::SessionEventCategory::allCases.end())
{
}

void SessionLogViewerModel::reloadSessions()
{
    auto sessions = storeAt(m_directory).listSessions();
    // Equal start dates keep the index's order.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto& a, const auto& b) { return a.startDate > b.startDate; });
    m_sessions = std::move(sessions);
    changed();
}

void SessionLogViewerModel::select(const std::optional<QString>& filename)
{
    m_selectedFilename = filename;
    std::optional<events::SessionLog> log;
    if (filename)
        log = storeAt(m_directory).loadSession(*filename);
    // When loading fails, the file name stays chosen but events and metadata are emptied together,
    // so the rows of the previous log never appear under the new name.
    if (log) {
        m_loadedEvents = std::move(log->events);
        m_selectedSession = std::move(log->metadata);
    } else {
        m_loadedEvents.clear();
        m_selectedSession.reset();
    }
    // The positions belonged to the previous log's rows.
    m_selectedEventIndices.clear();
    changed();
}

void SessionLogViewerModel::toggleFilter(events::SessionEventCategory category)
{
    // erase returns how many entries it removed; zero means the category was not active and has to
    // be added.
    if (!m_activeFilters.erase(category))
        m_activeFilters.insert(category);
    changed();
}

void SessionLogViewerModel::setSearchText(const QString& text)
{
    m_searchText = text;
    changed();
}

void SessionLogViewerModel::setSelectedEventIndices(std::set<int> positions)
{
    m_selectedEventIndices = std::move(positions);
    changed();
}

std::vector<events::SessionEvent> SessionLogViewerModel::filteredEvents() const
{
    std::vector<events::SessionEvent> kept;
    for (const auto& event : m_loadedEvents) {
        if (!isActive(events::SessionEventCategory::from(event.event)))
            continue;
        if (!m_searchText.isEmpty() && !displayDescription(event.event).contains(m_searchText, Qt::CaseInsensitive))
            continue;
        kept.push_back(event);
    }
    return kept;
}

void SessionLogViewerModel::copyForLLM(const std::function<void(const QString&)>& write)
{
    const auto shown = filteredEvents();
    if (write)
        write(sessionReport(m_selectedSession, m_loadedEvents.size(), shown));
    m_showCopied = true;
    // Drops the timers that have already fired, so the list does not grow with each copy. Those
    // still running must stay, as they have yet to clear the flag.
    std::erase_if(m_copiedResets, [](const platform::Timer& t) { return !t.isActive(); });
    m_copiedResets.push_back(m_clock.singleShot(platform::fromSeconds(copiedSeconds), [this] {
        m_showCopied = false;
        changed();
    }));
    changed();
}

QStringList SessionLogViewerModel::copySelectedEvents() const
{
    // Returns before the filtering, which would build a description for each active event when
    // there is a search text.
    if (m_selectedEventIndices.empty())
        return {};
    return selectedEventsText(filteredEvents(), m_selectedEventIndices);
}

void SessionLogViewerModel::changed()
{
    if (m_onChange)
        m_onChange();
}

} // namespace vornix::feedback
