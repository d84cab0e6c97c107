#pragma once
// Shapes of the quality measurements of automated runs: the figures of one measured phase
// (PhaseMetrics, with its JSON form) and the fields of the collector and the synthetic input driver.
#include "VornixCore/json/JsonCoding.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace vornix::collaboration {
struct InputEvent; // the viewer's remote-input message; only passed through here
}

namespace vornix::events {

struct PhaseMetrics {
    QString name;
    double fpsAvg = 0;
    double fpsMin = 0;
    double fpsP5 = 0;
    double screenRTTavgMs = 0;
    double screenRTTmaxMs = 0;
    double jbufAvgMs = 0;
    double jbufMaxMs = 0;
    int64_t dropCount = 0;
    int64_t freezeCount = 0;
    double freezeDurationS = 0;
    int64_t bitrateAvgBps = 0;
    double bppAvg = 0;
    double encodeAvgMs = 0;
    double decodeAvgMs = 0;

    // All fifteen members, keys equal to the field names. Throws json::CodingError on a
    // non-finite figure.
    json::Json toJson() const;
    // Every key is required with its type; throws json::CodingError otherwise.
    static PhaseMetrics fromJsonOrThrow(const json::Json& value);
};

class TestMetricsCollector {
public:
    struct Sample {
        double fps = 0;
        double screenRTTms = 0;
        double jbufMs = 0;
        int64_t drops = 0;
        int64_t freezes = 0;
        double freezeDurationS = 0;
        int64_t bitrateBps = 0;
        double bpp = 0;
        double encodeMs = 0;
        double decodeMs = 0;
    };

    std::optional<QString> currentPhaseName;
    std::vector<Sample> samples;
    std::vector<PhaseMetrics> completedPhases;
    bool syntheticCapture = false;
};

class SyntheticInputDriver {
public:
    std::function<void(const collaboration::InputEvent&)> onEvent;
    const std::pair<double, double> circleCenter{0.5, 0.5};
    const double circleRadius = 0.25;
    const double circleRotations = 1;
    const double circleDuration = 4;
    const double jumpInterval = 1;
    double lastJumpTime = 0;
    std::pair<double, double> jumpTarget{0.5, 0.5};
    std::mt19937_64 rng{std::random_device{}()};
};

} // namespace vornix::events
