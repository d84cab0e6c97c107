#pragma once
// The dark panel over a viewer's video while it waits for the first frame of the shared screen, and
// again while a connection that had delivered video reconnects: a spinner, a title, a subtitle and,
// after a failure, Retry. The view shows one phase at a time and moves on by itself when the
// connection takes long (2.5 s slow, 6.0 s very slow, 3.0 s after ICE "starting video", 0.6 s of
// "back online"); the controller fades panel and video on the first frame, on ICE loss and on
// recovery.
//
// Main thread only; every timer and fade runs on the clock seam and stops with the panel.
#include "Platform/Clock.h"
#include "VornixAppCore/overlays/ClockFade.h"
#include "VornixCore/stats/ConnectionQuality.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace vornix::ui {
class Spinner;
}

namespace vornix::overlays {

class ConnectionStatusOverlayView final : public QWidget {
    Q_OBJECT
public:
    using Phase = stats::ConnectionStatusOverlayPhase;
    static constexpr double slowDelay = 2.5;
    static constexpr double verySlowDelay = 6.0;
    static constexpr double postICEDelay = 3.0;
    static constexpr double backOnlineDelay = 0.6;
    static constexpr double opaqueAlpha = 0.95;
    static constexpr double translucentAlpha = 0.4;

    explicit ConnectionStatusOverlayView(QWidget* parent = nullptr, platform::Clock& clock = platform::Clock::system());
    ~ConnectionStatusOverlayView() override;

    // Called once Retry's animation has ended.
    std::function<void()> onRetry;

    const Phase& phase() const { return m_phase; }
    void setPhase(const Phase& phase);
    void cancelSlowTimers();
    void startSlowPathTimers();
    void startPostICETimer();
    void showBackOnline(std::function<void()> completion);
    void cancelBackOnlineTimer();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyMicrocopy(const Phase& phase, bool animated);
    void setTexts(const Phase& phase);
    void setLabelsAlpha(double alpha);
    void retryTapped();

    platform::Clock& m_clock;
    Phase m_phase = Phase::of(Phase::Kind::connecting);
    ui::Spinner* m_spinner = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QPushButton* m_retry = nullptr;
    double m_backgroundAlpha = opaqueAlpha;
    platform::Timer m_slowTimer;
    platform::Timer m_verySlowTimer;
    platform::Timer m_postICETimer;
    // Armed without a handle, so that its completion outlives the panel; cleared to cancel.
    std::shared_ptr<bool> m_backOnlinePending;
    ClockFade m_labelFade;
};

class ConnectionStatusOverlayController {
public:
    static constexpr double dismissDelay = 0.1;

    // `videoAlpha` sets the video view's alpha; none: the video widget's own alpha.
    ConnectionStatusOverlayController(ConnectionStatusOverlayView& overlay, QWidget* video,
                                      platform::Clock& clock = platform::Clock::system(),
                                      std::function<void(double)> videoAlpha = {});

    // The panel, for the session's ICE events (phases and timers).
    ConnectionStatusOverlayView* overlay() const { return m_overlay; }
    // Set on the render path when the first frame shows; never reset.
    std::atomic<bool> hasReceivedFirstFrame{false};

    void dismissConnectionStatusOverlay();
    void notifyICEDisconnected();
    void notifyICEReconnected();

private:
    void fadeVideoIn(double seconds);

    QPointer<ConnectionStatusOverlayView> m_overlay;
    QPointer<QWidget> m_video;
    platform::Clock& m_clock;
    std::function<void(double)> m_videoAlpha;
    platform::Timer m_dismissTimer;
    ClockFade m_panelFade;
    ClockFade m_videoFade;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // work that may outlive the controller checks it
};

} // namespace vornix::overlays
