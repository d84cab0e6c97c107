/*
 * Samples the pointer and the cursor picture on two timers and hands the results to callbacks. The
 * fast poll normalizes the position, decides whether it is worth sending and emits a packet; the
 * slow poll compares the picture with the last one and leaves a changed look in m_pending. The
 * fast poll sends that look right behind a position packet, so a look never goes out on its own.
 * In return it records the window under the pointer, which the slow poll needs for its privacy
 * check. The polls share this state without a lock because they run on one thread.
 */
#include "VornixCore/collaboration/CursorTracker.h"

#include "VornixCore/collaboration/CursorImage.h"
#include "VornixCore/events/VUru.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vornix::collaboration {

namespace {

// The plain arrow shared in place of a look the picture hides: black, outlined in white, its
// hotspot at the tip.
const std::vector<uint32_t>& plainArrow(int* width, int* height)
{
    static constexpr int w = 12;
    static constexpr int h = 19;
    // Drawn on the first call only; later calls return the same vector, so callers may keep the
    // reference.
    static const std::vector<uint32_t> pixels = [] {
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QPointF outline[] = {{0.5, 0.5},   {0.5, 16.5}, {4.5, 12.5}, {7.5, 18.5},
                                   {10.0, 17.5}, {7.0, 11.5}, {11.5, 11.5}};
        painter.setPen(QPen(Qt::white, 1.0));
        painter.setBrush(Qt::black);
        painter.drawPolygon(outline, int(std::size(outline)));
        // Painting must be finished before the pixels are read below.
        painter.end();
        std::vector<uint32_t> out(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
            // Rows are packed without gaps: row 2 starts at index 24.
            std::copy(row, row + w, out.begin() + std::ptrdiff_t(y) * w);
        }
        return out;
    }();
    *width = w;
    *height = h;
    return pixels;
}

} // namespace

const PointerPrivacy& PointerPrivacy::nothingHidden()
{
    struct Nothing final : PointerPrivacy {
        bool hidesWindow(uint32_t) const override { return false; }
    };
    // Static because the tracker keeps only a reference to its privacy object. One passed in by a
    // caller must likewise outlive the tracker.
    static const Nothing nothing;
    return nothing;
}

CursorTracker::CursorTracker(const QRect& displayFrame, std::unique_ptr<platform::CursorSource> source,
                             platform::Clock& clock, QObject* context, const PointerPrivacy& privacy)
    : m_source(std::move(source))
    , m_clock(clock)
    , m_privacy(privacy)
    , m_context(context)
    , m_displayFrame(displayFrame)
{
}

// Members are destroyed in reverse order of declaration, so both timers go before the source that
// their polls read.
CursorTracker::~CursorTracker() = default;

void CursorTracker::updateDisplayFrame(const QRect& frame)
{
    std::lock_guard guard(m_frameLock);
    m_displayFrame = frame;
}

void CursorTracker::start()
{
    m_positionTimer = m_clock.repeating(
        platform::Duration::zero(), positionInterval, [this] { pollPosition(); }, m_context);
    m_appearanceTimer = m_clock.repeating(
        platform::Duration::zero(), appearanceInterval, [this] { pollAppearance(); }, m_context);
}

void CursorTracker::stop()
{
    m_positionTimer.cancel();
    m_appearanceTimer.cancel();
}

std::pair<double, double> CursorTracker::normalize(const QPointF& location, const QRectF& frame)
{
    // The frame must have a width and height other than zero; pollPosition checks that first. With
    // a 1920x1080 frame at (1920, 0), the location (2880, 270) gives 960/1920 = 0.5 and 270/1080 =
    // 0.25, while x = 1900 gives a negative fraction and is clamped to 0.
    const double x = (location.x() - frame.x()) / frame.width();
    const double y = (location.y() - frame.y()) / frame.height();
    return {std::max(std::min(x, 1.0), 0.0), std::max(std::min(y, 1.0), 0.0)};
}

void CursorTracker::pollPosition()
{
    if (!m_source || m_source->isLost()) {
        return;
    }
    const auto location = m_source->pointer();
    QRect frame;
    {
        // Held for the copy alone, so a callback below may call updateDisplayFrame() without
        // locking itself out.
        std::lock_guard guard(m_frameLock);
        frame = m_displayFrame;
    }
    if (!location || frame.isEmpty()) {
        return;
    }
    // Recorded before the suppression check, so the privacy check stays current while nothing is
    // sent.
    m_pointerWindow = location->topLevel;
    const auto [nx, ny] = normalize(QPointF(location->x, location->y), QRectF(frame));
    const platform::MonotonicTime now = m_clock.monotonicNow();
    // Measured from the last position sent, not the last one sampled, so slow drift adds up until
    // it counts. The starting value of -1 lies outside [0, 1], which makes the first sample a
    // movement. On a 1920-pixel width one pixel is about 0.0005, well over the threshold.
    const bool moved = std::abs(nx - m_lastX) > positionThreshold || std::abs(ny - m_lastY) > positionThreshold;
    if (moved) {
        m_lastMovementTime = now;
    }
    // With polls 4 ms apart, a resting pointer is sent at about every second poll until the window
    // closes.
    const bool heartbeat = now - m_lastMovementTime <= heartbeatWindow && now - m_lastSendTime >= heartbeatSpacing;
    // Returning before the exchange below is what keeps a pending look waiting during suppression.
    if (isSuppressed() || !(m_hasPendingUpdate || moved || heartbeat)) {
        return;
    }
    const bool pending = std::exchange(m_hasPendingUpdate, false);
    m_lastX = nx;
    m_lastY = ny;
    // The first packet carries 1; after 65535 the number wraps to 0.
    ++m_seq;
    m_lastSendTime = now;
    if (onCursorPosition) {
        const double t = platform::toSeconds(now.time_since_epoch());
        onCursorPosition(CursorPositionPacket{m_seq, t, float(nx), float(ny)}.encode());
    }
    if (m_seq % 240 == 0) {
        VUru::log(QStringLiteral("[Cursor] tracker seq=%1 pos=(%2,%3) moved=%4 heartbeat=%5")
                      .arg(m_seq)
                      .arg(nx, 0, 'f', 4)
                      .arg(ny, 0, 'f', 4)
                      .arg(moved ? "true" : "false")
                      .arg(heartbeat ? "true" : "false"));
    }
    // The shape is a fixed arrow here, and the image carries the real look. Several changes
    // between two packets collapse into the latest, since m_pending holds just one.
    if (pending && onCursorAppearance) {
        CursorMessage message(nx, ny, CursorShape::arrow);
        message.image = m_pending.imageBase64;
        message.hotX = m_pending.hotX;
        message.hotY = m_pending.hotY;
        message.imgW = m_pending.imgW;
        message.imgH = m_pending.imgH;
        message.hidden = m_pending.hidden;
        onCursorAppearance(message);
    }
}

void CursorTracker::pollAppearance()
{
    // Without pictures the viewer keeps its own cursor rather than being told the host's is hidden.
    if (!m_source || m_source->isLost() || !m_source->readsPictures()) {
        return;
    }
    if (m_privacy.hidesWindow(m_pointerWindow)) {
        // The look would tell what the picture hides: the plain arrow stands in, once.
        if (m_showingArrow) {
            return;
        }
        // Set together with clearing the records of the last look, so that the first real picture
        // afterwards matches neither the old serial nor the old pixels, and a blank cursor is
        // reported again.
        m_showingArrow = true;
        m_lastWasHidden = false;
        m_lastSerial.reset();
        m_lastPixels.clear();
        int w = 0;
        int h = 0;
        const auto& arrow = plainArrow(&w, &h);
        if (const auto base64 = CursorImage::encode(arrow, w, h)) {
            m_pending.imageBase64 = *base64;
            m_pending.hotX = 0;
            m_pending.hotY = 0;
            m_pending.imgW = w;
            m_pending.imgH = h;
            m_pending.hidden = false;
            m_hasPendingUpdate = true;
        }
        return;
    }
    // Back over what the picture shows: the real look goes out again, changed or not.
    m_showingArrow = false;
    const auto picture = m_source->cursor(CursorImage::maxSide);
    // No picture and a blank one both count as a hidden cursor, which is announced once and not at
    // every poll.
    if (!picture || picture->isBlank()) {
        if (m_lastWasHidden) {
            return;
        }
        m_lastWasHidden = true;
        m_lastSerial.reset();
        m_lastPixels.clear();
        m_pending.imageBase64.reset();
        m_pending.hidden = true;
        m_hasPendingUpdate = true;
        return;
    }
    // An empty m_lastSerial equals no serial, so a reset always lets the next picture through.
    if (m_lastSerial == picture->serial) {
        return;
    }
    m_lastWasHidden = false;
    m_lastSerial = picture->serial;
    // The serial is already stored, so an oversized picture is logged once and not every 100 ms.
    // Dropping the old pixels makes the next picture that fits go out even if it equals the one
    // before.
    if (picture->argb.empty()) {
        VUru::log(QStringLiteral("[Cursor] cursor picture of %1x%2 pixels over the %3-pixel cap; not shared")
                      .arg(picture->width)
                      .arg(picture->height)
                      .arg(CursorImage::maxSide));
        m_lastPixels.clear();
        return;
    }
    // Another cursor with the same picture sends nothing.
    if (picture->width == m_lastWidth && picture->height == m_lastHeight && picture->argb == m_lastPixels) {
        return;
    }
    // Stored before encoding, so a picture that fails to encode is not tried again while it stays
    // the same.
    m_lastPixels = picture->argb;
    m_lastWidth = picture->width;
    m_lastHeight = picture->height;
    QString why;
    const auto base64 = CursorImage::encode(picture->argb, picture->width, picture->height, &why);
    if (!base64) {
        VUru::log(QStringLiteral("[Cursor] cursor picture not shared: %1").arg(why));
        return;
    }
    m_pending.imageBase64 = *base64;
    m_pending.hotX = picture->hotX;
    m_pending.hotY = picture->hotY;
    m_pending.imgW = picture->width;
    m_pending.imgH = picture->height;
    m_pending.hidden = false;
    m_hasPendingUpdate = true;
}

} // namespace vornix::collaboration
