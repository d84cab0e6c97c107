#pragma once
// The floating card that rings at the top right of the screen: who calls (one avatar, or two
// overlapping ones for a group), "wants to connect", Accept, and a split Decline whose chevron
// opens three canned replies. It never takes focus, so it can ring over whatever the user does.
//
// Main thread only. Answers go to the alert given with setActions().
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/calls/CardMotion.h"
#include "VornixAppCore/calls/IncomingCallAlert.h"

#include <QObject>
#include <QPointer>

#include <QWidget>

#include <optional>

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::calls {

class IncomingCallPanel final : public QObject, public IncomingCallCard {
    Q_OBJECT
public:
    static constexpr int panelWidth = 365;
    static constexpr int panelHeight = 112;
    static constexpr int listWidth = 220;
    static constexpr int rowHeight = 36;

    static constexpr double slideSeconds = 0.4;
    static constexpr double slideDistance = 16;
    static constexpr double fadeOutSeconds = 0.2;
    static constexpr double listInSeconds = 0.18;
    static constexpr double listDistance = 4;
    static constexpr double listOutSeconds = 0.12;

    // The card draws the callers' pictures from `avatars`, which outlives the panel.
    explicit IncomingCallPanel(avatars::AvatarSource& avatars, platform::Clock& clock = platform::Clock::system(),
                               QObject* parent = nullptr);
    ~IncomingCallPanel() override;

    void setActions(IncomingCallAlert* alert) { m_alert = alert; }

    // IncomingCallCard
    void show(const IncomingCallContent& content) override;
    void close() override;

    // The card's frame on a screen of `screen` (the whole screen, not its free area); beside
    // `keepClear` (the open menu-bar panel, whose ringing row has its own Accept and Decline)
    // when the card would cover it: to its left, else below it.
    static QRect cardFrame(const QRect& screen, const std::optional<QRect>& keepClear = std::nullopt);
    // The reply list's frame under a card at `card`: right-aligned with it, 6 below.
    static QRect listFrame(const QRect& card, int replies);

    QWidget* card() const { return m_card; }

    void chevronTapped();
    void dismissDropdown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeCard(const IncomingCallContent& content);
    // The menu-bar panel opened while the card rings: the card steps aside from its ringing row.
    void keepClearOfPanel();
    void showDropdown();

    avatars::AvatarSource& m_avatars;
    IncomingCallAlert* m_alert = nullptr;
    CardMotion m_motion;
    QPointer<QWidget> m_card;
    QRect m_cardFrame; // where the card rests
    platform::ScopedObserver m_panelShown;
    QPointer<QWidget> m_dropdown;
    bool m_monitoring = false;
};

} // namespace vornix::calls
