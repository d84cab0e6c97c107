#pragma once
// One stroke of ink as a manager holds it, and the immutable copy drawing code reads.
#include "VornixCore/collaboration/InkMessage.h"

#include <QString>

#include <optional>
#include <vector>

namespace vornix::collaboration {

struct Stroke {
    QString id;
    InkColor color;
    double width = 0;
    bool pinned = false;
    bool isLocal = false;
    bool isLaser = false;
    bool isStraightLine = false;
    std::vector<InkPoint> points;
    bool finished = false;
    std::optional<double> finishedAt; // seconds since 2001-01-01 UTC, by this participant's clock
    QString owner;                    // who sent a received stroke; empty for this side's own
    bool shown = false;               // drawn on this participant's screen at least once

    void append(const std::vector<InkPoint>& more) { points.insert(points.end(), more.begin(), more.end()); }
    // First point and `end`; a stroke without points stays as it is.
    void replaceEndpoint(const InkPoint& end)
    {
        if (!points.empty()) {
            points = {points.front(), end};
        }
    }
    void setLine(const InkPoint& start, const InkPoint& end) { points = {start, end}; }
    void finish(double now)
    {
        finished = true;
        finishedAt = now;
    }
};

// A stroke at one moment; what overlays draw from.
using StrokeSnapshot = Stroke;

} // namespace vornix::collaboration
