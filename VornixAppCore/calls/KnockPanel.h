#pragma once
// The host's join requests as a column of cards in a floating panel at the top right, below the
// other prompt panels: who knocks, what kind of participant, Deny and Admit (live once the queue
// has armed the card), the answer on its way, and the service's refusal in red.
//
// A new panel goes on screen with its cards disarmed and is revealed on a later turn; the queue
// arms the cards from the reveal. Main thread only.
#include "VornixAppCore/calls/KnockQueue.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QScrollArea;
#include <QWidget>

namespace vornix::avatars {
class AvatarSource;
}
namespace vornix::privacy {
class CaptureExclusion;
}

namespace vornix::calls {

class KnockPanel final : public QObject {
    Q_OBJECT
public:
    static constexpr int panelWidth = 344;
    static constexpr int cardSpacing = 8;

    // The cards draw the knockers' pictures from `avatars`, which outlives the panel.
    explicit KnockPanel(avatars::AvatarSource& avatars, QObject* parent = nullptr);
    ~KnockPanel() override;

    // The frames of the prompt panels shown above this one (consent, permission), top first.
    void setFramesAbove(std::function<std::vector<QRectF>()> frames) { m_framesAbove = std::move(frames); }

    // Keeps a new panel unmapped until `exclusion` has it left out of the shared picture; none:
    // the panel maps at once and is revealed on a later turn.
    void setExclusion(privacy::CaptureExclusion* exclusion) { m_exclusion = exclusion; }

    // Shows, updates or (empty list) removes the panel.
    void show(const std::vector<session::Knock>& knocks, KnockQueue& queue);
    // Places the panel again (another prompt above it appeared, changed size or went).
    void place();

    QWidget* panel() const { return m_panel; }

private:
    void rebuildCards();
    void scheduleRebuild();
    void reveal(QWidget* panel);

    avatars::AvatarSource& m_avatars;
    QPointer<QWidget> m_panel;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    KnockQueue* m_queue = nullptr;
    int m_cardsHeight = 0;
    bool m_rebuildPending = false;
    std::function<std::vector<QRectF>()> m_framesAbove;
    privacy::CaptureExclusion* m_exclusion = nullptr;
};

} // namespace vornix::calls
