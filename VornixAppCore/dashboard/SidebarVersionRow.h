#pragma once
// The version row at the foot of the dashboard's sidebar: the running version and the updater's
// status in two lines, a mark on the right (a pill to update or restart, a spinner while checking
// or downloading, a check mark when up to date, a refresh arrow under the pointer otherwise), and a
// copyright caption with the year at the time it is drawn. Clicked, it installs an update the
// updater handed over, or starts the user's check; while a check or download runs it is disabled.
// It follows UpdateDelegate's status. Main thread only.
#include "Platform/Clock.h"
#include "VornixAppCore/ui/Spinner.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;

namespace vornix::shell {
class UpdateDelegate;
class UpdateStatus;
} // namespace vornix::shell

namespace vornix::dashboard {

// What the row shows for one status, apart from its two lines of text.
struct VersionRowLook {
    enum class Mark { pill, refresh, spinner, check };
    int trailingWidth = 14;
    Mark mark = Mark::refresh;
    QString pillTitle;       // "Update" or "Restart" on a pill, else empty
    bool emphasised = false; // the first line in rose and semibold
    bool busy = false;       // checking or downloading: disabled and never highlighted
    bool operator==(const VersionRowLook&) const = default;
};

VersionRowLook versionRowLook(const shell::UpdateStatus& status);

// The text column's width: what the row leaves beside the trailing mark.
constexpr int versionRowTextWidth(const VersionRowLook& look)
{
    return 156 - look.trailingWidth;
}

// The clickable part of the row (identifier "sidebarVersionRow").
class VersionRowButton : public QAbstractButton {
    Q_OBJECT
public:
    VersionRowButton(shell::UpdateDelegate& updates, platform::Clock& clock, QWidget* parent = nullptr);

    VersionRowLook look() const;
    QString primaryText() const;
    QString secondaryText() const;

    // What a click does for the current status.
    void activate();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void followStatus();
    void setHovering(bool pointerInside);

    shell::UpdateDelegate& m_updates;
    ui::SpinnerAnimation m_spinner;
    bool m_hovering = false;
};

class SidebarVersionRow : public QWidget {
    Q_OBJECT
public:
    explicit SidebarVersionRow(shell::UpdateDelegate& updates, QWidget* parent = nullptr,
                               platform::Clock& clock = platform::Clock::system());

    VersionRowButton* button() const { return m_button; }
    QString captionText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::Clock& m_clock;
    VersionRowButton* m_button;
    QLabel* m_caption;
};

} // namespace vornix::dashboard
