#pragma once
// The state of the session-log viewer: the stored sessions (latest start first), the chosen one and
// its events, the category filters, the search text, the selected rows and the copy confirmation.
// It only reads the session-log folder, through a new store for each read, and never builds a path
// itself: names come from the store's index and the store refuses any that is not a plain name.
//
// Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/events/SessionLogRecords.h"

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace vornix::feedback {

class SessionLogViewerModel {
public:
    static constexpr double copiedSeconds = 1.5;

    // `directory`: the session-log folder; none for the application's own.
    explicit SessionLogViewerModel(std::optional<QString> directory = std::nullopt,
                                   platform::Clock& clock = platform::Clock::system());

    // Reads the index again; called each time the viewer comes on screen.
    void reloadSessions();
    // Chooses a session by its file name (none clears the choice) and loads it; the selected rows
    // are emptied, filters and search stay.
    void select(const std::optional<QString>& filename);
    // Removes the category from the active filters when it is there, adds it otherwise.
    void toggleFilter(events::SessionEventCategory category);
    void setSearchText(const QString& text);
    // Positions in filteredEvents(); kept as they are when the filters or the search change.
    void setSelectedEventIndices(std::set<int> positions);

    const std::vector<events::SessionLogMetadata>& sessions() const { return m_sessions; }
    const std::optional<QString>& selectedFilename() const { return m_selectedFilename; }
    const std::vector<events::SessionEvent>& loadedEvents() const { return m_loadedEvents; }
    bool isActive(events::SessionEventCategory category) const { return m_activeFilters.contains(category); }
    const QString& searchText() const { return m_searchText; }
    const std::set<int>& selectedEventIndices() const { return m_selectedEventIndices; }
    bool showCopied() const { return m_showCopied; }

    // The loaded events of an active category whose line contains the search text (any case).
    std::vector<events::SessionEvent> filteredEvents() const;

    // The report of the open session; shows the confirmation for 1.5 s after each copy (an earlier
    // copy's reset is not cancelled). `write` puts the text on the clipboard.
    void copyForLLM(const std::function<void(const QString&)>& write);
    // The selected rows' text for the Copy command; empty when no row is selected.
    QStringList copySelectedEvents() const;

    // Called after every change of the state.
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

private:
    void changed();

    std::optional<QString> m_directory;
    platform::Clock& m_clock;
    std::vector<events::SessionLogMetadata> m_sessions;
    std::optional<QString> m_selectedFilename;
    std::optional<events::SessionLogMetadata> m_selectedSession;
    std::vector<events::SessionEvent> m_loadedEvents;
    std::set<events::SessionEventCategory::Value> m_activeFilters;
    QString m_searchText;
    std::set<int> m_selectedEventIndices;
    bool m_showCopied = false;
    std::vector<platform::Timer> m_copiedResets; // one per copy; all die with the model
    std::function<void()> m_onChange;
};

} // namespace vornix::feedback
