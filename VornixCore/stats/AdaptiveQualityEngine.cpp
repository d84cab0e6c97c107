/*
 * Turns each poll's network and processor figures into at most one action per evaluation, moving
 * levels only after a run of polls that agree. evaluateQuality walks the resolution ladder, in
 * sharp mode also a frame-rate ladder, and asks for an ICE restart once both are used up.
 * evaluateCpu keeps its own counters and level, and effectiveFps joins the limits. A restart is
 * judged separately: beginRestartJudging stores the earlier conditions, later evaluateQuality
 * calls collect polls, and takePendingOutcome hands over the verdict. Levels move when an action
 * is returned, so the caller has to carry out each one to stay in step.
 */
#include "VornixCore/stats/AdaptiveQualityEngine.h"

#include <algorithm>

namespace vornix::stats {

std::optional<QString> AdaptationAction::eventName() const
{
    switch (kind) {
    case Kind::scaleDown: return QStringLiteral("scale_down");
    case Kind::scaleUp: return QStringLiteral("scale_up");
    case Kind::reduceFps: return QStringLiteral("reduce_fps");
    case Kind::restoreFps: return QStringLiteral("restore_fps");
    case Kind::reduceCpuFps: return QStringLiteral("reduce_cpu_fps");
    case Kind::restoreCpuFps: return QStringLiteral("restore_cpu_fps");
    case Kind::iceRestartExhausted: return QStringLiteral("ice_restart_exhausted");
    case Kind::none:
    case Kind::restartICE: break;
    }
    return std::nullopt;
}

QString AdaptationAction::reasonText(std::optional<double> rttSeconds, std::optional<double> lossPercent)
{
    return QString::asprintf("loss=%.1f%% rtt=%.0fms", lossPercent.value_or(0.0), rttSeconds.value_or(0.0) * 1000.0);
}

AdaptiveQualityEngine::AdaptiveQualityEngine(VideoQualityMode qualityMode, int sourceWidth)
    : m_qualityMode(qualityMode)
    , m_sourceWidth(sourceWidth)
{
}

const std::array<ScaleConfig, 3>& AdaptiveQualityEngine::ladder() const
{
    return m_qualityMode == VideoQualityMode::sharp ? sharpScaleConfigs : fluidScaleConfigs;
}

const std::array<int, 4>& AdaptiveQualityEngine::cpuFpsSteps() const
{
    return m_qualityMode == VideoQualityMode::sharp ? sharpCpuFpsSteps : fluidCpuFpsSteps;
}

const ScaleConfig& AdaptiveQualityEngine::currentScaleConfig() const
{
    return ladder()[static_cast<std::size_t>(std::clamp(m_currentScaleLevel, 0, bottomLevel()))];
}

void AdaptiveQualityEngine::setCurrentScaleLevel(int level)
{
    m_currentScaleLevel = std::clamp(level, 0, bottomLevel());
}

// Under lasting degradation from level 0, sharp mode lowers the frame rate to 20, 15 and 10 at
// polls 3, 6 and 9, then the resolution at polls 12 and 15. Polls 16 and 17 rebuild the degraded
// count, polls 18 to 23 fill the bottomed-out count, and poll 23 requests a restart. One healthy
// poll clears both counts.
AdaptationAction AdaptiveQualityEngine::evaluateQuality(std::optional<double> rtt, std::optional<double> loss,
                                                        bool bandwidthLimited, const QDateTime& now)
{
    // Runs before any level changes, so an outcome judged in this poll carries the scale level
    // under which its figures were measured.
    processPostRestartPoll(loss, rtt);

    // The limits are exclusive: a loss of exactly 5.0 or a round trip of exactly 0.3 s is not
    // degraded. An absent figure does not count as degraded either.
    const bool degraded =
        (loss && *loss > degradedLossPercent) || (rtt && *rtt > degradedRttSeconds) || bandwidthLimited;
    if (degraded) {
        m_healthyPollCount = 0;
        if (++m_degradedPollCount < degradedPollsToAct) {
            return AdaptationAction::noAction();
        }
        // Sharp mode gives up frame rate before resolution.
        if (m_qualityMode == VideoQualityMode::sharp && m_currentQualityFpsLevel <= 2) {
            // The test for at most 2 above keeps the raised level within the four-entry step
            // table.
            ++m_currentQualityFpsLevel;
            m_degradedPollCount = 0;
            m_bottomedOutPollCount = 0;
            return AdaptationAction::reduceFps(qualityFpsSteps[static_cast<std::size_t>(m_currentQualityFpsLevel)]);
        }
        if (m_currentScaleLevel < bottomLevel()) {
            ++m_currentScaleLevel;
            m_degradedPollCount = 0;
            m_bottomedOutPollCount = 0;
            return AdaptationAction::scaleDown(m_currentScaleLevel, QString::fromLatin1(currentScaleConfig().label));
        }
        // At the bottom: the degraded count is kept, so each further degraded poll counts on.
        if (++m_bottomedOutPollCount < bottomedOutPollsToRestart) {
            return AdaptationAction::noAction();
        }
        // Cleared even if the request is then refused, so the next attempt comes after six more
        // degraded polls.
        m_bottomedOutPollCount = 0;
        return requestICERestart(now);
    }

    m_degradedPollCount = 0;
    m_bottomedOutPollCount = 0;
    if (++m_healthyPollCount < healthyPollsToAct) {
        return AdaptationAction::noAction();
    }
    // Recovery undoes the resolution first, then the frame rate.
    if (m_currentScaleLevel >= 1) {
        --m_currentScaleLevel;
        // Each step back needs six healthy polls of its own: from fluid level 2, native returns
        // after twelve.
        m_healthyPollCount = 0;
        return AdaptationAction::scaleUp(m_currentScaleLevel, QString::fromLatin1(currentScaleConfig().label));
    }
    if (m_qualityMode == VideoQualityMode::sharp && m_currentQualityFpsLevel >= 1) {
        --m_currentQualityFpsLevel;
        m_healthyPollCount = 0;
        return AdaptationAction::restoreFps(qualityFpsSteps[static_cast<std::size_t>(m_currentQualityFpsLevel)]);
    }
    return AdaptationAction::noAction();
}

// The spent budget is tested before the spacing, so the third request reports exhaustion once,
// however soon it comes, and later ones do nothing. A request refused for spacing uses up none of
// the budget.
AdaptationAction AdaptiveQualityEngine::requestICERestart(const QDateTime& now)
{
    if (m_iceRestartExhausted) {
        return AdaptationAction::noAction();
    }
    if (m_iceRestartCount >= maxICERestarts) {
        m_iceRestartExhausted = true;
        return AdaptationAction::of(AdaptationAction::Kind::iceRestartExhausted);
    }
    // Exactly 120 seconds is enough, 119.9 is not. A clock set back gives a negative gap, which
    // also refuses.
    if (m_lastICERestartAt
        && static_cast<double>(m_lastICERestartAt->msecsTo(now)) / 1000.0 < minSecondsBetweenRestarts) {
        return AdaptationAction::noAction();
    }
    ++m_iceRestartCount;
    m_lastICERestartAt = now;
    return AdaptationAction::of(AdaptationAction::Kind::restartICE);
}

AdaptationAction AdaptiveQualityEngine::evaluateCpu(bool cpuLimited)
{
    if (cpuLimited) {
        m_cpuHealthyPollCount = 0;
        // The increment stands first so that it runs even at the last level; the second test keeps
        // the level from passing 3, the table's last index.
        if (++m_cpuLimitedPollCount < degradedPollsToAct || m_currentCpuFpsLevel > 2) {
            return AdaptationAction::noAction();
        }
        ++m_currentCpuFpsLevel;
        m_cpuLimitedPollCount = 0;
        return AdaptationAction::reduceCpuFps(effectiveCpuFps());
    }
    m_cpuLimitedPollCount = 0;
    if (++m_cpuHealthyPollCount < healthyPollsToAct || m_currentCpuFpsLevel == 0) {
        return AdaptationAction::noAction();
    }
    --m_currentCpuFpsLevel;
    m_cpuHealthyPollCount = 0;
    return AdaptationAction::restoreCpuFps(effectiveCpuFps());
}

// Ignores the quality step, so it can be higher than effectiveFps. At scale level 2 (20 fps), CPU
// level 1 still gives 20 and level 2 gives 15.
int AdaptiveQualityEngine::effectiveCpuFps() const
{
    const int ladderFps = currentScaleConfig().maxFps;
    if (m_currentCpuFpsLevel == 0) {
        return ladderFps;
    }
    return std::min(ladderFps, cpuFpsSteps()[static_cast<std::size_t>(m_currentCpuFpsLevel)]);
}

// The lowest cap wins: scale level 1 (24), CPU level 2 (15) and quality level 1 (20) give 15.
// Level 0 is skipped because it sets no cap.
int AdaptiveQualityEngine::effectiveFps() const
{
    int fps = currentScaleConfig().maxFps;
    if (m_currentCpuFpsLevel >= 1) {
        fps = std::min(fps, cpuFpsSteps()[static_cast<std::size_t>(m_currentCpuFpsLevel)]);
    }
    if (m_currentQualityFpsLevel >= 1) {
        fps = std::min(fps, qualityFpsSteps[static_cast<std::size_t>(m_currentQualityFpsLevel)]);
    }
    return fps;
}

// Takes the larger of the remembered level and the one the source width calls for. In fluid mode a
// width of 3840 gives at least 1 and 3841 at least 2; sharp mode starts at 1 from 3841. A width
// below 1 leaves the remembered level to decide. The result is only returned, not stored.
int AdaptiveQualityEngine::initialRelayScaleLevel(int rememberedLevel) const
{
    const int w = m_sourceWidth;
    int level = std::max(rememberedLevel, 0);
    if (w >= 1) {
        if (m_qualityMode == VideoQualityMode::fluid) {
            if (w >= 3841) {
                level = std::max(level, 2);
            } else if (w >= 2561) {
                level = std::max(level, 1);
            }
        } else if (w >= 3841) {
            level = std::max(level, 1);
        }
    }
    return std::min(level, bottomLevel());
}

// A restart begun while another is still being judged replaces it, and the earlier one gets no
// outcome.
void AdaptiveQualityEngine::beginRestartJudging(const QualitySnapshot& before)
{
    m_preRestartSnapshot = before;
    m_postRestartPolls.clear();
}

std::optional<ICERestartOutcome> AdaptiveQualityEngine::takePendingOutcome()
{
    auto outcome = std::move(m_pendingOutcome);
    // Needed because a moved-from optional still counts as holding a value; without it the same
    // outcome would be offered again.
    m_pendingOutcome.reset();
    return outcome;
}

void AdaptiveQualityEngine::processPostRestartPoll(std::optional<double> loss, std::optional<double> rtt)
{
    if (!m_preRestartSnapshot) {
        return;
    }
    const std::size_t earlier = m_postRestartPolls.size();
    // Stored before the stability test, which must see the current poll among its last three.
    m_postRestartPolls.push_back({loss, rtt});
    // Judged once the figures settle (from the third poll on), and at the tenth regardless.
    if (earlier < 2) {
        return;
    }
    if (earlier >= 9 || isPostRestartStable()) {
        evaluateRestartOutcome(loss, rtt);
    }
}

// Stable means that the last three polls lie close together: losses of 1.0, 2.0 and 2.4 spread by
// 1.4 and pass the 1.5 limit. With fewer than two values a figure cannot show a spread and does
// not hold up the verdict.
bool AdaptiveQualityEngine::isPostRestartStable() const
{
    if (m_postRestartPolls.size() < 3) {
        return false;
    }
    std::vector<double> losses;
    std::vector<double> rtts;
    for (auto it = m_postRestartPolls.end() - 3; it != m_postRestartPolls.end(); ++it) {
        if (it->loss) {
            losses.push_back(*it->loss);
        }
        if (it->rtt) {
            rtts.push_back(*it->rtt);
        }
    }
    // Dereferences both ends, so it needs a non-empty list; the size tests below ensure that.
    const auto spread = [](const std::vector<double>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return *hi - *lo;
    };
    if (losses.size() >= 2 && spread(losses) > 1.5) {
        return false;
    }
    if (rtts.size() >= 2 && spread(rtts) > 0.025) {
        return false;
    }
    return true;
}

void AdaptiveQualityEngine::evaluateRestartOutcome(std::optional<double> loss, std::optional<double> rtt)
{
    if (!m_preRestartSnapshot) {
        return;
    }
    const QualitySnapshot before = *m_preRestartSnapshot;
    // Clearing the snapshot ends the judging: processPostRestartPoll ignores polls until the next
    // beginRestartJudging.
    m_preRestartSnapshot.reset();
    m_postRestartPolls.clear();

    // An absent figure counts as 0 on either side.
    const double dLoss = loss.value_or(0.0) - before.loss.value_or(0.0);
    const double dRtt = rtt.value_or(0.0) - before.rtt.value_or(0.0);
    const bool worse = dRtt > 0.05 || dLoss > 2.0;
    const bool better = dRtt < -0.05 || dLoss < -2.0;
    using C = ICERestartOutcome::Classification;
    // Mixed results cancel out: a round trip falling from 0.30 to 0.20 s while loss rises from 1
    // to 4 is both better and worse, hence noChange.
    const C classification = (better && !worse) ? C::improved : (worse && !better) ? C::worse : C::noChange;

    ICERestartOutcome outcome;
    outcome.before = before;
    outcome.after = QualitySnapshot{loss, rtt, m_currentScaleLevel, std::nullopt};
    outcome.classification = classification;
    outcome.pathChange = PathChangeType::unknown; // the client knows the path
    // Replaces an outcome that has not been taken yet.
    m_pendingOutcome = outcome;
}

} // namespace vornix::stats
