/*
 * Plays a short story in which a camera zooms to the flame, a pointer clicks it and the panel
 * opens. The timeline steps through numbered beats on a clock, changes its scene and hands each
 * one with a duration to the widget. The widget keeps the scenes at both ends of a change and a
 * progress between them, and painting blends the two. Showing the widget starts the story and
 * hiding it stops both the beats and the animations. With reduced motion the open picture appears
 * at once and no beat is scheduled.
 */
#include "VornixAppCore/onboarding/MenuBarDemo.h"

#include "VornixAppCore/avatars/LetterAvatar.h"
#include "VornixAppCore/onboarding/OnboardingProfileForm.h"
#include "VornixAppCore/ui/Theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vornix::onboarding {

namespace {
// In widget coordinates, like every pointer position here, not in the desktop's world points.
constexpr QPointF kPointerStart{152, 200};

QPointF mix(QPointF a, QPointF b, double t)
{
    return a + (b - a) * t;
}
} // namespace

// The still picture for reduced motion, with the camera, pressed flame and open panel that beat 6
// also arrives at.
DemoScene DemoScene::open()
{
    DemoScene s;
    s.camera = openCamera();
    s.flamePressed = true;
    s.panelOpen = true;
    return s;
}

// Maps the flame from world points to the widget in the way paintEvent places the desktop, scale
// first and then offset. The result meets the drawn flame only while the camera is zoomed.
QPointF DemoScene::clickPoint()
{
    const DemoCamera z = zoomed();
    return z.offset + flamePoint() * z.scale;
}

MenuBarDemoTimeline::MenuBarDemoTimeline(platform::Clock& clock, std::function<void(const DemoScene&, double)> show,
                                         std::function<void()> click)
    : m_clock(clock)
    , m_show(std::move(show))
    , m_click(std::move(click))
{
}

void MenuBarDemoTimeline::set(const DemoScene& scene, double seconds)
{
    m_scene = scene;
    if (m_show)
        m_show(m_scene, seconds);
}

// The timer is kept so that cancel() can stop the beat that is still to come.
void MenuBarDemoTimeline::wait(double seconds, int next)
{
    m_timer = m_clock.singleShot(platform::fromSeconds(seconds), [this, next] { beat(next); });
}

void MenuBarDemoTimeline::cancel()
{
    m_timer.cancel();
}

// Cancels the pending beat first, so two stories never run side by side. A scene with the panel
// open goes back to the overview at once; any other scene stays, and the zoom starts from it.
void MenuBarDemoTimeline::play(const DemoScene& scene, bool reduceMotion)
{
    cancel();
    m_scene = scene;
    if (reduceMotion) {
        set(DemoScene::open(), 0);
        return;
    }
    m_secondPass = false;
    if (m_scene.panelOpen)
        set(DemoScene::overview(), 0);
    wait(1.5, 2);
}

// Each beat edits a copy of the current scene, shows it and schedules the next. The waits outlast
// the changes before them, for example 1.2 s after a zoom of 1.1 s, so a change has time to
// finish. From the overview the panel starts opening at 4.5 s and closing at 9 s, and the second
// pass opens it again at 15.1 s.
void MenuBarDemoTimeline::beat(int step)
{
    DemoScene s = m_scene;
    switch (step) {
    case 2: // zoom onto the menu bar
        s.camera = DemoScene::zoomed();
        set(s, 1.1);
        return wait(1.2, 3);
    case 3: // the pointer comes in and glides to the flame
        // Two scenes in a row: the first puts the pointer at its start without animation, the
        // second glides it to the flame. Without the first it would glide from wherever the last
        // scene left it.
        s.pointer = kPointerStart;
        s.pointerVisible = true;
        set(s, 0);
        s.pointer = DemoScene::clickPoint();
        set(s, 0.9);
        return wait(1.1, 4);
    case 4: // press
        s.flamePressed = true;
        s.pointerDown = true;
        set(s, 0.15);
        if (m_click)
            m_click();
        return wait(0.3, 5);
    case 5: // release
        s.pointerDown = false;
        set(s, 0.15);
        return wait(0.4, 6);
    case 6: // the panel opens while the camera pulls back
        s.pointerVisible = false;
        s.camera = DemoScene::openCamera();
        s.panelOpen = true;
        set(s, 1.1);
        if (m_secondPass)
            return; // the second pass ends on the open panel
        return wait(4.5, 7);
    case 7: // close and back to the whole desktop
        s.panelOpen = false;
        s.flamePressed = false;
        s.camera = DemoScene::overview().camera;
        set(s, 1.1);
        return wait(1.6, 8);
    case 8:
        // Set before the beats start over at 2, so that beat 6 ends the story next time instead of
        // scheduling the close.
        m_secondPass = true;
        set(DemoScene::overview(), 0);
        return wait(1.5, 2);
    default: return;
    }
}

// The avatar callback keeps a reference to the profile, so the profile must outlive this widget.
MenuBarDemo::MenuBarDemo(OnboardingProfileForm& profile, QString appName, std::function<bool()> reduceMotion,
                         platform::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_dark(ui::theme::isDark())
    , m_desktop(
          [&profile](int side) {
              // Clipped to a circle, at twice the drawn size for a sharp picture.
              return profile.photo().isNull()
                         ? avatars::letterAvatarPixmap(profile.initials(), profile.initials(), side)
                         : avatars::pictureAvatarPixmap(profile.photo(), side);
          },
          appName, installedDockApps(), dockTrash())
    , m_reduceMotion(std::move(reduceMotion))
    , m_timeline(
          clock,
          [this](const DemoScene& scene, double seconds) {
              // A new change starts from wherever the picture is now.
              m_change.stop();
              m_from = m_progress >= 1.0 ? m_to : m_from;
              m_to = scene;
              // A change without duration makes both ends the same scene and counts as finished,
              // so no animation starts.
              if (seconds <= 0) {
                  m_from = scene;
                  m_progress = 1.0;
                  update();
                  return;
              }
              m_progress = 0.0;
              m_change.setDuration(int(seconds * 1000));
              m_change.start();
          },
          [this] {
              // Starting an animation that is already running does nothing, so it is stopped first
              // to make each click ring from the beginning.
              m_rippleAnimation.stop();
              m_rippleAnimation.start();
          })
{
    setObjectName(QStringLiteral("onboardingMenuBarDemo"));
    setFixedSize(kWidth, kHeight);
    setAccessibleName(
        appName
        + QStringLiteral(" lives in the menu bar, at the top right of your screen. Click the flame to open it."));
    m_change.setStartValue(0.0);
    m_change.setEndValue(1.0);
    m_change.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_change, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // The value arrives already eased, so painting can blend in a straight line.
        m_progress = v.toDouble();
        update();
    });
    m_rippleAnimation.setStartValue(0.0);
    m_rippleAnimation.setEndValue(1.0);
    m_rippleAnimation.setDuration(600);
    connect(&m_rippleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_ripple = v.toDouble();
        update();
    });
    // The panel shows the profile's photo or initials, so a change there needs a repaint.
    connect(&profile, &OnboardingProfileForm::changed, this, qOverload<>(&QWidget::update));
    // Switched on, the running story stops on the open picture; switched off, it plays again.
    if (m_reduceMotion) {
        m_motionWatch = std::make_unique<platform::ReduceMotion::Watch>([this] {
            // While hidden nothing is played; showEvent asks for the setting again.
            if (isVisible())
                m_timeline.play(m_timeline.scene(), m_reduceMotion());
        });
    }
}

// Covers the two animations only: during a pause between beats this is false although the story
// goes on.
bool MenuBarDemo::isAnimating() const
{
    return m_change.state() == QAbstractAnimation::Running || m_rippleAnimation.state() == QAbstractAnimation::Running;
}

void MenuBarDemo::settle()
{
    // The picture jumps to the end of the change it was making; the ripple is gone.
    m_change.stop();
    m_rippleAnimation.stop();
    // With both ends equal and progress at 1, the next change starts from a finished picture; a
    // ripple of 1 fails the painter's test and is not drawn.
    m_from = m_to;
    m_progress = 1.0;
    m_ripple = 1.0;
}

void MenuBarDemo::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Without a reduceMotion function the story plays with motion.
    m_timeline.play(m_timeline.scene(), m_reduceMotion && m_reduceMotion());
}

void MenuBarDemo::hideEvent(QHideEvent* event)
{
    // A hidden page runs nothing: neither the story nor the change it was animating.
    m_timeline.cancel();
    settle();
    QWidget::hideEvent(event);
}

void MenuBarDemo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath frame;
    // The half-point inset keeps the one-point outline inside the widget and centred on its
    // pixels.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(frame, DemoDesktop::wallpaperBottom());
    p.setClipPath(frame);

    const double t = m_progress;
    const double scale = m_from.camera.scale + (m_to.camera.scale - m_from.camera.scale) * t;
    const QPointF offset = mix(m_from.camera.offset, m_to.camera.offset, t);
    DemoDesktopLook look;
    look.dark = m_dark;
    // The flame cannot be half pressed, so it switches midway through the change.
    look.flamePressed = t >= 0.5 ? m_to.flamePressed : m_from.flamePressed;
    // An unchanged panel stays at 0 or 1; otherwise it follows the progress, so a closing panel at
    // t = 0.25 is still 0.75 open.
    look.panelOpen = m_to.panelOpen == m_from.panelOpen ? (m_to.panelOpen ? 1.0 : 0.0) : (m_to.panelOpen ? t : 1.0 - t);
    p.save();
    p.translate(offset);
    p.scale(scale, scale);
    m_desktop.paint(p, look);
    p.restore();

    if (m_ripple < 1.0) {
        // The ring grows from radius 6.6 to 35.2 while its alpha falls from 242 to 0. The ring and
        // the pointer are drawn after the camera's transform is restored, so the zoom does not
        // enlarge them.
        const double r = 22 * (0.3 + 1.3 * m_ripple);
        p.setPen(QPen(QColor(255, 255, 255, int(242 * (1.0 - m_ripple))), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(DemoScene::clickPoint(), r, r);
    }
    // While a change runs, the pointer shows if either end has it, so in beat 6 it disappears only
    // when the camera has arrived.
    const bool visible = t >= 1.0 ? m_to.pointerVisible : (m_from.pointerVisible || m_to.pointerVisible);
    if (visible) {
        const QPointF at = mix(m_from.pointer, m_to.pointer, t);
        const double press = (t >= 0.5 ? m_to.pointerDown : m_from.pointerDown) ? 0.82 : 1.0;
        // The press shrinks the arrow towards the point one right of and below its tip.
        p.save();
        p.translate(at);
        p.scale(press, press);
        // The frame has the grid's own size, so nothing is scaled here and the tip lands at (-1,
        // -1); a press moves it only to (-0.82, -0.82).
        const QPainterPath arrow = pointerShape(QRectF(-3, -3, 22, 30));
        for (int i = 1; i <= 3; ++i) // a soft shadow, (0, 2) below
            p.fillPath(arrow.translated(0, 2), QColor(0, 0, 0, 30 - i * 6));
        p.fillPath(arrow, Qt::black);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        p.drawPath(arrow);
        p.restore();
    }
    // The clip follows the same path and would cut off the outer half of the outline.
    p.setClipping(false);
    p.setPen(QPen(QColor(0, 0, 0, 20), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);
}

} // namespace vornix::onboarding
