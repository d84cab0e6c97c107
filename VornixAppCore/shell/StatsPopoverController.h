#pragma once
// The call's statistics from the menu-bar panel: the signal bars open a small popover of live
// figures under them; an administrator also gets a details button that swaps it for the floating
// "Connection Stats" panel. While either is open the figures are fetched every second (one timer
// for both); ending the call closes both. Both windows are kept out of a shared screen when an
// exclusion is given. Main thread only.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/overlays/StatsToggle.h"
#include "VornixAppCore/overlays/StatsViews.h"
#include "VornixCore/stats/LiveStats.h"

#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QSize>

#include <cstdint>
#include <functional>

class QWidget;

namespace vornix::privacy {
class CaptureExclusion;
}

namespace vornix::shell {

class StatsPopoverController : public QObject, public overlays::StatsToggle {
    Q_OBJECT
public:
    static constexpr QSize popoverSize{220, 100};
    static constexpr QSize panelSize{240, 400};

    struct Dependencies {
        // Whether the signed-in user is an administrator (false without a user).
        std::function<bool()> isAdmin;
        // The call's live figures; the completion runs on the main thread.
        std::function<void(std::function<void(const stats::LiveStats&)>)> fetchLiveStats;
        // Whether the call is over (idle or ended): read on each call-state change.
        std::function<bool()> isCallOver;
        // Where the windows are kept out of a shared screen; none: shown at once.
        privacy::CaptureExclusion* exclusion = nullptr;
    };

    StatsPopoverController(Dependencies deps, platform::Clock& clock,
                           platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                           QObject* parent = nullptr);
    ~StatsPopoverController() override;

    void toggleStatsPopover(QWidget* anchor) override;
    void openStatsPanel();
    void closeStatsUI();

    QWidget* statsPopover() const { return m_popover; }
    bool isPolling() const { return m_pollTimer.isActive(); }

private:
    void startStatsPolling();
    void pollStats();
    void popoverClosed();
    void panelClosed();
    void reveal(QWidget* window, std::function<void()> show);
    void forget(QWidget* window);

    Dependencies m_deps;
    platform::Clock& m_clock;
    QPointer<QWidget> m_popover;
    QPointer<QWidget> m_anchor; // the signal bars the popover points at
    QPointer<overlays::ConnectionStatsPopover> m_popoverContent;
    QPointer<QWidget> m_panel;
    QPointer<overlays::ConnectionStatsPopover> m_panelContent;
    platform::Timer m_pollTimer;
    platform::ScopedObserver m_callObserver;
    QObject* m_outsideClicks = nullptr; // closes the popover on a click elsewhere
};

} // namespace vornix::shell
