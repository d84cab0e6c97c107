#include "VornixAppCore/overlays/HostOverlayManager.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/OverlayWindows.h"
#include "VornixAppCore/overlays/SharingStartedOverlay.h"
#include "VornixAppCore/ui/ToastManager.h"
#include "VornixCore/collaboration/RemotePointerMarker.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/SessionController.h"

namespace vornix::overlays {

QWidget* HostOverlayManager::makeSharingGlow(const capture::CapturedDisplayInfo& display, platform::Clock& clock)
{
    // A window of its own over the shared display; it plays once it shows and is closed when its
    // entrance has played (or the share stops first).
    auto* glow = new overlays::SharingStartedOverlayView(clock);
    glow->setObjectName(QStringLiteral("sharingStartedOverlay"));
    glow->setGeometry(display.rootFrame);
    return glow;
}

HostOverlayManager::HostOverlayManager(Options options, platform::Clock& clock)
    : m_options(std::move(options))
    , m_clock(clock)
    , m_toasts(std::make_unique<ui::ToastManager>(nullptr, clock))
{
    if (!m_options.compositing) {
        m_options.compositing = [] { return platform::compositingManagerRunning(); };
        // Asked now, before any share: once known it is followed without a round trip, so showing
        // an overlay never waits for a server the share's capture holds.
        platform::compositingManagerRunning();
    }
}

void HostOverlayManager::protect(QWidget& window, std::function<void()> reveal)
{
    m_options.protect(static_cast<uint32_t>(window.internalWinId()), std::move(reveal));
}

void HostOverlayManager::close(QWidget* window)
{
    if (!window) {
        return;
    }
    const auto id = static_cast<uint32_t>(window->internalWinId());
    delete window;
    if (id != 0) {
        m_options.unprotect(id);
    }
}

HostOverlayManager::~HostOverlayManager()
{
    hideRemoteCursor();
    hideInkOverlay();
    hideSharingOverlay();
    close(m_warning.data());
    m_toasts->tearDown();
}

void HostOverlayManager::showNotice(const QString& text)
{
    m_toasts->show(text);
}

std::set<uint32_t> HostOverlayManager::windowIds() const
{
    std::set<uint32_t> ids;
    const std::initializer_list<const QWidget*> windows{m_inkPanel.data(), m_sharingOverlay.data(), m_cursor.data(),
                                                        m_warning.data()};
    for (const QWidget* w : windows) {
        if (w && w->internalWinId() != 0) {
            ids.insert(static_cast<uint32_t>(w->internalWinId()));
        }
    }
    return ids;
}

void HostOverlayManager::showInkOverlay(const capture::CapturedDisplayInfo& display, collaboration::InkManager& ink)
{
    close(m_inkPanel.data());
    // Shaped to the ink when translucent windows are not blended, or the clear parts would show black.
    m_inkPanel = new HostInkWindow(display.rootFrame, ink, !m_options.compositing(), m_clock);
    QPointer<HostInkWindow> panel = m_inkPanel;
    protect(*panel, [panel] {
        if (panel) {
            panel->reveal();
        }
    });
}

void HostOverlayManager::hideInkOverlay()
{
    if (!m_inkPanel) {
        return;
    }
    close(m_inkPanel.data());
}

void HostOverlayManager::redrawInk()
{
    // Nothing now: the ink window reads the ink on its own tick, so a peer's burst of changes
    // costs one plan and one paint a tick, not one a change.
}

void HostOverlayManager::showSharingOverlay(const capture::CapturedDisplayInfo& display)
{
    if (m_sharingOverlay || !m_options.makeSharingOverlay || !m_options.compositing()) {
        return; // the glow needs blending: without it the share starts without the glow
    }
    m_sharingOverlay = m_options.makeSharingOverlay(display, m_clock);
    if (!m_sharingOverlay) {
        return;
    }
    makeClickThroughOverlay(*m_sharingOverlay);
    QPointer<QWidget> overlay = m_sharingOverlay;
    std::weak_ptr<int> alive = m_alive;
    if (auto* glow = qobject_cast<SharingStartedOverlayView*>(overlay.data())) {
        // The full-screen window goes as soon as its entrance has played: on a later turn, since
        // the report comes from inside the view.
        glow->onAnimationComplete = [this, alive, overlay] {
            platform::MainQueue::async([this, alive, overlay] {
                if (alive.lock() && overlay && overlay == m_sharingOverlay) {
                    VUru::log(QStringLiteral("[E2E] sharingGlowHidden"));
                    hideSharingOverlay();
                }
            });
        };
    }
    protect(*overlay, [overlay] {
        if (!overlay) {
            return;
        }
        overlay->show();
        // Played from the moment it can be seen, not from when it was made.
        if (auto* glow = qobject_cast<SharingStartedOverlayView*>(overlay.data())) {
            glow->playEntrance();
            VUru::log(QStringLiteral("[E2E] sharingGlowShown"));
        }
    });
}

void HostOverlayManager::hideSharingOverlay()
{
    if (!m_sharingOverlay) {
        return;
    }
    if (auto* glow = qobject_cast<SharingStartedOverlayView*>(m_sharingOverlay.data())) {
        glow->tearDown();
    }
    close(m_sharingOverlay.data());
}

void HostOverlayManager::showRemoteCursor(const capture::CapturedDisplayInfo& display,
                                          std::shared_ptr<collaboration::RemotePointerMarker> marker)
{
    hideRemoteCursor();
    if (!marker) {
        return;
    }
    m_marker = marker;
    m_cursor = new RemoteCursorWindow(display.rootFrame, marker, !m_options.compositing(), m_clock);
    QPointer<RemoteCursorWindow> cursor = m_cursor;
    protect(*cursor, [cursor] {
        if (cursor) {
            cursor->reveal();
        }
    });
    // An admitted sample while the pointer is not shown starts it, on the main thread.
    std::weak_ptr<int> alive = m_alive;
    QPointer<RemoteCursorWindow> window = m_cursor;
    marker->onShowRequested = [alive, window] {
        platform::MainQueue::async([alive, window] {
            if (!alive.expired() && window) {
                window->start();
            }
        });
    };
    m_cursor->start();
}

void HostOverlayManager::hideRemoteCursor()
{
    if (m_marker) {
        m_marker->onShowRequested = nullptr;
        m_marker.reset();
    }
    if (!m_cursor) {
        return;
    }
    m_cursor->stop();
    close(m_cursor.data());
}

void HostOverlayManager::displayChanged(const capture::CapturedDisplayInfo& display)
{
    if (m_inkPanel) {
        m_inkPanel->setDisplayFrame(display.rootFrame);
    }
    if (m_cursor) {
        m_cursor->setDisplayFrame(display.rootFrame);
    }
}

void HostOverlayManager::showAccessibilityWarningIfNeeded()
{
    if (m_didShowAccessibilityWarning) {
        return;
    }
    m_didShowAccessibilityWarning = true;
    std::weak_ptr<int> alive = m_alive;
    platform::MainQueue::async([this, alive] {
        if (alive.expired()) {
            return;
        }
        auto* panel = new AccessibilityWarningPanel(m_options.appName);
        m_warning = panel;
        QPointer<QWidget> guard(panel);
        protect(*panel, [guard] {
            if (guard) {
                guard->show();
            }
        });
        platform::Log::text(QStringLiteral("[Session] remote input waits: the warning is shown"));
        m_clock.post(
            platform::fromSeconds(AccessibilityWarningPanel::lifetime),
            [this, alive, guard] {
                if (!alive.expired() && guard) {
                    close(guard.data());
                }
            },
            panel);
    });
}

} // namespace vornix::overlays
