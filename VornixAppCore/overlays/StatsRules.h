#pragma once
// The rows and colour rules of the two statistics views (the menu bar's popover and the card over a
// viewer's video). They show the display strings of LiveStats unchanged ("—" while unknown) and
// compute nothing but these colours.
#include "VornixCore/stats/LiveStats.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace vornix::overlays {

enum class StatTint { label, white, green, orange, yellow, red };

struct StatRow {
    QString key;
    QString label;
    QString (*value)(const stats::LiveStats&) = nullptr; // none: the separator, or a value given apart
};

// The number before a trailing "ms" ("49ms" -> 49); none without the unit, with anything else
// around the number (a space, "—") or when the rest is no number.
std::optional<double> millisecondsIn(const QString& text);

// End-to-end latency: green under 50, orange 50 to 100, red above; `otherwise` when unreadable.
StatTint e2eTint(const QString& e2eMs, StatTint otherwise);
// "RELAY" exactly is orange; anything else `direct`.
StatTint connectionTint(const QString& connectionType, StatTint direct);
// "bandwidth" orange, "cpu" red, anything else green.
StatTint encoderTint(const QString& encoderLimit);
// Every "ms" removed, the rest read as a number: green under 100, yellow to 200 (excluded), red
// from 200; white when it is no number.
StatTint screenLatencyTint(const QString& text);

QColor colorOf(StatTint tint);

// The popover's rows: three of summary, then the details (with the separator "latencySep").
const std::vector<StatRow>& popoverSummaryRows();
const std::vector<StatRow>& popoverDetailRows();
// The video card's rows; "screenRtt" has no field (its text comes from the latency probe).
const std::vector<StatRow>& overlayRows();

} // namespace vornix::overlays
