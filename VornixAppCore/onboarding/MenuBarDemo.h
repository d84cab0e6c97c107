#pragma once
// The closing page's picture of where the application lives: a miniature desktop seen whole, then
// zoomed onto the right end of its menu bar, where a pointer glides to the flame, clicks it (a
// ripple rings out) and the application's panel drops open, showing the user's own avatar. The
// story plays twice and stops on the open panel; with reduced motion only the open panel shows.
//
// MenuBarDemoTimeline is the story on the clock seam; MenuBarDemo draws its scene, animating
// each change over the beat's duration. Main thread only.
#include "Platform/Clock.h"
#include "Platform/ReduceMotion.h"
#include "VornixAppCore/onboarding/DemoDesktop.h"

#include <QPointF>
#include <QSizeF>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace vornix::onboarding {

class OnboardingProfileForm;

struct DemoCamera {
    double scale = 5.0 / 12.0; // the 960 x 640 desktop fills the 400 x 266.667 view
    QPointF offset;
    bool operator==(const DemoCamera&) const = default;
};

struct DemoScene {
    DemoCamera camera;
    QPointF pointer; // in view points: one point right of and below the arrow's tip
    bool pointerVisible = false;
    bool pointerDown = false;
    bool flamePressed = false;
    bool panelOpen = false;
    bool operator==(const DemoScene&) const = default;

    static DemoScene overview() { return {}; }
    static DemoScene open();
    static DemoCamera zoomed() { return {1.4, {-944, 0}}; }
    static DemoCamera openCamera() { return {0.5, {-80, 0}}; }
    static QPointF flamePoint() { return {745, 13}; }
    // Where the flame lies in the view under the zoomed camera.
    static QPointF clickPoint();
};

class MenuBarDemoTimeline {
public:
    // `show` gets each new scene and how long its change takes (zero: a cut); `click` each click.
    MenuBarDemoTimeline(platform::Clock& clock, std::function<void(const DemoScene&, double seconds)> show,
                        std::function<void()> click);
    // Starts the story from `scene` (a running one is cancelled first).
    void play(const DemoScene& scene, bool reduceMotion);
    void cancel();
    const DemoScene& scene() const { return m_scene; }

private:
    void beat(int step);
    void set(const DemoScene& scene, double seconds);
    void wait(double seconds, int next);

    platform::Clock& m_clock;
    std::function<void(const DemoScene&, double)> m_show;
    std::function<void()> m_click;
    DemoScene m_scene;
    bool m_secondPass = false;
    platform::Timer m_timer;
};

class MenuBarDemo final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 267;

    // `reduceMotion` is asked each time the demonstration starts and when the desktop's setting
    // changes while it shows; none: it always moves.
    MenuBarDemo(OnboardingProfileForm& profile, QString appName, std::function<bool()> reduceMotion = {},
                platform::Clock& clock = platform::Clock::system(), QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kWidth, kHeight}; }
    const MenuBarDemoTimeline& timeline() const { return m_timeline; }
    // Whether a change or a ripple is animating now (none once the page is hidden).
    bool isAnimating() const;
    bool isDark() const { return m_dark; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void settle();

    // Fixed when the demonstration is made: a later change of appearance shows the next time.
    bool m_dark;
    DemoDesktop m_desktop;
    std::function<bool()> m_reduceMotion;
    std::unique_ptr<platform::ReduceMotion::Watch> m_motionWatch;
    DemoScene m_from;
    DemoScene m_to;
    double m_progress = 1.0; // of the change from m_from to m_to
    double m_ripple = 1.0;   // of the click's ripple; 1 = gone
    QVariantAnimation m_change;
    QVariantAnimation m_rippleAnimation;
    MenuBarDemoTimeline m_timeline;
};

} // namespace vornix::onboarding
