/*
 * Turns admitted cursor samples into a place to draw, a label and a drawing mode. Both
 * updatePosition() overloads pass through admit() first, and a dropped sample changes nothing
 * else; a viewer's sample also goes through follow() for the label before it is added to the
 * interpolator. placement() reads the interpolator at the current time and scales the result to
 * the display. Callbacks and the name lookup run with m_lock released, so they may call the
 * locking getters here.
 */
#include "VornixCore/collaboration/RemotePointerMarker.h"

#include "Platform/Log.h"

#include <cmath>

namespace vornix::collaboration {

using platform::Log;

namespace {

QString sourceText(const RemoteCursorSampleGate::Source& source)
{
    if (const auto* viewer = std::get_if<RemoteCursorSampleGate::Viewer>(&source)) {
        return QStringLiteral("viewer(\"%1\")").arg(viewer->userId);
    }
    return QStringLiteral("hostClock");
}

// The tag sits 14 points right of the tip's column and 26 below it.
constexpr double tagOffsetX = 14;
constexpr double tagOffsetY = 24 + 2;

} // namespace

RemotePointerMarker::RemotePointerMarker(QString initialName, Names names, platform::Clock& clock)
    : m_names(std::move(names))
    , m_clock(clock)
    , m_interpolator(clock)
    , m_label(std::move(initialName))
{
}

bool RemotePointerMarker::admit(const RemoteCursorSampleGate::Source& source, double stamp)
{
    RemoteCursorSampleGate::Verdict verdict;
    {
        std::lock_guard guard(m_lock);
        verdict = m_gate.admit(source, stamp, m_clock.monotonicSeconds());
    }
    switch (verdict) {
    case RemoteCursorSampleGate::Verdict::take: return true;
    case RemoteCursorSampleGate::Verdict::takeAfterReset:
        Log::text(QStringLiteral("[Cursor] remote overlay now follows ") + sourceText(source));
        // Samples before and after this point can carry unrelated clocks, so the interpolator must
        // start over before the new one is added.
        m_interpolator.reset();
        return true;
    case RemoteCursorSampleGate::Verdict::drop: return false;
    }
    return false;
}

void RemotePointerMarker::updatePosition(double x, double y)
{
    // The gate wants a strictly greater stamp, so a second call that reads the same clock value is
    // dropped.
    if (!admit(RemoteCursorSampleGate::HostClock{}, m_clock.monotonicSeconds())) {
        return;
    }
    m_interpolator.addSample(x, y);
    if (!isVisible() && onShowRequested) {
        onShowRequested();
    }
}

void RemotePointerMarker::updatePosition(double x, double y, double hostTime, bool drawing, const QString& from)
{
    // This must come before the gate: a NaN or infinite stamp stored there as the last one would
    // make later stamps from that viewer compare as stale.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(hostTime)) {
        return;
    }
    if (!admit(RemoteCursorSampleGate::Viewer{from}, hostTime)) {
        return;
    }
    follow(from);
    m_interpolator.addSample(x, y, hostTime);
    bool modeChanged = false;
    bool visible = false;
    {
        // The change is noted under the lock and reported after it, since the mutex is not
        // recursive and a handler calling isDrawing() would deadlock.
        std::lock_guard guard(m_lock);
        if (m_drawing != drawing) {
            m_drawing = drawing;
            modeChanged = true;
        }
        visible = m_visible;
    }
    if (modeChanged && onModeChanged) {
        onModeChanged(drawing);
    }
    if (!visible && onShowRequested) {
        onShowRequested();
    }
}

void RemotePointerMarker::follow(const QString& peerId)
{
    {
        std::lock_guard guard(m_lock);
        if (!m_label.needsName(peerId)) {
            return;
        }
    }
    // The names are asked without the lock: they read the caller's contact list.
    const auto [known, fallback] = m_names ? m_names(peerId) : std::pair<std::optional<QString>, QString>{};
    std::optional<QString> text;
    {
        // Another sample may have changed the label while the lock was free; taken() checks the
        // peer again and returns nothing if its known name is already set.
        std::lock_guard guard(m_lock);
        text = m_label.taken(peerId, known, fallback);
    }
    if (!text) {
        return;
    }
    Log::text(QStringLiteral("[Cursor] remote overlay labelled for ") + peerId);
    if (onLabelChanged) {
        onLabelChanged(*text);
    }
}

void RemotePointerMarker::start()
{
    std::lock_guard guard(m_lock);
    m_visible = true;
}

void RemotePointerMarker::stop()
{
    std::lock_guard guard(m_lock);
    m_visible = false;
}

bool RemotePointerMarker::isVisible() const
{
    std::lock_guard guard(m_lock);
    return m_visible;
}

QString RemotePointerMarker::label() const
{
    std::lock_guard guard(m_lock);
    return m_label.text();
}

bool RemotePointerMarker::isDrawing() const
{
    std::lock_guard guard(m_lock);
    return m_drawing;
}

std::optional<RemotePointerMarker::Placement> RemotePointerMarker::placement(const QSizeF& display, const QSizeF& tag)
{
    const auto position = m_interpolator.interpolate(m_clock.monotonicSeconds());
    if (!position) {
        return std::nullopt;
    }
    const QPointF tip(position->x * display.width(), position->y * display.height());
    // Half the width is added because the centre is returned. For a tip at (100, 50) and a tag 60
    // wide the centre is (144, 76), which leaves the tag's left edge at 114.
    return Placement{tip, QPointF(tip.x() + tag.width() / 2 + tagOffsetX, tip.y() + tagOffsetY)};
}

QPolygonF RemotePointerMarker::arrowOutline()
{
    return QPolygonF({QPointF(1, 1), QPointF(1, 18), QPointF(5.5, 14), QPointF(10, 21), QPointF(13, 19.5),
                      QPointF(8.5, 13), QPointF(14, 13)});
}

QSizeF RemotePointerMarker::tagSize(const QSizeF& text)
{
    // A text of 40.2 by 13.5 is rounded up to 41 by 14, giving a tag of 53 by 20.
    return QSizeF(std::ceil(text.width()) + 12, std::ceil(text.height()) + 6);
}

} // namespace vornix::collaboration
