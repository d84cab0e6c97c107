#pragma once
// The session-log viewer: a window listing the stored call logs (latest first) beside the chosen
// log's events, with a chip per event category, a search field, "Copy for LLM" (the report on the
// clipboard) and the Copy command for the selected rows. It reads the session-log folder when it
// is opened and at each choice, and never writes it.
//
// Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/feedback/SessionLogViewerModel.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vornix::feedback {

class EventListModel;

// One stored session in the sidebar: peer and role badge, date and duration, count and errors.
class SessionRow final : public QAbstractButton {
    Q_OBJECT
public:
    SessionRow(const events::SessionLogMetadata& session, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {220, 62}; }
    const events::SessionLogMetadata& session() const { return m_session; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    events::SessionLogMetadata m_session;
};

class SessionLogWindow final : public QWidget {
    Q_OBJECT
public:
    // `write`: where copies go (the clipboard when empty).
    explicit SessionLogWindow(SessionLogViewerModel& model, std::function<void(const QString&)> write = {},
                              QWidget* parent = nullptr);
    ~SessionLogWindow() override;

    SessionLogViewerModel& model() { return m_model; }
    // Puts the selected rows on the clipboard, as the Copy command does.
    void copySelection();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildSidebar();
    void refresh();
    void selectionChangedInList();

    SessionLogViewerModel& m_model;
    std::function<void(const QString&)> m_write;
    QVBoxLayout* m_sidebarRows = nullptr;
    std::vector<SessionRow*> m_rows;
    QStackedWidget* m_detail = nullptr;
    std::vector<QPushButton*> m_chips;
    QLineEdit* m_search = nullptr;
    QPushButton* m_copy = nullptr;
    QListView* m_events = nullptr;
    EventListModel* m_eventModel = nullptr;
    bool m_applyingSelection = false;
    QString m_listKey; // what the event list shows: session, search, size and filters
};

// The viewer window, reused while it is open; the application's assembly keeps one for the process.
class SessionLogWindowController {
public:
    void showSessionLogs();
    SessionLogWindow* window() const { return m_window; }

private:
    QPointer<SessionLogWindow> m_window;
    std::unique_ptr<SessionLogViewerModel> m_model;
};

} // namespace vornix::feedback
