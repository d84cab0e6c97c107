#include "VornixAppCore/overlays/HostOverlayManager.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/OverlayWindows.h"
#include "VornixAppCore/ui/ToastManager.h"
#include "VornixCore/collaboration/RemotePointerMarker.h"

namespace vornix::overlays {

HostOverlayManager::HostOverlayManager(platform::Clock& clock) : HostOverlayManager(Options{}, clock) {}

HostOverlayManager::HostOverlayManager(Options options, platform::Clock& clock)
    : m_options(std::move(options))
    , m_clock(clock)
    , m_toasts(std::make_unique<ui::ToastManager>(nullptr, clock))
{
    if (!m_options.compositing) {
        m_options.compositing = [] { return platform::compositingManagerRunning(); };
    }
}

HostOverlayManager::~HostOverlayManager()
{
    hideRemoteCursor();
    hideInkOverlay();
    hideSharingOverlay();
    delete m_warning.data();
    m_toasts->tearDown();
}

void HostOverlayManager::windowsChanged()
{
    if (onWindowsChanged) {
        onWindowsChanged();
    }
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
    delete m_inkPanel.data();
    // Shaped to the ink when translucent windows are not blended, or the clear parts would show black.
    m_inkPanel = new HostInkWindow(display.rootFrame, ink, !m_options.compositing(), m_clock);
    windowsChanged();
}

void HostOverlayManager::hideInkOverlay()
{
    if (!m_inkPanel) {
        return;
    }
    delete m_inkPanel.data();
    windowsChanged();
}

void HostOverlayManager::showSharingOverlay(const capture::CapturedDisplayInfo& display)
{
    if (m_sharingOverlay || !m_options.makeSharingOverlay || !m_options.compositing()) {
        return; // the glow needs blending: without it the share starts without the glow
    }
    m_sharingOverlay = m_options.makeSharingOverlay(display);
    if (m_sharingOverlay) {
        makeClickThroughOverlay(*m_sharingOverlay);
        windowsChanged();
        m_sharingOverlay->show();
    }
}

void HostOverlayManager::hideSharingOverlay()
{
    if (!m_sharingOverlay) {
        return;
    }
    delete m_sharingOverlay.data();
    windowsChanged();
}

void HostOverlayManager::showRemoteCursor(const capture::CapturedDisplayInfo& display,
                                          std::shared_ptr<collaboration::RemotePointerMarker> marker)
{
    hideRemoteCursor();
    if (!marker) {
        return;
    }
    m_marker = marker;
    m_cursor = new RemoteCursorWindow(display.rootFrame, marker, m_clock);
    windowsChanged();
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
    delete m_cursor.data();
    windowsChanged();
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
        windowsChanged();
        panel->show();
        platform::Log::text(QStringLiteral("[Session] remote input waits: the warning is shown"));
        QPointer<QWidget> guard(panel);
        m_clock.post(
            platform::fromSeconds(AccessibilityWarningPanel::lifetime),
            [guard] {
                if (guard) {
                    guard->close();
                }
            },
            panel);
    });
}

} // namespace vornix::overlays
