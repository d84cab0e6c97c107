/*
 * Builds one preview window, joins its video view's renderer to a track and shows it, after the
 * exclusion's callback when there is an exclusion. Closing by the user, close() and destruction
 * all end in release(), which lifts the protection, drops track and renderer and closes the
 * window. The window's and the exclusion's callbacks hold a weak handle on m_alive and do nothing
 * once the destructor has reset it.
 */
#include "VornixAppCore/viewer/PreviewWindow.h"
#include "Platform/OverlayWindows.h"

#include "VornixAppCore/media/MetalVideoView.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/viewer/ViewerGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

namespace vornix::viewer {

namespace {
std::optional<ScreenGeometry> primaryGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return ScreenGeometry{QRectF(screen->geometry()), QRectF(screen->availableGeometry()), screen->devicePixelRatio()};
}
} // namespace

PreviewWindowController::PreviewWindowController(bool automated, privacy::CaptureExclusion* exclusion)
    : m_automated(automated)
    , m_exclusion(exclusion)
{
}

PreviewWindowController::~PreviewWindowController()
{
    // Reset first, so neither callback acts on the controller while release() closes the window.
    m_alive.reset();
    release();
}

void PreviewWindowController::show(const media::VideoTrackPtr& track, const std::shared_ptr<media::TracksRole>& client,
                                   session::PreviewCloseWatch& watch)
{
    // One window at a time: a second call leaves the first window, its track and its watch as they
    // are.
    if (m_window)
        return;
    m_watch = &watch;
    auto* window = new ViewerWindow;
    window->setObjectName(QStringLiteral("previewWindow"));
    // Closing must not delete the window, since release() still uses it after close() and deletes
    // it itself.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(title);
    window->setMinimumSize(minimumWidth, minimumHeight);
    window->setGeometry(initialContentRect(primaryGeometry(), previewFraction).toRect());
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    m_video = new media::MetalVideoView(window);
    m_video->filterMode = media::VideoFilterMode::natural;
    column->addWidget(m_video);
    m_window = window;

    const std::weak_ptr<int> alive = m_alive;
    window->onClose = [this, alive] {
        if (alive.expired())
            return;
        // Taken out before release(), so a closing is told at most once and the call below needs
        // no member.
        auto* tell = std::exchange(m_watch, nullptr);
        release();
        if (tell)
            tell->previewClosedByUser(); // may release this controller: nothing after it
    };

    m_track = track;
    // The track holds its renderers weakly: the window keeps this one while it shows.
    m_renderer = m_video->peerRenderer();
    if (client && track)
        client->addRenderer(m_renderer, track);

    if (!m_exclusion) {
        reveal();
        return;
    }
    // The native window exists from here on, unmapped: the capture leaves it out before it maps.
    m_windowID = static_cast<uint32_t>(window->winId());
    m_exclusion->protect(m_windowID, [this, alive] {
        if (!alive.expired())
            reveal();
    });
}

void PreviewWindowController::reveal()
{
    // The window may have been closed while the exclusion was still at work.
    if (!m_window)
        return;
    platform::markNeverCaptured(m_window->winId());
    m_window->show();
    m_window->raise();
    // An automated run raises the window but does not ask for the keyboard focus.
    if (!m_automated)
        m_window->activateWindow();
}

void PreviewWindowController::bringToFront()
{
    if (!m_window || !m_window->isVisible())
        return;
    m_window->raise();
    if (!m_automated)
        m_window->activateWindow();
}

void PreviewWindowController::close()
{
    m_watch = nullptr;
    release();
}

void PreviewWindowController::release()
{
    // The id is 0 without an exclusion and after an earlier release, so the destructor can follow
    // close() without lifting the protection twice.
    if (m_exclusion && m_windowID != 0)
        m_exclusion->unprotect(m_windowID);
    m_windowID = 0;
    m_track.reset();
    m_renderer.reset();
    if (m_window) {
        // Cleared before close(), which could otherwise come back into release() through the
        // callback.
        m_window->onClose = {};
        m_window->close();
        // Possibly inside the window's own close handling: it goes on a later turn.
        m_window->deleteLater();
    }
    m_window = nullptr;
    m_video = nullptr;
}

} // namespace vornix::viewer
