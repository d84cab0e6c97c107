#pragma once
// The viewer's ink: strokes drawn over the video go to the peer's session, the draw button and Alt
// switch drawing on, the undo key may take back the newest stroke, and the toolbar picks the
// colour. Main thread only, except the ink manager's send callback, which hops here.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixAppCore/viewer/ViewerInputRules.h"
#include "VornixAppCore/viewer/ViewerSettings.h"
#include "VornixAppCore/viewer/ViewerWindow.h"
#include "VornixCore/collaboration/InkManager.h"

#include <QByteArray>
#include <QPointF>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

class QObject;

namespace vornix::viewer {

// What the ink reaches of the viewer window beyond itself; the window implements it.
class ViewerInkWindow {
public:
    virtual ~ViewerInkWindow() = default;
    // Whether the viewer's input goes to the host.
    virtual bool controlling() const = 0;
    // This side's pointer toward the host, with the drawing flag while ink is drawn.
    virtual void sendCursor(double x, double y, uint8_t flags) = 0;
    virtual void showToast(const QString& text, double seconds) = 0;
};

class ViewerInk {
public:
    // The feature bit the session marks when ink goes out.
    static constexpr int inkFeature = 1;

    // `context` is the object whose thread sends; `alive` expires when the viewer goes; `window`
    // outlives the ink.
    ViewerInk(platform::Clock& clock, roles::ViewerCalls& calls, const ViewerSettings& settings, const QString& peerId,
              const ViewerWidgets& widgets, QObject& context, std::weak_ptr<int> alive, ViewerInkWindow& window);

    collaboration::InkManager& manager() { return m_ink; }
    // Sends finished pieces of strokes to the peer's session and redraws on each change.
    void wire();
    // No callback of the ink manager reaches the viewer from now on.
    void detach();

    void toggleDrawingMode();
    void handleFlagsChanged(uint64_t wireFlags);
    // A drag over the video: phase 0 begins, 1 continues, 2 ends a stroke.
    void handleInkDrag(int phase, const QPointF& viewPoint);
    // The undo key: true when it took back the newest stroke, false when it goes to the host.
    bool undo();
    // Input that went to the host, which decides where the undo key goes.
    void noteHostInput(const collaboration::InputEvent& event);
    // Whether the host's picture shows the ink drawn on it, ours and every other viewer's (its
    // overlay is in what it shares). Then a stroke being drawn stays drawn here, and a finished
    // one for pictureCatchUp more, while the picture is still on its way; after that the picture's
    // own copy alone shows it, so the two copies do not fade or trail apart.
    void setPictureShowsInk(bool shows);
    // How long a finished stroke stays drawn here while the picture shows it: longer than the
    // picture takes to come back on a working link (capture, encoding, the path, decoding). A
    // peer's stroke reaches the host no later than it reaches us through the host.
    static constexpr double pictureCatchUp = 1.0; // seconds
    void clearAll() { m_ink.clearAll(); }
    collaboration::InkColor color() const { return m_ink.drawColor(); }
    void selectColor(const collaboration::InkColor& color);
    bool isDrawing() const { return m_modes.isDrawing(); }
    bool isLocked() const { return m_modes.isLocked(); }

private:
    // Main thread: sends what waits, in order, once the peer's connection can carry it.
    void sendUnsent();

    platform::Clock& m_clock;
    roles::ViewerCalls& m_calls;
    const ViewerSettings& m_settings;
    const QString& m_peerId;
    const ViewerWidgets& m_widgets;
    QObject& m_context;
    std::weak_ptr<int> m_alive;
    ViewerInkWindow& m_window;
    collaboration::InkManager m_ink;
    DrawingModes m_modes;
    InkUndoTarget m_inkUndo;
    std::optional<double> m_strokeStart;
    bool m_pictureShowsInk = false;
    // Ink drawn while the peer's connection cannot send (its channels still opening, or the
    // connection being re-made, as a share's codec change does at once) waits here, at most
    // kMaxUnsent messages, the oldest dropped first; a timer looks again until it went out.
    static constexpr std::size_t kMaxUnsent = 512;
    std::deque<QByteArray> m_unsent;
    platform::Timer m_unsentRetry;
};

} // namespace vornix::viewer
