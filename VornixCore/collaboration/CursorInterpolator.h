#pragma once
// A remote pointer played back smoothly: timed samples from a lossy channel, stamped with the
// sender's monotonic clock, become a position for any local moment. The sender's clock is aligned
// with the local one by a slowly tracked fast-path offset; playback runs 40 ms late, blends the two
// samples around the playback moment and extrapolates briefly when the stream runs dry. It also
// holds the remote cursor's look for whoever draws it.
//
// Threads: samples and looks are fed on the owner's thread; interpolate() and appearance() may be
// called from the drawing thread. Each call takes one of two locks for its whole length, never
// both, and runs no callback. Bounded: at most 64 samples and 240 offsets are kept.
#include "Platform/Clock.h"

#include <QImage>
#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace vornix::collaboration {

class CursorInterpolator {
public:
    static constexpr double bufferDelay = 0.04;
    static constexpr size_t maxSamples = 64;
    static constexpr size_t maxOffsets = 240;

    struct InterpolatedPosition {
        double x = 0;
        double y = 0;
        friend bool operator==(const InterpolatedPosition&, const InterpolatedPosition&) = default;
    };
    struct CursorAppearance {
        QImage image;
        QPointF hotspot;
        QSizeF size;
        bool hidden = false;
        uint64_t version = 0;
    };

    // Local time is `clock`'s monotonic seconds.
    explicit CursorInterpolator(platform::Clock& clock = platform::Clock::system());

    // A sample received now.
    void addSample(double x, double y, double hostTime);
    void addSample(double x, double y, double hostTime, double receivedAt);
    // A sample of the local clock (the host's own pointer positions).
    void addSample(double x, double y);
    // Forgets samples, offsets and velocity (a new sender); keeps the look.
    void reset();

    // The position to draw at local time `localTime`; nothing while no sample is buffered. Not
    // clamped to [0, 1].
    std::optional<InterpolatedPosition> interpolate(double localTime);

    // A new picture shows the cursor again and bumps the version.
    void updateAppearance(const QImage& image, const QPointF& hotspot, const QSizeF& size);
    // Hides or shows the cursor, keeping its picture and version.
    void setHidden(bool hidden);
    CursorAppearance appearance() const;

private:
    struct Sample {
        double x;
        double y;
        double hostTime;
    };

    InterpolatedPosition extrapolate(double playback) const;

    platform::Clock& m_clock;

    mutable std::mutex m_lock;     // guards the members up to m_velocityY; never held with m_imageLock
    std::vector<Sample> m_samples; // arrival order, oldest first
    std::vector<double> m_offsets; // local minus sender clock, oldest first
    std::vector<double> m_offsetScratch;
    double m_baseOffset = 0;
    bool m_offsetInitialized = false;
    double m_velocityX = 0;
    double m_velocityY = 0;

    mutable std::mutex m_imageLock; // guards the look; never held with m_lock
    QImage m_image;
    QPointF m_hotspot;
    QSizeF m_size{24, 24};
    bool m_hidden = false;
    uint64_t m_imageVersion = 0;
};

// A point of a view to the picture's normalised coordinates. Views here are y-down (the top edge
// is y = 0), like the wire, so nothing is flipped.
namespace CoordinateNormalizer {
// Nothing when the rectangle is empty or the point lies outside it (its edges count as inside).
std::optional<std::pair<double, double>> normalize(const QPointF& point, const QRectF& rect);
// The same, clamped to [0, 1]; the centre for an empty rectangle.
std::pair<double, double> clamp(const QPointF& point, const QRectF& rect);
} // namespace CoordinateNormalizer

} // namespace vornix::collaboration
