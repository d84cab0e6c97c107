#include "VornixAppCore/onboarding/MenuBarDemo.h"

#include "VornixAppCore/avatars/LetterAvatar.h"
#include "VornixAppCore/onboarding/OnboardingProfileForm.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/signin/LogoMarks.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vornix::onboarding {

namespace {
constexpr QPointF kPointerStart{152, 200};
constexpr QSizeF kWorld{960, 640};

QPointF mix(QPointF a, QPointF b, double t)
{
    return a + (b - a) * t;
}
} // namespace

DemoScene DemoScene::open()
{
    DemoScene s;
    s.camera = openCamera();
    s.flamePressed = true;
    s.panelOpen = true;
    return s;
}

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

void MenuBarDemoTimeline::wait(double seconds, int next)
{
    m_timer = m_clock.singleShot(platform::fromSeconds(seconds), [this, next] { beat(next); });
}

void MenuBarDemoTimeline::cancel()
{
    m_timer.cancel();
}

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

void MenuBarDemoTimeline::beat(int step)
{
    DemoScene s = m_scene;
    switch (step) {
    case 2: // zoom onto the menu bar
        s.camera = DemoScene::zoomed();
        set(s, 1.1);
        return wait(1.2, 3);
    case 3: // the pointer comes in and glides to the flame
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
        m_secondPass = true;
        set(DemoScene::overview(), 0);
        return wait(1.5, 2);
    default: return;
    }
}

MenuBarDemo::MenuBarDemo(OnboardingProfileForm& profile, QString appName, std::function<bool()> reduceMotion,
                         platform::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_profile(profile)
    , m_appName(std::move(appName))
    , m_reduceMotion(std::move(reduceMotion))
    , m_timeline(
          clock,
          [this](const DemoScene& scene, double seconds) {
              // A new change starts from wherever the picture is now.
              m_change.stop();
              m_from = m_progress >= 1.0 ? m_to : m_from;
              m_to = scene;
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
              m_rippleAnimation.stop();
              m_rippleAnimation.start();
          })
{
    setObjectName(QStringLiteral("onboardingMenuBarDemo"));
    setFixedSize(kWidth, kHeight);
    setAccessibleName(
        m_appName
        + QStringLiteral(" lives in the menu bar, at the top right of your screen. Click the flame to open it."));
    m_change.setStartValue(0.0);
    m_change.setEndValue(1.0);
    m_change.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_change, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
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
    connect(&profile, &OnboardingProfileForm::changed, this, qOverload<>(&QWidget::update));
    // Switched on, the running story stops on the open picture; switched off, it plays again.
    if (m_reduceMotion) {
        m_motionWatch = std::make_unique<platform::ReduceMotion::Watch>([this] {
            if (isVisible())
                m_timeline.play(m_timeline.scene(), m_reduceMotion());
        });
    }
}

void MenuBarDemo::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timeline.play(m_timeline.scene(), m_reduceMotion && m_reduceMotion());
}

void MenuBarDemo::hideEvent(QHideEvent* event)
{
    m_timeline.cancel();
    QWidget::hideEvent(event);
}

void MenuBarDemo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(frame, QColor(28, 76, 146));
    p.setClipPath(frame);

    const double t = m_progress;
    const double scale = m_from.camera.scale + (m_to.camera.scale - m_from.camera.scale) * t;
    const QPointF offset = mix(m_from.camera.offset, m_to.camera.offset, t);
    p.save();
    p.translate(offset);
    p.scale(scale, scale);
    paintWorld(p);
    p.restore();

    if (m_ripple < 1.0) {
        const double r = 22 * (0.3 + 1.3 * m_ripple);
        p.setPen(QPen(QColor(255, 255, 255, int(242 * (1.0 - m_ripple))), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(DemoScene::clickPoint(), r, r);
    }
    const bool visible = t >= 1.0 ? m_to.pointerVisible : (m_from.pointerVisible || m_to.pointerVisible);
    if (visible) {
        const QPointF at = mix(m_from.pointer, m_to.pointer, t);
        const double press = (t >= 0.5 ? m_to.pointerDown : m_from.pointerDown) ? 0.82 : 1.0;
        QPainterPath arrow;
        const QPointF grid[] = {{2, 2}, {2, 24}, {8, 18}, {12, 27}, {16, 25}, {12, 16.5}, {20.5, 16.5}};
        arrow.moveTo(grid[0]);
        for (const QPointF& point : grid)
            arrow.lineTo(point);
        arrow.closeSubpath();
        p.save();
        p.translate(at);
        p.scale(press, press);
        p.translate(-3, -3);
        p.fillPath(arrow, Qt::black);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        p.drawPath(arrow);
        p.restore();
    }
    p.setClipping(false);
    p.setPen(QPen(QColor(0, 0, 0, 20), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);
}

void MenuBarDemo::paintWorld(QPainter& p)
{
    QLinearGradient wallpaper(0, 0, 0, kWorld.height());
    wallpaper.setColorAt(0, QColor(124, 159, 196));
    wallpaper.setColorAt(0.26, QColor(164, 189, 214));
    wallpaper.setColorAt(0.46, QColor(109, 152, 203));
    wallpaper.setColorAt(0.68, QColor(55, 113, 184));
    wallpaper.setColorAt(1, QColor(28, 76, 146));
    p.fillRect(QRectF(QPointF(), kWorld), wallpaper);
    // A browser window and the dock, as plain shapes.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRoundedRect(QRectF(90, 80, 520, 360), 10, 10);
    p.setBrush(QColor(233, 233, 236));
    p.drawRoundedRect(QRectF(90, 80, 520, 30), 10, 10);
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawRoundedRect(QRectF(300, 570, 360, 56), 16, 16);
    // The menu bar with the flame and the clock.
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawRect(QRectF(0, 0, kWorld.width(), 26));
    const bool pressed = m_progress >= 0.5 ? m_to.flamePressed : m_from.flamePressed;
    const QPointF flame = DemoScene::flamePoint();
    if (pressed) {
        p.setBrush(QColor(255, 255, 255, 115));
        p.drawRoundedRect(QRectF(flame.x() - 12, flame.y() - 11, 24, 22), 5, 5);
    }
    const auto colors = shell::flameColors(shell::currentBuildVariant());
    signin::paintFlame(p, QRectF(flame.x() - 9, flame.y() - 9, 18, 18),
                       std::vector<QColor>(colors.begin(), colors.end()));
    QFont clock = font();
    clock.setPixelSize(13);
    p.setFont(clock);
    p.setPen(QColor(29, 29, 31));
    p.drawText(QRectF(800, 0, 150, 26), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("9:41"));
    // The panel under the flame, fading in as it opens.
    const double open = m_to.panelOpen == m_from.panelOpen ? (m_to.panelOpen ? 1.0 : 0.0)
                                                           : (m_to.panelOpen ? m_progress : 1.0 - m_progress);
    if (open > 0.0) {
        p.save();
        p.setOpacity(open);
        paintPanel(p, QRectF(flame.x() - 150, 32 - 8 * (1.0 - open), 300, 240));
        p.restore();
    }
}

void MenuBarDemo::paintPanel(QPainter& p, const QRectF& panel)
{
    QPainterPath path;
    path.addRoundedRect(panel, 10, 10);
    p.fillPath(path, Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 41), 0.5));
    p.drawPath(path);
    const QRectF avatar(panel.left() + 16, panel.top() + 12, 30, 30);
    if (!m_profile.photo().isNull())
        p.drawPixmap(avatar.topLeft(), avatars::pictureAvatarPixmap(m_profile.photo(), 30));
    else
        p.drawPixmap(avatar.topLeft(), avatars::letterAvatarPixmap(m_profile.initials(), m_profile.initials(), 30));
    QFont title = font();
    title.setPixelSize(15);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(29, 29, 31));
    p.drawText(QRectF(panel.left(), panel.top() + 12, panel.width(), 30), Qt::AlignCenter, m_appName);
    const QColor rows[] = {QColor(0, 122, 255), QColor(48, 176, 199), QColor(255, 149, 0), QColor(175, 82, 222)};
    const qreal widths[] = {70, 52, 84, 60};
    for (int i = 0; i < 4; ++i) {
        const qreal y = panel.top() + 62 + i * 42 + (i >= 2 ? 12 : 0);
        p.setOpacity(p.opacity() * (i >= 2 ? 0.65 : 1.0));
        p.setPen(Qt::NoPen);
        p.setBrush(rows[i]);
        p.drawEllipse(QRectF(panel.left() + 18, y, 30, 30));
        p.setBrush(QColor(0, 0, 0, 20));
        p.drawRoundedRect(QRectF(panel.left() + 58, y + 10, widths[i], 10), 4, 4);
        if (i < 2) {
            p.setBrush(QColor(52, 199, 89));
            p.drawRoundedRect(QRectF(panel.right() - 66, y + 4, 48, 22), 11, 11);
        }
        p.setOpacity(p.opacity() / (i >= 2 ? 0.65 : 1.0));
    }
}

} // namespace vornix::onboarding
