#pragma once
// The host's picture steps as its congestion control logs them: a "[Congestion]" line each time the
// step (or the estimate, by a fifth) changes, so the last line holds the step in force.
#include "support/LogCapture.h"

#include <QRegularExpression>

#include <vector>

namespace vornix::media::test {

// The picture steps of the "[Congestion]" lines logged so far, in order.
inline std::vector<int> congestionSteps(const vornix::platform::LogCapture& log)
{
    std::vector<int> steps;
    static const QRegularExpression step(QStringLiteral("\\[Congestion\\].* step=(\\d+)"));
    for (const auto& line : log.lines()) {
        if (const auto m = step.match(line); m.hasMatch()) {
            steps.push_back(m.captured(1).toInt());
        }
    }
    return steps;
}

// The step in force: the last one logged, the full picture (0) before the first line. Read from
// the end, as tests ask it while they share.
inline int lastLoggedStep(const vornix::platform::LogCapture& log)
{
    static const QRegularExpression step(QStringLiteral("\\[Congestion\\].* step=(\\d+)"));
    const QStringList lines = log.lines();
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->contains(QLatin1String("[Congestion]"))) {
            if (const auto m = step.match(*line); m.hasMatch()) {
                return m.captured(1).toInt();
            }
        }
    }
    return 0;
}

} // namespace vornix::media::test
