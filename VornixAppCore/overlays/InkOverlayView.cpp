#include "VornixAppCore/overlays/InkOverlayView.h"

#include "VornixCore/collaboration/AbsoluteTime.h"
#include "VornixCore/collaboration/InkManager.h"

#include <QPainter>

#include <algorithm>
#include <utility>

namespace vornix::overlays {

InkOverlayView::InkOverlayView(QWidget* parent, platform::Clock& clock) : QWidget(parent), m_clock(clock)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

InkOverlayView::~InkOverlayView() = default;

void InkOverlayView::setVideoRect(const QRectF& rect)
{
    if (rect == m_videoRect) {
        return;
    }
    m_videoRect = rect;
    update();
}

void InkOverlayView::setInkManager(collaboration::InkManager* manager)
{
    m_manager = manager;
    m_strokes.reset();
    m_strokesOf = nullptr;
    m_shownRevision.reset();
    update();
}

QRectF InkOverlayView::drawRect() const
{
    return m_videoRect.isEmpty() ? QRectF(rect()) : m_videoRect;
}

void InkOverlayView::startFadeTimer()
{
    if (m_fadeTimer.isActive()) {
        return;
    }
    m_fadeTimer = m_clock.repeating(
        platform::Duration::zero(), platform::fromSeconds(fadeTickSeconds), [this] { fadeTick(); }, this);
}

void InkOverlayView::stopFadeTimer()
{
    m_fadeTimer.cancel();
}

void InkOverlayView::fadeTick()
{
    if (!m_manager) {
        return;
    }
    // A busy queue is not waited for: what fades is pruned on a later tick.
    bool pruned = false;
    if (!waitsForInk || m_manager->isBusy()) {
        m_manager->pruneExpiredLater();
    } else {
        pruned = m_manager->pruneExpired();
    }
    bool handedOver = false;
    if (m_finishedLeftAfter) {
        // Counted now, as the repaint asked for will leave them out.
        const std::size_t left = strokesLeftToPictureNow();
        handedOver = left != std::exchange(m_leftToPicture, left);
    }
    const bool needsDisplay = pruned || m_manager->published(waitsForInk)->fading || handedOver;
    if (needsDisplay) {
        update();
    }
}

void InkOverlayView::setFinishedLeftAfter(std::optional<double> seconds)
{
    if (seconds == m_finishedLeftAfter) {
        return;
    }
    m_finishedLeftAfter = seconds;
    update();
}

std::size_t InkOverlayView::strokesLeftToPictureNow() const
{
    if (!m_manager) {
        return 0;
    }
    InkPlanInput input;
    input.now = collaboration::absoluteTime(m_clock);
    input.finishedLeftAfter = m_finishedLeftAfter;
    const auto& all = strokes();
    return std::size_t(std::count_if(all.begin(), all.end(),
                                     [&](const collaboration::StrokeSnapshot& s) { return input.leftToPicture(s); }));
}

InkFramePlan InkOverlayView::currentPlan() const
{
    if (!m_manager) {
        return {};
    }
    InkPlanInput input;
    input.rect = drawRect();
    input.onlyRemote = showOnlyRemoteStrokes;
    input.now = collaboration::absoluteTime(m_clock);
    input.laserTail = m_manager->laserTailDuration();
    auto* manager = m_manager;
    input.opacity = [manager](const collaboration::StrokeSnapshot& s) { return manager->fadeOpacity(s); };
    if (!m_layer) {
        input.finishedLeftAfter = m_finishedLeftAfter;
        if (m_finishedLeftAfter) {
            m_leftToPicture = strokesLeftToPictureNow();
        }
        return InkRenderPlan::plan(strokes(), input);
    }
    m_prepared.reset(); // a plan not painted yet would make the layer's next paint copy its image
    const auto& all = strokes();
    m_layer->update(all, input.rect, size(), devicePixelRatioF(), showOnlyRemoteStrokes);
    input.skip = [](const collaboration::StrokeSnapshot& s) { return InkLayer::isSettled(s); };
    InkFramePlan plan = InkRenderPlan::plan(all, input);
    plan.layer = m_layer->image();
    plan.layerCoverage = m_layer->coverage();
    plan.paths.insert(plan.paths.end(), m_layer->liveEnds().begin(), m_layer->liveEnds().end());
    return plan;
}

void InkOverlayView::setKeepsRenderedLayer(bool keeps)
{
    if (keeps == (m_layer != nullptr)) {
        return;
    }
    m_layer = keeps ? std::make_unique<InkLayer>() : nullptr;
    update();
}

void InkOverlayView::prepareLayer()
{
    if (m_layer && !size().isEmpty()) {
        m_layer->prepare(size(), devicePixelRatioF());
    }
}

const std::vector<collaboration::StrokeSnapshot>& InkOverlayView::strokes() const
{
    // The manager's published copy, shared rather than copied: a refresh never copies the strokes
    // and waits for the manager's queue only while it has little work waiting, so ink received
    // but not yet applied is not missed, and a peer's burst is drawn a frame or two late instead
    // of holding this thread.
    const bool waits = waitsForInk && !m_manager->isBusy();
    if (!m_strokes || m_strokesOf != m_manager || waits || m_strokes->revision != m_manager->revision()) {
        m_strokes = m_manager->published(waitsForInk);
        m_strokesOf = m_manager;
    }
    return m_strokes->strokes;
}

std::uint64_t InkOverlayView::strokesRevision() const
{
    return m_strokes && m_strokesOf == m_manager ? m_strokes->revision : 0;
}

void InkOverlayView::paintPlan(InkFramePlan plan, const QRegion& changed)
{
    m_prepared = std::move(plan);
    if (changed.isEmpty()) {
        update();
    } else {
        update(changed);
    }
}

void InkOverlayView::paintEvent(QPaintEvent*)
{
    InkFramePlan plan = m_prepared ? std::move(*m_prepared) : currentPlan();
    m_prepared.reset();
    QPainter painter(this);
    plan.paint(painter);
    // Only what changed since the last note can be newly on screen.
    if (m_manager && !plan.isEmpty() && m_manager->revision() != m_shownRevision) {
        m_shownRevision = m_manager->revision();
        m_manager->noteShown();
    }
    if (onPainted) {
        onPainted(plan);
    }
}

} // namespace vornix::overlays
