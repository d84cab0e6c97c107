#include "VornixAppCore/viewer/ViewerFit.h"

#include "Platform/Log.h"
#include "Platform/OverlayWindows.h"
#include "VornixAppCore/viewer/CallControlsView.h"
#include "VornixAppCore/viewer/ViewerGeometry.h"
#include "VornixAppCore/viewer/ViewerStage.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace vornix::viewer {

using platform::Log;

namespace {

std::optional<ScreenGeometry> geometryOf(const QScreen* screen)
{
    if (!screen)
        return std::nullopt;
    return ScreenGeometry{QRectF(screen->geometry()), QRectF(screen->availableGeometry()), screen->devicePixelRatio()};
}

} // namespace

ViewerFit::ViewerFit(const ViewerWidgets& widgets, const ViewerSettings& settings, platform::UserDefaults& defaults)
    : m_widgets(widgets)
    , m_settings(settings)
    , m_frames(defaults)
{
}

QRect ViewerFit::initialGeometry()
{
    return initialContentRect(geometryOf(QGuiApplication::primaryScreen()), viewerFraction).toRect();
}

void ViewerFit::videoSizeKnown()
{
    m_sizeKnown = true;
    revealWhenReady();
}

void ViewerFit::firstFrameIn()
{
    m_firstFrameIn = true;
    revealWhenReady();
}

void ViewerFit::revealWhenReady()
{
    // The first fit shows the window, once the video's size is known and its first picture is in:
    // by then the connection panel has let go of the pointer, so the window takes ink and input
    // from the moment it shows.
    if (m_didAutoFit || !m_sizeKnown || !m_firstFrameIn)
        return;
    m_didAutoFit = true; // later size changes keep the window's size; fit refits
    fitToSource();
}

void ViewerFit::fitToSource()
{
    ViewerWindow* win = m_widgets.window;
    if (!win || !m_widgets.stage)
        return;
    auto* video = m_widgets.stage->video();
    const QSizeF pixels = video->videoSize();
    if (!(pixels.width() > 0) || !(pixels.height() > 0))
        return;
    const QScreen* screen = win->isVisible() ? win->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    const auto geometry = geometryOf(screen);
    if (!geometry)
        return;
    // The toolbar sits in the window above the picture; the window manager's frame around it.
    const int toolbar = m_widgets.controls->sizeHint().height();
    QMargins decorations(0, toolbar, 0, 0);
    if (win->isVisible()) {
        const QRect frame = win->frameGeometry();
        const QRect inner = win->geometry();
        decorations += QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                                frame.bottom() - inner.bottom());
    }
    const auto fit = viewer::fitToSource(pixels, *geometry, decorations);
    if (!fit)
        return;
    QRect window = fit->contentRect.adjusted(0, -toolbar, 0, 0).toRect();
    // The first reveal opens where the last viewer was left, while that is still on a screen.
    std::optional<QRect> remembered;
    if (!m_revealed) {
        QList<QRect> areas;
        for (const QScreen* s : QGuiApplication::screens())
            areas.append(s->availableGeometry());
        remembered = m_frames.restore(areas, QSize(320, 240));
        if (remembered)
            window = *remembered;
    }
    // The user may not make it smaller than 640 × 480, nor than the fit when that is smaller.
    win->setMinimumSize(std::min(minimumWidth, window.width()), std::min(minimumHeight, window.height()));
    win->setGeometry(window);
    if (!m_revealed) {
        m_revealed = true;
        win->setAttribute(Qt::WA_ShowWithoutActivating, m_settings.automated);
        platform::markNeverCaptured(win->winId()); // a viewer inside a shared picture repeats itself
        win->show();
        win->raise();
        if (!m_settings.automated)
            win->activateWindow();
        m_widgets.stage->input()->setFocus();
        if (!remembered) {
            if (win->frameGeometry() != win->geometry()) {
                fitToSource(); // the frame is known once shown: keep all of it on the screen
                return;
            }
            // A reparenting window manager frames the window a moment after it maps.
            m_awaitingFrame = true;
            watchForFrame(40);
        }
    }
    syncVideoRect();
    Log::print(fitLogLine(pixels, fit->content, video->isNearIntegerScale()));
    logDisplayInfo();
}

void ViewerFit::frameMayHaveChanged()
{
    const ViewerWindow* win = m_widgets.window;
    if (!m_awaitingFrame || !win || !win->isVisible() || win->frameGeometry() == win->geometry())
        return;
    m_awaitingFrame = false;
    Log::print(QStringLiteral("[Viewer] Framed by the window manager: refitting"));
    fitToSource();
}

void ViewerFit::watchForFrame(int triesLeft)
{
    ViewerWindow* win = m_widgets.window;
    if (!win || !m_awaitingFrame)
        return;
    if (triesLeft <= 0) {
        m_awaitingFrame = false; // no window manager frames it
        return;
    }
    QTimer::singleShot(50, win, [this, alive = std::weak_ptr<int>(m_alive), triesLeft] {
        if (alive.expired())
            return;
        frameMayHaveChanged();
        watchForFrame(triesLeft - 1);
    });
}

void ViewerFit::rememberFrame()
{
    // Only a shown window's place counts: the hidden one waiting for its first frame is not the
    // user's choice.
    const ViewerWindow* win = m_widgets.window;
    if (win && m_revealed && win->isVisible() && !win->isFullScreen() && !win->isMaximized())
        m_frames.remember(win->geometry());
}

void ViewerFit::syncVideoRect()
{
    if (m_widgets.stage)
        m_widgets.stage->syncVideoRect();
}

void ViewerFit::logDisplayInfo()
{
    const ViewerWindow* win = m_widgets.window;
    if (!win || !m_widgets.stage || !m_settings.eventSink)
        return;
    const QScreen* screen = win->isVisible() ? win->screen() : QGuiApplication::primaryScreen();
    const double scale = screen ? screen->devicePixelRatio() : 1.0;
    auto* video = m_widgets.stage->video();
    m_settings.eventSink->log(
        displayInfo(scale, video->filterMode, m_widgets.stage->width(), video->videoSize().width()));
}

} // namespace vornix::viewer
