/*
 * Buffers timed pointer samples and computes a smoothed position for a given local moment, with
 * the cursor's look kept beside them under its own lock. Each added sample updates the clock
 * offset estimate and the velocity before it joins the buffer. Interpolation converts local time
 * to the sender's clock through that offset, picks a position from the buffer, then drops samples
 * playback has passed. The functions at the end map view points to fractions of a rectangle and
 * share no state with the interpolator.
 */
#include "VornixCore/collaboration/CursorInterpolator.h"

#include <QRectF>

#include <algorithm>
#include <cmath>

namespace vornix::collaboration {

CursorInterpolator::CursorInterpolator(platform::Clock& clock) : m_clock(clock)
{
    m_samples.reserve(maxSamples);
    m_offsets.reserve(maxOffsets);
    m_offsetScratch.reserve(maxOffsets);
}

void CursorInterpolator::addSample(double x, double y, double hostTime)
{
    addSample(x, y, hostTime, m_clock.monotonicSeconds());
}

// The local clock serves as both sender and receiver time, so the offset stays close to zero.
void CursorInterpolator::addSample(double x, double y)
{
    const double hostTime = m_clock.monotonicSeconds();
    addSample(x, y, hostTime, m_clock.monotonicSeconds());
}

void CursorInterpolator::addSample(double x, double y, double hostTime, double receivedAt)
{
    std::lock_guard guard(m_lock);
    if (m_offsets.size() >= maxOffsets) {
        m_offsets.erase(m_offsets.begin());
    }
    const double offset = receivedAt - hostTime;
    m_offsets.push_back(offset);
    if (!m_offsetInitialized) {
        // The first offset is taken whole so playback is aligned at once; later ones only nudge
        // it.
        m_baseOffset = offset;
        m_offsetInitialized = true;
    } else {
        // The tenth percentile: the samples that travelled fastest set the clock.
        m_offsetScratch.assign(m_offsets.begin(), m_offsets.end());
        // With 240 offsets this is index 24, the 25th smallest; with fewer than ten it is the
        // minimum. The selection reorders its input, so it works on the scratch copy and m_offsets
        // keeps its arrival order.
        const auto nth = m_offsetScratch.begin() + static_cast<std::ptrdiff_t>(m_offsetScratch.size() / 10);
        std::nth_element(m_offsetScratch.begin(), nth, m_offsetScratch.end());
        // Moves 2% of the way per sample: a target 10 ms lower shifts the base by 0.2 ms, so
        // playback does not visibly jump.
        m_baseOffset += (*nth - m_baseOffset) * 0.02;
    }
    if (!m_samples.empty()) {
        const Sample& newest = m_samples.back();
        if (x == newest.x && y == newest.y) {
            // A repeated position means the pointer rests, so extrapolation must not carry it on.
            m_velocityX = 0;
            m_velocityY = 0;
        } else {
            const double dt = hostTime - newest.hostTime;
            // Smooths the speed by 30% per sample: from rest, a move of 0.01 in 0.02 s is 0.5 per
            // second and gives 0.15. A gap of 0.1 s or more clears the velocity, and a step that
            // is zero or negative leaves it alone, which also avoids dividing by zero.
            if (dt > 0 && dt < 0.1) {
                m_velocityX += ((x - newest.x) / dt - m_velocityX) * 0.3;
                m_velocityY += ((y - newest.y) / dt - m_velocityY) * 0.3;
            } else if (dt >= 0.1) {
                m_velocityX = 0;
                m_velocityY = 0;
            }
        }
        if (m_samples.size() >= maxSamples) {
            m_samples.erase(m_samples.begin());
        }
    }
    m_samples.push_back({x, y, hostTime});
}

void CursorInterpolator::reset()
{
    std::lock_guard guard(m_lock);
    m_samples.clear();
    m_offsets.clear();
    m_baseOffset = 0;
    // Makes the next sample set the base offset directly instead of creeping towards a new
    // sender's clock.
    m_offsetInitialized = false;
    m_velocityX = 0;
    m_velocityY = 0;
}

// Under m_lock, with at least one sample.
CursorInterpolator::InterpolatedPosition CursorInterpolator::extrapolate(double playback) const
{
    const Sample& n = m_samples.back();
    const double overshoot = playback - n.hostTime;
    // Up to 10 ms past the newest sample, the line through the last two simply continues.
    if (overshoot <= 0.01) {
        if (m_samples.size() < 2) {
            return {n.x, n.y};
        }
        const Sample& p = m_samples[m_samples.size() - 2];
        const double dt = n.hostTime - p.hostTime;
        if (dt <= 0) {
            return {n.x, n.y};
        }
        return {n.x + (n.x - p.x) * overshoot / dt, n.y + (n.y - p.y) * overshoot / dt};
    }
    if (overshoot <= 0.3) {
        // The factor t·exp(-20t) peaks near 0.018 at 50 ms and shrinks to about 0.0007 at 300 ms.
        // The pointer therefore drifts out, eases back to the newest sample and meets the fixed
        // position below almost without a jump.
        const double damped = overshoot * std::exp(-20.0 * overshoot);
        return {n.x + m_velocityX * damped, n.y + m_velocityY * damped};
    }
    return {n.x, n.y};
}

std::optional<CursorInterpolator::InterpolatedPosition> CursorInterpolator::interpolate(double localTime)
{
    std::lock_guard guard(m_lock);
    if (m_samples.empty()) {
        return std::nullopt;
    }
    // With a base offset of 100 s, local time 110.00 plays the sender's moment 9.96.
    const double playback = localTime - m_baseOffset - bufferDelay;
    const Sample& oldest = m_samples.front();
    InterpolatedPosition position;
    if (m_samples.size() == 1 || playback <= oldest.hostTime) {
        position = {oldest.x, oldest.y};
    } else if (playback >= m_samples.back().hostTime) {
        position = extrapolate(playback);
    } else {
        size_t lo = 0;
        size_t hi = m_samples.size() - 1;
        // Sample lo is at or before the playback moment and hi after it; the branches above
        // establish this and each halving keeps it, ending with two neighbours.
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            if (m_samples[mid].hostTime <= playback) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        const Sample& a = m_samples[lo];
        const Sample& b = m_samples[hi];
        const double span = b.hostTime - a.hostTime;
        if (span > 0) {
            const double f = (playback - a.hostTime) / span;
            position = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
        } else {
            position = {a.x, a.y};
        }
    }
    // Runs after the position is computed, because erasing invalidates `oldest`. At least two
    // samples stay, since extrapolation needs the last pair.
    while (m_samples.size() >= 3 && m_samples.front().hostTime < playback - 0.05) {
        m_samples.erase(m_samples.begin());
    }
    return position;
}

void CursorInterpolator::updateAppearance(const QImage& image, const QPointF& hotspot, const QSizeF& size)
{
    std::lock_guard guard(m_imageLock);
    m_image = image;
    m_hotspot = hotspot;
    m_size = size;
    m_hidden = false;
    ++m_imageVersion;
}

void CursorInterpolator::setHidden(bool hidden)
{
    std::lock_guard guard(m_imageLock);
    m_hidden = hidden;
}

// Returns a copy taken under the lock, so the caller can draw from it while a new look is set.
// QImage shares its pixels, which keeps the copy cheap.
CursorInterpolator::CursorAppearance CursorInterpolator::appearance() const
{
    std::lock_guard guard(m_imageLock);
    return {m_image, m_hotspot, m_size, m_hidden, m_imageVersion};
}

namespace {

bool isEmpty(const QRectF& rect)
{
    // Written as a negation so that a NaN side counts as empty too. Both callers test this before
    // dividing by the sides.
    return !(rect.width() > 0 && rect.height() > 0);
}

std::pair<double, double> fractions(const QPointF& point, const QRectF& rect)
{
    return {(point.x() - rect.x()) / rect.width(), (point.y() - rect.y()) / rect.height()};
}

} // namespace

std::optional<std::pair<double, double>> CoordinateNormalizer::normalize(const QPointF& point, const QRectF& rect)
{
    if (isEmpty(rect)) {
        return std::nullopt;
    }
    const auto [x, y] = fractions(point, rect);
    // For a rectangle starting at 100 and 200 wide, x = 150 gives 0.25, while x = 350 gives 1.25
    // and is rejected; clamp() would return 1. The negated test also rejects NaN.
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) {
        return std::nullopt;
    }
    return std::pair{x, y};
}

std::pair<double, double> CoordinateNormalizer::clamp(const QPointF& point, const QRectF& rect)
{
    if (isEmpty(rect)) {
        return {0.5, 0.5};
    }
    const auto [x, y] = fractions(point, rect);
    return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

} // namespace vornix::collaboration
