#pragma once
// The panel that asks, after every call that connected, for one to five stars and an optional
// comment. Sending posts a "rating" note with the call's session id and figures and turns the panel
// into a thank-you card that closes 8 s after it has faded in; "Not now" or 30 s without any touch
// close it without sending. One panel at a time: a new call's panel replaces an older one.
//
// Main thread only. Timers run on the clock seam and belong to the panel they were armed for, so
// an older panel's completion never closes a newer one.
#include "Platform/Clock.h"
#include "VornixAppCore/feedback/PanelControls.h"
#include "VornixCore/feedback/FeedbackContext.h"
#include "VornixCore/feedback/FeedbackService.h"
#include "VornixCore/session/TeardownExecutor.h"

#include <QObject>
#include <QPointer>

class QLabel;
class QVariantAnimation;

namespace vornix::feedback {

class PostCallRatingPanel final : public QObject {
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;
    static constexpr int panelHeight = 356;
    static constexpr double autoDismissSeconds = 30.0;
    static constexpr double confirmationSeconds = 8.0;
    static constexpr double crossFadeSeconds = 0.3;
    static constexpr double cardFadeInSeconds = 0.4;
    static constexpr double fadeOutSeconds = 0.2;

    struct Dependencies {
        FeedbackService service;
        AppFacts app;
        platform::Clock* clock = nullptr; // none: the system clock
    };

    explicit PostCallRatingPanel(Dependencies deps, QObject* parent = nullptr);
    ~PostCallRatingPanel() override;

    // After a call: closes any panel still showing, then shows a fresh one for this call. Nothing
    // happens for a call that never connected.
    void present(const session::RatingContext& context);
    // Fades the panel out and forgets the current call's ids; harmless without a panel.
    void close();

    // The controls' actions, as the widgets call them.
    void hoverStar(int star);
    void chooseStar(int star);
    void send();
    void skip() { close(); }

    // The panel on screen; none while none shows.
    FloatingPanel* panel() const { return m_panel; }

private:
    QWidget* makeContent(FloatingPanel* panel);
    void showConfirmation();
    QWidget* makeConfirmation(QWidget* parent);
    void updateStars();
    void shakeStars();
    void scheduleClose(double seconds);
    void cancelAutoDismiss() { m_autoDismiss.cancel(); }

    Dependencies m_deps;
    platform::Clock& m_clock;
    QPointer<FloatingPanel> m_panel;
    QPointer<QWidget> m_content;
    StarRow* m_stars = nullptr;
    PaddedTextField* m_comment = nullptr;
    SendButton* m_sendButton = nullptr;
    QLabel* m_signInNotice = nullptr;
    QVariantAnimation* m_shake = nullptr;
    platform::Timer m_autoDismiss; // the pending 30 s or 8 s close
    platform::Timer m_cardShown;   // the end of the card's fade-in
    int m_hoveredRating = 0;
    int m_selectedRating = 0;
    bool m_confirming = false;
    std::optional<QString> m_peerName;
    std::optional<QString> m_sessionId;
    std::optional<double> m_callDuration;
    std::shared_ptr<const stats::DetailedStats> m_callStats;
};

} // namespace vornix::feedback
