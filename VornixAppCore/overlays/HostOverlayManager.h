#pragma once
// The panels the sharing side shows on its own screen during a call: the viewers' ink over the
// shared display, the remote participant's pointer, the sharing-started glow (drawn by whoever
// provides it) and the one-time warning that remote input waits; and the toast manager through
// which the session shows the host's toasts. The application's assembly makes one before the
// session controller and keeps it as long. Every window is a click-through overlay left out of the
// shared picture by its window id.
//
// Main thread only.
#include "Platform/Clock.h"
#include "VornixAppCore/overlays/HostOverlayWindows.h"
#include "VornixCore/session/HostOverlays.h"
#include "VornixCore/session/RoomDesk.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace vornix::ui {
class ToastManager;
}

namespace vornix::overlays {

class HostOverlayManager final : public session::HostOverlays, public session::HostNotices {
public:
    struct Options {
        QString appName = QStringLiteral("Vornix");
        // Whether translucent windows are blended; none: asks the X session.
        std::function<bool()> compositing;
        // The sharing-started glow over a display, timed by the clock; none: nothing is shown.
        std::function<QWidget*(const capture::CapturedDisplayInfo&, platform::Clock&)> makeSharingOverlay;
        // Leaves an unmapped window out of the shared picture and calls `reveal` once it may be
        // mapped; and forgets a closed one. Both are needed.
        std::function<void(uint32_t windowId, std::function<void()> reveal)> protect;
        std::function<void(uint32_t windowId)> unprotect;
    };

    // The sharing-started glow over `display`: an unshown top-level window that plays once shown
    // and is closed when it has played.
    static QWidget* makeSharingGlow(const capture::CapturedDisplayInfo& display, platform::Clock& clock);

    HostOverlayManager(Options options, platform::Clock& clock);
    ~HostOverlayManager() override;

    void showInkOverlay(const capture::CapturedDisplayInfo& display, collaboration::InkManager& ink) override;
    void hideInkOverlay() override;
    void redrawInk() override;
    void showSharingOverlay(const capture::CapturedDisplayInfo& display) override;
    void hideSharingOverlay() override;
    void showRemoteCursor(const capture::CapturedDisplayInfo& display,
                          std::shared_ptr<collaboration::RemotePointerMarker> marker) override;
    void hideRemoteCursor() override;
    void displayChanged(const capture::CapturedDisplayInfo& display) override;
    void showAccessibilityWarningIfNeeded() override;
    std::set<uint32_t> windowIds() const override;
    // A short notice on this side (a file transfer's progress on the host): a toast over the screen.
    void showNotice(const QString& text) override;

private:
    // Protects a new overlay window, revealing it through `reveal` while it still exists.
    void protect(QWidget& window, std::function<void()> reveal);
    void close(QWidget* window);

    Options m_options;
    platform::Clock& m_clock;
    QPointer<HostInkWindow> m_inkPanel;
    QPointer<QWidget> m_sharingOverlay;
    QPointer<RemoteCursorWindow> m_cursor;
    QPointer<QWidget> m_warning;
    std::shared_ptr<collaboration::RemotePointerMarker> m_marker;
    bool m_didShowAccessibilityWarning = false;
    std::unique_ptr<ui::ToastManager> m_toasts;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // queued work checks the manager still stands
};

} // namespace vornix::overlays
