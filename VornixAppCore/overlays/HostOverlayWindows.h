#pragma once
// The host's windows over its own shared display. Each is an override-redirect, click-through
// window (its input shape is empty: clicks reach the applications below), made with its native
// window before it is first shown, so its id can be left out of the shared picture first.
//
// Without a compositing manager a translucent window shows black where it is clear, so an overlay
// is then shaped to what it draws and unmapped while it draws nothing; with one it is only
// unmapped while empty. Main thread only; every tick runs on the clock seam.
#include "Platform/Clock.h"
#include "VornixAppCore/overlays/InkOverlayView.h"

#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>

namespace vornix::collaboration {
class InkManager;
class RemotePointerMarker;
} // namespace vornix::collaboration

namespace vornix::overlays {

// Sets the flags of a click-through overlay on a top-level widget and makes its native window.
void makeClickThroughOverlay(QWidget& window);

// The viewers' ink over the shared display (the host's own strokes are not drawn). Shown once
// revealed and kept mapped for the share: while there is no ink it waits parked off the display
// (out of sight and out of the capture's way), so a peer's first stroke only moves it back. Showing
// a window waits for the X server, which the share's capture holds while it reads a picture: on a
// peer's first stroke that wait landed on the main thread in the middle of the peer's burst.
class HostInkWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr double refreshSeconds = 0.033;

    HostInkWindow(const QRect& displayFrame, collaboration::InkManager& ink, bool shapeToInk,
                  platform::Clock& clock = platform::Clock::system());
    ~HostInkWindow() override;

    // The shared display's frame changed: the window follows and the ink maps onto the new size.
    void setDisplayFrame(const QRect& frame);
    // Reads the ink now: brings the window over the display (once revealed) or parks it, reshapes
    // it, and repaints it when the ink changed. Its tick calls it every refreshSeconds: however
    // often the ink changes, the window plans and paints once a tick.
    void refresh();
    // The capture leaves the window out from now on: it is mapped, parked until there is ink.
    void reveal();
    bool isRevealed() const { return m_revealed; }
    // Whether the window waits off the display (no ink to show).
    bool isParked() const { return m_parked; }
    // The region the window is shaped to (empty when unshaped or parked).
    QRegion shape() const { return m_shape; }

private:
    void park();
    void unpark();

    InkOverlayView* m_view;
    QRect m_display;
    bool m_shapeToInk;
    bool m_revealed = false;
    bool m_parked = true;
    QRegion m_shape;
    std::optional<std::uint64_t> m_paintedRevision; // the ink's revision when last painted
    // What a paint must show again: the layer's changes since the last paint, and the live and
    // fading ink the last paint drew (a full-screen repaint costs the main thread and the X
    // server a screen of pixels each tick).
    QRegion m_layerChanges;
    QRect m_lastTransient;
    bool m_paintAll = true;
    platform::Timer m_refresh;
};

// A remote participant's pointer: the arrow (or the pen while drawing) and a name tag, in a small
// window moved to the marker's placement about sixty times a second while it is shown.
class RemoteCursorWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr double tickSeconds = 0.016;
    static constexpr int tagFontPixels = 11;
    // How far right of the tip the window starts where it must leave the tip clear.
    static constexpr double tipClearance = 3;

    // `shapeToPointer`: no compositing manager blends the window, so it is shaped to what it draws.
    RemoteCursorWindow(const QRect& displayFrame, std::shared_ptr<collaboration::RemotePointerMarker> marker,
                       bool shapeToPointer, platform::Clock& clock = platform::Clock::system());
    ~RemoteCursorWindow() override;

    void setDisplayFrame(const QRect& frame) { m_display = frame; }
    // Shows the pointer and starts following the marker; stop() hides it and tells the marker.
    void start();
    void stop();
    // Moves the window to the marker's current placement (hidden while the marker has none, and
    // until revealed).
    void follow();
    void reveal() { m_revealed = true; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF tagSize() const;
    void paintPointer(QPainter& painter) const;

    QRect m_display;
    bool m_shapeToPointer;
    // A Wayland desktop's compositor gives an XWayland window every click on it, whatever its input
    // shape says: there the window starts a little right of the arrow's tip (its point cut), so a
    // controlling peer's click posted at the tip reaches the window below.
    bool m_clearOfTip;
    std::shared_ptr<collaboration::RemotePointerMarker> m_marker;
    platform::Clock& m_clock;
    platform::Timer m_tick;
    QPointF m_tipInWindow;
    QPointF m_tagCentreInWindow;
    QString m_label;
    bool m_drawing = false;
    bool m_revealed = false;
};

// The one-time red warning that remote input is held back: 420 x 50, centred 120 below the top
// of the primary screen, closed after 8 s.
class AccessibilityWarningPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr double lifetime = 8.0;
    // `waylandSession`: the session cannot take injected input at all.
    static QString text(const QString& appName, bool waylandSession = false);

    explicit AccessibilityWarningPanel(const QString& appName);
};

} // namespace vornix::overlays
