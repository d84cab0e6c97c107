#pragma once
// The two statistics views: `ConnectionStatsPopover` (the menu bar's popover and its "Connection
// Stats" panel: three summary rows, details on request, Copy) and `DebugStatsOverlay` (the dark card
// in the top-right corner of a viewer window, with the screen latency and colour cross-fades).
// Both show LiveStats' display strings unchanged and copy its diagnostic text; Copy reads "Copied!"
// for 1.5 s. Main thread only; the title reset and the fades run on the clock seam.
#include "Platform/Clock.h"
#include "VornixAppCore/overlays/StatsRules.h"
#include "VornixCore/stats/LiveStats.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vornix::overlays {

// Where Copy puts its text, and the text's stamp; defaults: the desktop clipboard, this computer.
struct StatsCopyTarget {
    std::function<void(const QString&)> write;
    std::function<QString()> osVersion;
    static StatsCopyTarget desktop();
};

class ConnectionStatsPopover final : public QWidget {
    Q_OBJECT
public:
    ConnectionStatsPopover(bool showsDetailsButton, QWidget* parent = nullptr,
                           platform::Clock& clock = platform::Clock::system(),
                           StatsCopyTarget copyTarget = StatsCopyTarget::desktop());

    std::function<void()> onShowDetails;
    void update(const stats::LiveStats& stats);
    void showExpanded();
    bool isExpanded() const { return m_expanded; }

private:
    void copyTapped();

    platform::Clock& m_clock;
    StatsCopyTarget m_copyTarget;
    QWidget* m_detailStack = nullptr;
    QPointer<QPushButton> m_detailsButton;
    QPushButton* m_copyButton = nullptr;
    QHash<QString, QLabel*> m_labels;
    std::optional<stats::LiveStats> m_lastStats;
    platform::Timer m_copyReset;
    bool m_expanded = false;
};

class DebugStatsOverlay final : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 200;
    static constexpr double colourFadeSeconds = 0.25;

    explicit DebugStatsOverlay(QWidget* parent = nullptr, platform::Clock& clock = platform::Clock::system(),
                               StatsCopyTarget copyTarget = StatsCopyTarget::desktop());

    void update(const stats::LiveStats& stats);
    // The measured screen latency, in milliseconds followed by "ms".
    void updateScreenLatency(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Fade {
        QColor from;
        QColor to;
        double startedAt = 0;
        platform::Timer timer;
    };
    void changeColour(const QString& key, const QColor& colour);
    void copyTapped();

    platform::Clock& m_clock;
    StatsCopyTarget m_copyTarget;
    QPushButton* m_copyButton = nullptr;
    QHash<QString, QLabel*> m_labels;
    QHash<QString, QColor> m_targets;
    std::map<QString, Fade> m_fades;
    std::optional<stats::LiveStats> m_lastStats;
    platform::Timer m_copyReset;
};

} // namespace vornix::overlays
