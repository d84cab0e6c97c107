#include "VornixAppCore/media/MetalVideoView.h"
#include "Platform/Log.h"
#include "VornixAppCore/media/VideoGLSurface.h"

#include "Platform/CallbackSlot.h"
#include "Platform/MainQueue.h"
#include "Platform/ProcessStats.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/stats/FrameTrace.h"

#include <QOpenGLWidget>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace vornix::media {

// ---------------------------------------------------------------------------------------------
// The renderer side: swaps in the newest frame under its lock, on the streaming thread.

class MetalVideoView::Store : public VideoFrameRenderer, public std::enable_shared_from_this<Store> {
public:
    // Main thread only.
    QPointer<MetalVideoView> view;

    void setSize(const QSizeF& size) override
    {
        bool changed = false;
        {
            std::lock_guard guard(bufferLock);
            changed = size != videoSize;
            videoSize = size;
        }
        platform::Log::print(
            QStringLiteral("[Metal] Video size: (%1, %2)").arg(size.width(), 0, 'f', 1).arg(size.height(), 0, 'f', 1));
        if (changed && size.width() > 0 && size.height() > 0) {
            platform::MainQueue::async([self = shared_from_this(), size] {
                if (self->view && self->view->onVideoSizeChanged) {
                    self->view->onVideoSizeChanged(size);
                }
            });
        }
    }

    void renderFrame(const VideoFramePtr& frame) override
    {
        if (!frame) {
            return;
        }
        const int w = frame->width(), h = frame->height();
        std::shared_ptr<events::SessionEventSink> sink;
        {
            std::lock_guard guard(bufferLock);
            sink = eventSink;
        }
        if (frameCount.load() == 0) {
            platform::Log::print(
                QStringLiteral("[Metal] FIRST FRAME received: %1x%2 rotation=%3").arg(w).arg(h).arg(frame->rotation()));
            if (sink) {
                sink->log(
                    events::kinds::Warning{QStringLiteral("metal"), QStringLiteral("First frame: %1x%2").arg(w).arg(h)},
                    std::nullopt);
            }
        }
        // The software path converts and scales here, on the streaming thread, for the place and
        // filter of the view's last draw, so the main thread only copies the picture.
        Picture picture;
        if (convertsToImage.load()) {
            picture = makePicture(frame);
        }
        quint64 n = 0;
        QSizeF size;
        {
            std::lock_guard guard(bufferLock);
            current = frame;
            // What the next draw has to repaint: every picture's change since the last draw, as
            // long as they follow each other in one layout.
            if (!picture.image || picture.layout != changeLayout) {
                changedAll = true;
            } else {
                changedSinceDraw |= picture.changed;
            }
            changeLayout = picture.layout;
            currentPicture = std::move(picture);
            n = frameCount.fetch_add(1) + 1;
            size = videoSize;
        }
        // One draw request in flight at a time: frames that come before it is served replace
        // each other unseen, and the draw shows the newest.
        if (!drawRequested.exchange(true)) {
            platform::MainQueue::async([self = shared_from_this()] {
                self->drawRequested.store(false);
                if (self->view) {
                    self->view->frameArrived();
                }
            });
        }
        if (n == 1) {
            VUru::log(QStringLiteral("[Render] firstFrame format=%1 %2x%3 matrix=%4 transfer=%5 primaries=%6")
                          .arg(frame->formatName())
                          .arg(w)
                          .arg(h)
                          .arg(frame->matrixName(), frame->transferName(), frame->primariesName()));
        }
        onFrameReceived(frame);
        if (n == 1 || n % 100 == 0) {
            platform::Log::print(QStringLiteral("[Metal] Received frame #%1 size=%2x%3").arg(n).arg(w).arg(h));
            if (n == 1) {
                return;
            }
        }
        const int oldW = static_cast<int>(size.width()), oldH = static_cast<int>(size.height());
        if (w != oldW || h != oldH) {
            VUru::log(QStringLiteral("[Webcam] resolution changed mid-stream: %1x%2 → %3x%4 at frame #%5")
                          .arg(oldW)
                          .arg(oldH)
                          .arg(w)
                          .arg(h)
                          .arg(n));
        }
    }

    // The picture of `frame` for the view's last draw target; null before the view has drawn.
    Picture makePicture(const VideoFramePtr& frame)
    {
        DrawTarget drawTarget;
        QSizeF size;
        {
            std::lock_guard guard(bufferLock);
            drawTarget = target;
            size = videoSize;
        }
        if (drawTarget.drawable.isEmpty()) {
            return {};
        }
        Picture picture;
        picture.layout = MetalVideoView::pictureLayout(*frame, size, drawTarget);
        if (picture.layout.rect.isEmpty()) {
            return picture;
        }
        std::lock_guard guard(makeLock);
        const std::uint64_t number = ++pictureNumber;
        PooledBuffer held;
        picture.image = takeBuffer(picture.layout, number, held);
        if (!picture.image) {
            return picture;
        }
        QRect changed; // in the picture's own pixels
        if (lastFrame && lastPicture.image && lastPicture.layout == picture.layout) {
            // Only what changed since the last frame is converted again. A buffer that still holds
            // an older picture of this layout is brought up to date where the pictures since then
            // changed, and converted in place; any other gets the rest copied.
            const QImage& last = *lastPicture.image;
            QImage& image = *picture.image;
            const std::uint8_t* previous = last.constBits();
            int previousStride = static_cast<int>(last.bytesPerLine());
            if (const auto stale = changedSince(held, picture.layout)) {
                copyPixels(last, image, *stale);
                previous = image.constBits();
                previousStride = static_cast<int>(image.bytesPerLine());
            }
            const auto [x, y, w, h] = convertChangedToBGRA(*frame, *lastFrame, previous, previousStride, image.bits(),
                                                           static_cast<int>(image.bytesPerLine()), image.width(),
                                                           image.height(), picture.layout.filter);
            changed = QRect(x, y, w, h);
        } else {
            MetalVideoView::drawPicture(*frame, picture.layout, *picture.image);
            changed = QRect(QPoint(0, 0), picture.layout.rect.size());
        }
        picture.changed = changed.translated(picture.layout.rect.topLeft());
        if (recentChanges.size() >= kRecentChanges) {
            recentChanges.erase(recentChanges.begin());
        }
        recentChanges.emplace_back(number, changed);
        lastFrame = frame;
        lastPicture = picture;
        return picture;
    }

    // A free buffer and what it holds: the picture numbered `number`, made for `layout` (0: none).
    struct PooledBuffer {
        QImage image;
        std::uint64_t number = 0;
        PictureLayout layout;
    };

    // Under makeLock: the pixels that changed in the pictures after the one `held` holds, up to
    // the last one; none when that is not known (another layout, or too long ago).
    std::optional<QRect> changedSince(const PooledBuffer& held, const PictureLayout& layout) const
    {
        if (held.number == 0 || held.layout != layout) {
            return std::nullopt;
        }
        QRect stale;
        std::uint64_t next = held.number + 1;
        for (const auto& [number, changed] : recentChanges) {
            if (number < next) {
                continue;
            }
            if (number != next) {
                return std::nullopt; // a picture in between is not on record
            }
            stale |= changed;
            ++next;
        }
        if (next != pictureNumber) {
            return std::nullopt;
        }
        return stale;
    }

    static void copyPixels(const QImage& from, QImage& to, const QRect& area)
    {
        const QRect r = area.intersected(to.rect()).intersected(from.rect());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            std::memcpy(to.scanLine(y) + std::ptrdiff_t(r.x()) * 4, from.constScanLine(y) + std::ptrdiff_t(r.x()) * 4,
                        std::size_t(r.width()) * 4);
        }
    }

    // A picture buffer for `layout`, taken from the pool when one of its size is free (the one
    // with the newest picture); `held` is what it held. Whoever drops the last hold on it (the
    // store or the main thread) gives it back under the pool's lock, tagged with picture `number`,
    // so the next writer never meets a reader.
    std::shared_ptr<QImage> takeBuffer(const PictureLayout& layout, std::uint64_t number, PooledBuffer& held)
    {
        const QSize size = layout.rect.size();
        {
            std::lock_guard guard(pool->lock);
            auto& free = pool->free;
            auto best = free.end();
            for (auto it = free.begin(); it != free.end(); ++it) {
                if (it->image.size() == size && (best == free.end() || it->number > best->number)) {
                    best = it;
                }
            }
            if (best != free.end()) {
                held = std::move(*best);
                free.erase(best);
            }
        }
        QImage image = std::move(held.image); // `held` keeps only what the pixels showed
        held.image = QImage();
        if (image.isNull()) {
            held.number = 0;
            image = QImage(size, QImage::Format_RGB32);
            if (image.isNull()) {
                return {};
            }
        }
        return std::shared_ptr<QImage>(new QImage(std::move(image)),
                                       [weak = std::weak_ptr(pool), number, layout](QImage* buffer) {
                                           if (const auto owner = weak.lock()) {
                                               std::lock_guard guard(owner->lock);
                                               if (owner->free.size() < PicturePool::kKept) {
                                                   owner->free.push_back({std::move(*buffer), number, layout});
                                               }
                                           }
                                           delete buffer;
                                       });
    }

    mutable std::mutex bufferLock; // guards the fields below
    VideoFramePtr current;
    Picture currentPicture; // `current` drawn for `target`, when convertsToImage is set
    QRect changedSinceDraw; // drawable pixels changed since the main thread's last draw request
    bool changedAll = true; // or everything
    PictureLayout changeLayout;
    DrawTarget target; // the software path's last draw
    QSizeF videoSize;
    std::atomic<quint64> frameCount{0};
    // Called on the streaming thread for every frame; clearing it waits for a call in flight.
    platform::CallbackSlot<const VideoFramePtr&> onFrameReceived;
    std::shared_ptr<events::SessionEventSink> eventSink;
    std::atomic<bool> convertsToImage{false};
    std::atomic<bool> drawRequested{false};

    // Free picture buffers: the newest picture, the one on screen and one being made are in use.
    struct PicturePool {
        static constexpr size_t kKept = 2;
        std::mutex lock; // guards free
        std::vector<PooledBuffer> free;
    };
    const std::shared_ptr<PicturePool> pool = std::make_shared<PicturePool>();
    std::mutex makeLock;     // guards the fields below (pictures are made on the streaming thread)
    VideoFramePtr lastFrame; // the frame `lastPicture` was made from
    Picture lastPicture;
    std::uint64_t pictureNumber = 0; // of the last picture made
    // What the last pictures changed in their own pixels, by number, oldest first.
    static constexpr size_t kRecentChanges = 4;
    std::vector<std::pair<std::uint64_t, QRect>> recentChanges;
};

namespace {
bool rendersInSoftware(const QString& renderer)
{
    return renderer.contains(QLatin1String("llvmpipe"), Qt::CaseInsensitive)
           || renderer.contains(QLatin1String("softpipe"), Qt::CaseInsensitive)
           || renderer.contains(QLatin1String("swrast"), Qt::CaseInsensitive);
}
} // namespace

MetalVideoView::MetalVideoView(QWidget* parent, Backend backend, platform::Clock& clock)
    : QWidget(parent)
    , m_store(std::make_shared<Store>())
    , m_clock(clock)
{
    m_store->view = this;
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A rasteriser that runs on the processor costs far more for the same picture than the
    // software path (the whole window is composed through it on every draw): it counts as none.
    // The automatic choice never waits for the probe: a view made while it still runs (a call in
    // the first seconds after launch) draws in software.
    const std::optional<OpenGLProbe> probe =
        backend == Backend::automatic ? settledOpenGLProbe() : std::optional<OpenGLProbe>();
    const bool gl = backend == Backend::openGL || (probe && probe->available && !rendersInSoftware(probe->renderer));
    if (gl) {
        m_surface = makeVideoGLSurface(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_surface);
    } else {
        QString why = QStringLiteral("[MetalVideoView] OpenGL is not available; drawing in software");
        if (backend == Backend::automatic && !probe) {
            why = QStringLiteral("[MetalVideoView] OpenGL check still running; drawing in software");
        } else if (probe && probe->available) {
            why = QStringLiteral("[MetalVideoView] OpenGL renders on the processor here (%1); drawing in software")
                      .arg(probe->renderer);
        }
        platform::Log::print(why);
        m_store->convertsToImage.store(true);
    }
}

MetalVideoView::~MetalVideoView()
{
    m_store->view = nullptr;
    // The store outlives the view in the peers' hands: what the frame callback reaches goes with
    // the view, so the callback is cleared once no frame is inside it.
    m_store->onFrameReceived.reset();
}

std::shared_ptr<VideoFrameRenderer> MetalVideoView::renderer() const
{
    return m_store;
}

namespace {
// A peer client's pictures into the view's store, without copying their bytes.
class PeerRendererAdapter : public VideoRenderer {
public:
    explicit PeerRendererAdapter(std::shared_ptr<VideoFrameRenderer> store) : m_store(std::move(store)) {}
    void setSize(int width, int height) override { m_store->setSize(QSizeF(width, height)); }
    void renderFrame(const PixelBuffer& frame) override
    {
        if (auto wrapped = VideoFrame::fromPixelBuffer(frame)) {
            m_store->renderFrame(wrapped);
        }
    }

private:
    std::shared_ptr<VideoFrameRenderer> m_store;
};
} // namespace

std::shared_ptr<VideoRenderer> MetalVideoView::peerRenderer() const
{
    return std::make_shared<PeerRendererAdapter>(m_store);
}
void MetalVideoView::setSize(const QSizeF& size)
{
    m_store->setSize(size);
}
void MetalVideoView::renderFrame(const VideoFramePtr& frame)
{
    m_store->renderFrame(frame);
}

void MetalVideoView::setOnFrameReceived(std::function<void(const VideoFramePtr&)> callback)
{
    m_store->onFrameReceived.set(std::move(callback));
}

void MetalVideoView::setEventSink(std::shared_ptr<events::SessionEventSink> sink)
{
    std::lock_guard guard(m_store->bufferLock);
    m_store->eventSink = std::move(sink);
}

VideoFilterMode MetalVideoView::toggleFilterMode()
{
    filterMode = filterMode == VideoFilterMode::natural ? VideoFilterMode::crispText : VideoFilterMode::natural;
    return filterMode;
}

QSizeF MetalVideoView::videoSize() const
{
    std::lock_guard guard(m_store->bufferLock);
    return m_store->videoSize;
}

quint64 MetalVideoView::frameCount() const
{
    return m_store->frameCount.load();
}

MetalVideoView::Snapshot MetalVideoView::snapshot() const
{
    std::lock_guard guard(m_store->bufferLock);
    return {m_store->current, m_store->currentPicture, m_store->videoSize};
}

QSize MetalVideoView::drawableSize() const
{
    const qreal dpr = devicePixelRatioF();
    return {static_cast<int>(width() * dpr), static_cast<int>(height() * dpr)};
}

QRectF MetalVideoView::videoDisplayRect() const
{
    return aspectFit(videoSize(), QRectF(rect()));
}

bool MetalVideoView::isNearIntegerScale() const
{
    const QSizeF video = videoSize();
    const QSize drawable = drawableSize();
    const QRectF fit = aspectFit(video, QRectF(0, 0, drawable.width(), drawable.height()));
    return media::isNearIntegerScale(video, fit.size());
}

MetalVideoView::PictureLayout MetalVideoView::pictureLayout(const VideoFrame& frame, const QSizeF& videoSize,
                                                            const DrawTarget& target)
{
    const QSizeF drawable(target.drawable);
    const QRectF fit = aspectFit(videoSize, QRectF(QPointF(0, 0), drawable));
    const QPoint topLeft(qRound(fit.left()), qRound(fit.top()));
    const QPoint bottomRight(qRound(fit.right()), qRound(fit.bottom()));
    PictureLayout layout;
    layout.rect = QRect(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()));
    // Crisp text keeps pixels sharp unless the scale is clearly fractional.
    const ColorParams params = computeColorParams(frame, target.mode, videoSize, drawable, target.sharpen);
    const bool smooth = target.mode == VideoFilterMode::natural || params.bilinearBlend > 0.001f;
    layout.filter = smooth ? ScaleFilter::bilinear : ScaleFilter::nearest;
    return layout;
}

void MetalVideoView::drawPicture(const VideoFrame& frame, const PictureLayout& layout, QImage& image)
{
    if (layout.rect.isEmpty()) {
        image = QImage();
        return;
    }
    if (image.size() != layout.rect.size() || image.format() != QImage::Format_RGB32) {
        image = QImage(layout.rect.size(), QImage::Format_RGB32);
    }
    if (image.isNull()) {
        return;
    }
    convertScaledToBGRA(frame, image.bits(), static_cast<int>(image.bytesPerLine()), image.width(), image.height(),
                        layout.filter);
}

MetalVideoView::DrawTarget MetalVideoView::drawTarget() const
{
    return {drawableSize(), filterMode, sharpenOverride};
}

void MetalVideoView::frameArrived()
{
    if (m_paused) {
        m_paused = false;
        // A new frame asks for its own draw; this 60 Hz tick only looks whether the remote cursor
        // moved, and draws when it did. Rounded up: 16 ms would tick 62.5 times a second.
        m_cursorTick = m_clock.repeating(
            std::chrono::milliseconds((1000 + 59) / 60), [this] { cursorTick(); }, this);
    }
    drawNow();
}

void MetalVideoView::cursorTick()
{
    const auto key = cursorKey();
    if (key != m_drawnCursor) {
        drawNow();
    }
}

MetalVideoView::CursorKey MetalVideoView::cursorKey() const
{
    if (!cursorInterpolator) {
        return {};
    }
    const CursorAppearance look = cursorInterpolator->appearance();
    if (look.hidden || !look.bgra) {
        return {look.version, true, {}};
    }
    const auto p = cursorInterpolator->interpolate(cursorTime());
    if (!p) {
        return {look.version, true, {}};
    }
    // Where it lands, to the drawable pixel: a move smaller than that shows nothing new.
    const QSize drawable = drawableSize();
    return {look.version, false, QPoint(qRound(p->x() * drawable.width()), qRound(p->y() * drawable.height()))};
}

namespace {

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               platform::Clock::system().monotonicNow().time_since_epoch())
        .count();
}

} // namespace

// With the frame trace on, one line per software draw: how long it held the main thread, and how
// much of the main thread's processor time went elsewhere since the draw before it.
MetalVideoView::DrawTiming::DrawTiming(std::int64_t& cpuAfterLast)
    : m_cpuAfterLast(frametrace::enabled() ? &cpuAfterLast : nullptr)
{
    if (m_cpuAfterLast) {
        m_start = monotonicNs();
        const auto times = platform::ProcessStats::callingThreadTimes();
        m_cpuStart = times.cpuNs;
        m_queuedStart = times.queuedNs;
    }
}

MetalVideoView::DrawTiming::~DrawTiming()
{
    if (!m_cpuAfterLast) {
        return;
    }
    const std::int64_t between = *m_cpuAfterLast > 0 ? m_cpuStart - *m_cpuAfterLast : -1;
    const auto times = platform::ProcessStats::callingThreadTimes();
    *m_cpuAfterLast = times.cpuNs;
    const std::int64_t queuedEnd = m_queuedStart >= 0 ? times.queuedNs : -1;
    // What the draw's wall time is made of: the processor, waiting for one, and the rest asleep
    // (the display server's answer, a lock).
    frametrace::inputMark("viewerDraw", {{"at", m_start},
                                         {"took", monotonicNs() - m_start},
                                         {"cpu", *m_cpuAfterLast - m_cpuStart},
                                         {"queued", queuedEnd >= 0 ? queuedEnd - m_queuedStart : -1},
                                         {"between", between}});
}

void MetalVideoView::drawNow()
{
    const CursorKey cursor = cursorKey();
    const bool cursorChanged = cursor != m_drawnCursor;
    m_drawnCursor = cursor;
    if (m_surface != nullptr) {
        m_surface->update();
        return;
    }
    // Painted and shown now: update() would wait for a low-priority request behind every other
    // event. A new frame in the same place repaints only the picture (the bars beside it do not
    // change); a cursor that moved may also cross them.
    QRect changed;
    bool changedAll = false;
    PictureLayout changeLayout;
    {
        std::lock_guard guard(m_store->bufferLock);
        changed = std::exchange(m_store->changedSinceDraw, QRect());
        changedAll = std::exchange(m_store->changedAll, false);
        changeLayout = m_store->changeLayout;
    }
    const QRect picture = m_paintedRect.intersected(rect());
    const bool samePlace = m_paintedVideoSize == videoSize() && m_paintedDrawable == drawableSize();
    const DrawTiming timing(m_cpuAfterDraw);
    if (cursorChanged || !samePlace || picture.isEmpty()) {
        repaint(rect());
    } else if (changedAll || changeLayout != m_paintedLayout) {
        repaint(picture);
    } else if (changed.isEmpty()) {
        // The same picture again: one pixel is drawn, so the frame counts as shown.
        repaint(QRect(picture.topLeft(), QSize(1, 1)));
    } else {
        // Only what changed: the copy to the window and on to the screen stays small.
        const qreal dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
        const QRectF area(changed.x() / dpr, changed.y() / dpr, changed.width() / dpr, changed.height() / dpr);
        repaint(area.toAlignedRect().intersected(picture));
    }
}

void MetalVideoView::noteDrawn(bool scalerRoute, const VideoFrame& frame, const QSize& drawable)
{
    if (frametrace::enabled()) {
        frametrace::note(frametrace::Stage::drawn, frame.timestampNs());
    }
    if (m_renderedFrameCount == 1) {
        VUru::log(
            QStringLiteral("[Render] path=%1 video=%2x%3 drawable=%4x%5 filter=%6")
                .arg(scalerRoute ? QStringLiteral("MetalFX") : QStringLiteral("direct"))
                .arg(frame.width())
                .arg(frame.height())
                .arg(drawable.width())
                .arg(drawable.height())
                .arg(filterMode == VideoFilterMode::natural ? QStringLiteral("natural") : QStringLiteral("crisp")));
    }
    ++m_renderedFrameCount;
    if (m_renderedFrameCount == 1 || m_renderedFrameCount % 100 == 0) {
        platform::Log::print(QStringLiteral("[Metal] Rendered frame #%1").arg(m_renderedFrameCount));
    }
}

void MetalVideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_surface == nullptr) {
        // The next frame is made for the new size already.
        std::lock_guard guard(m_store->bufferLock);
        m_store->target = drawTarget();
    }
}

void MetalVideoView::paintEvent(QPaintEvent*)
{
    if (m_surface != nullptr) {
        return;
    }
    QPainter painter(this);
    paintSoftware(painter, snapshot());
}

void MetalVideoView::paintSoftware(QPainter& painter, const Snapshot& snap)
{
    const DrawTarget target = drawTarget();
    {
        // The streaming thread makes the next pictures for this draw's place and filter.
        std::lock_guard guard(m_store->bufferLock);
        m_store->target = target;
    }
    const qreal dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const QRect whole(QPoint(0, 0), target.drawable);
    // Device pixels from here: the picture is copied 1:1.
    painter.save();
    painter.scale(1.0 / dpr, 1.0 / dpr);
    if (!snap.frame) {
        painter.fillRect(whole, Qt::black);
        painter.restore();
        m_paintedRect = {};
        return;
    }
    const PictureLayout layout = pictureLayout(*snap.frame, snap.videoSize, target);
    if (snap.picture.image && snap.picture.layout == layout) {
        m_softwarePicture = snap.picture;
    } else if (snap.frame != m_softwareFrame || m_softwarePicture.layout != layout || !m_softwarePicture.image) {
        // Made on the streaming thread for another size or filter (or not at all): made here once.
        auto image = std::make_shared<QImage>();
        drawPicture(*snap.frame, layout, *image);
        m_softwarePicture = {std::move(image), layout};
    }
    m_softwareFrame = snap.frame;
    for (const QRect& bar : QRegion(whole).subtracted(QRegion(layout.rect))) {
        painter.fillRect(bar, Qt::black);
    }
    if (m_softwarePicture.image && !m_softwarePicture.image->isNull()) {
        painter.drawImage(layout.rect.topLeft(), *m_softwarePicture.image);
    }
    painter.restore();
    const QRectF fit(QPointF(layout.rect.x() / dpr, layout.rect.y() / dpr),
                     QSizeF(layout.rect.width() / dpr, layout.rect.height() / dpr));
    m_paintedRect = fit.toAlignedRect();
    m_paintedLayout = layout;
    m_paintedVideoSize = snap.videoSize;
    m_paintedDrawable = target.drawable;
    paintCursorSoftware(painter, fit);
    noteDrawn(false, *snap.frame, target.drawable);
}

void MetalVideoView::paintCursorSoftware(QPainter& painter, const QRectF& videoRect)
{
    if (!cursorInterpolator) {
        return;
    }
    const CursorAppearance look = cursorInterpolator->appearance();
    if (look.hidden || !look.bgra || look.pixelWidth < 1 || look.pixelHeight < 1
        || look.bgra->size() < static_cast<size_t>(look.pixelWidth) * look.pixelHeight * 4) {
        return;
    }
    if (look.version != m_softwareCursorVersion || m_softwareCursor.isNull()) {
        m_softwareCursor = QImage(look.bgra->data(), look.pixelWidth, look.pixelHeight, look.pixelWidth * 4,
                                  QImage::Format_ARGB32_Premultiplied)
                               .copy();
        m_softwareCursorVersion = look.version;
    }
    const auto p = cursorInterpolator->interpolate(cursorTime());
    if (!p) {
        return;
    }
    const QPointF anchor(videoRect.x() + videoRect.width() * p->x(), videoRect.y() + videoRect.height() * p->y());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(anchor - look.hotspot, look.size), m_softwareCursor);
}

} // namespace vornix::media
