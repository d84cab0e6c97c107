#pragma once
// The small card at the top right of the screen that says why a call did not happen or why a
// partner is gone: the person's avatar, a title, an optional subtitle and "OK". It slides in, can
// be dragged by its background, and closes by "OK", 8 s after it appeared, or when the next
// result replaces it (the old card fades out while the new one comes in).
//
// Main thread only. The auto-close and the animations run on the injected clock.
#include "VornixAppCore/calls/CallResultContent.h"
#include "VornixAppCore/calls/CardMotion.h"

#include "Platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::calls {

class CallResultPanel final : public QObject {
    Q_OBJECT
public:
    static constexpr int panelWidth = 365;
    static constexpr int panelHeight = 68;
    static constexpr double autoDismissSeconds = 8.0;
    static constexpr double slideSeconds = 0.4;
    static constexpr double slideDistance = 16;
    static constexpr double fadeOutSeconds = 0.2;

    // The card draws the person's picture from `avatars`, which outlives the panel.
    explicit CallResultPanel(avatars::AvatarSource& avatars, platform::Clock& clock = platform::Clock::system(),
                             QObject* parent = nullptr);
    ~CallResultPanel() override;

    // Replaces the card on screen.
    void show(const CallResultContent& content);
    // Safe when no card shows.
    void close();

    // The card's resting frame on a screen of `screen` (the whole screen, not its free area).
    static QRect cardFrame(const QRect& screen);

    // The card on screen; none while none shows (a closing card is no longer it).
    QWidget* card() const { return m_card; }

private:
    QWidget* makeCard(const CallResultContent& content);

    avatars::AvatarSource& m_avatars;
    platform::Clock& m_clock;
    QPointer<QWidget> m_card;
    CardMotion m_motion;
    platform::Timer m_autoDismiss;
};

} // namespace vornix::calls
