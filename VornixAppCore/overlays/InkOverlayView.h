#pragma once
// Draws the strokes of an ink manager over a video rectangle: finished strokes fade out, laser
// strokes trail a fading tail behind a glowing head, a peer's strokes are smoothed. Used over each
// viewer window's video (own and remote strokes) and in the host's click-through overlay (remote
// strokes only).
//
// Main thread only. The view holds the manager's published strokes and takes the newer ones only
// when the manager's revision moved; it never copies them. While
// something fades or a laser shows, a 33 ms timer on the clock seam asks for repaints; otherwise
// the view repaints only when its owner asks (the manager reported changed strokes).
#include "Platform/Clock.h"
#include "VornixAppCore/overlays/InkLayer.h"
#include "VornixAppCore/overlays/InkRenderPlan.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/InkMessage.h"
#include "VornixCore/collaboration/InkStroke.h"

#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornix::overlays {

class InkOverlayView : public QWidget {
    Q_OBJECT
public:
    static constexpr double fadeTickSeconds = 0.033;

    explicit InkOverlayView(QWidget* parent = nullptr, platform::Clock& clock = platform::Clock::system());
    ~InkOverlayView() override;

    // The rectangle the shared screen is shown in; empty: the whole view.
    QRectF videoRect() const { return m_videoRect; }
    void setVideoRect(const QRectF& rect);
    // The manager whose strokes are drawn; none draws nothing. The owner clears it before the
    // manager goes.
    void setInkManager(collaboration::InkManager* manager);
    collaboration::InkManager* inkManager() const { return m_manager; }
    bool showOnlyRemoteStrokes = false;
    // Whether a refresh waits for ink the manager has not applied yet (while its queue is not
    // busy). A view refreshed every frame anyway need not: it draws the ink a frame later.
    bool waitsForInk = true;
    // Settled strokes are kept painted in a layer that each refresh only adds to (InkLayer); the
    // host's overlay, which peers draw into, sets it.
    void setKeepsRenderedLayer(bool keeps);
    const InkLayer* layer() const { return m_layer.get(); }
    // Makes the kept layer's pixels for the view's present size now (InkLayer::prepare), so the
    // first ink does not wait for them; nothing without a kept layer.
    void prepareLayer();

    // The picture under the view shows the strokes as well, ours and every peer's: a finished one
    // is left to it after this many seconds (InkPlanInput::finishedLeftAfter); none draws them all.
    // Not with a kept layer.
    void setFinishedLeftAfter(std::optional<double> seconds);

    void startFadeTimer();
    void stopFadeTimer();

    // The manager's revision of the strokes the last plan drew from (0 before any).
    std::uint64_t strokesRevision() const;
    // What a paint would draw now.
    InkFramePlan currentPlan() const;
    // Repaints with `plan`, worked out by the owner this tick, instead of planning again (with a
    // layer, planning again would paint a second budget of it in the same tick).
    // `changed`: the part of the view that can show differently (none: all of it).
    void paintPlan(InkFramePlan plan, const QRegion& changed = {});
    // Called after each paint with the plan drawn (the host overlay shapes its window by it).
    std::function<void(const InkFramePlan&)> onPainted;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF drawRect() const;
    void fadeTick();
    const std::vector<collaboration::StrokeSnapshot>& strokes() const;

    platform::Clock& m_clock;
    QRectF m_videoRect;
    collaboration::InkManager* m_manager = nullptr;
    platform::Timer m_fadeTimer;
    std::optional<double> m_finishedLeftAfter;
    // How many strokes the last plan left to the picture: a fade tick repaints when one more is
    // left to it (a pinned stroke does not fade, so nothing else would).
    mutable std::size_t m_leftToPicture = 0;
    std::size_t strokesLeftToPictureNow() const;
    // The manager's revision when this view last noted its strokes as shown.
    std::optional<std::uint64_t> m_shownRevision;
    mutable std::unique_ptr<InkLayer> m_layer; // brought up to date by each plan
    // Taken by the next paint: while it is held the layer's image is shared, and painting into the
    // layer would copy it whole.
    mutable std::optional<InkFramePlan> m_prepared;
    mutable std::shared_ptr<const collaboration::InkManager::Published> m_strokes;
    mutable const collaboration::InkManager* m_strokesOf = nullptr;
};

} // namespace vornix::overlays
