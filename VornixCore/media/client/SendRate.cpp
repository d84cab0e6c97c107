#include "VornixCore/media/client/SendRate.h"

#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vornix::media {

namespace {

constexpr std::chrono::seconds kEstimateValidFor{3}; // a receiver's REMB, since it came

} // namespace

void SendRate::start()
{
    if (m_timer.isActive()) {
        return;
    }
    m_timer = m_clock.repeating(std::chrono::seconds(1), [this] { tick(); });
}

void SendRate::stop()
{
    m_timer.cancel();
    m_generation = 0;
}

void SendRate::tick()
{
    const auto& pc = m_lines.connection;
    if (!pc) {
        return;
    }
    if (m_generation != m_lines.generation) {
        // A new connection starts from the start rate: what the old path carried says nothing.
        m_generation = m_lines.generation;
        m_controller = SendRateController();
        m_seenReports.clear();
        m_seenEstimate.reset();
        m_applied.reset();
        m_loggedEstimate = 0;
        m_encoderLoad = EncoderLoad();
        m_appliedEncoderStep.reset();
        m_measuredScreen = nullptr;
    }
    const auto screen = m_lines.screen ? m_lines.screen->videoBranch().get() : nullptr;
    const auto webcam = m_lines.webcam ? m_lines.webcam->videoBranch().get() : nullptr;
    std::vector<std::uint32_t> video;
    RateFeedback feedback;
    feedback.at = m_clock.monotonicSeconds();
    feedback.sending = false;
    // Until the receiver says what it takes, growth stops at what the largest picture we send needs.
    std::optional<std::int64_t> ceiling;
    for (const VideoSendBranch* branch : {screen, webcam}) {
        if (!branch) {
            continue;
        }
        video.push_back(branch->ssrc());
        if (branch->isFeeding()) {
            feedback.sending = true;
            const auto [width, height] = branch->sourceSize();
            const auto c = SendRateController::blindCeilingFor(width, height, branch->requestedMaxFramerate());
            ceiling = std::max(ceiling.value_or(0), c);
        }
    }
    const auto& book = pc->reportBook();
    for (const auto& report : book->reports()) {
        if (std::find(video.begin(), video.end(), report.ssrc) == video.end()) {
            continue;
        }
        auto seen = m_seenReports.find(report.ssrc);
        if (seen != m_seenReports.end() && report.receivedAt <= seen->second) {
            continue; // counted already
        }
        m_seenReports[report.ssrc] = report.receivedAt;
        feedback.fractionLost = std::max(feedback.fractionLost.value_or(0.0), report.fractionLost);
        if (report.roundTripTime) {
            feedback.roundTrip = std::max(feedback.roundTrip.value_or(0.0), *report.roundTripTime);
        }
    }
    // The receiver's estimate holds until a newer one comes (it sends one a second while it
    // limits): taken only when fresh, the estimate grew past it between two of them.
    if (const auto estimate = book->receiverEstimate();
        estimate && m_clock.monotonicNow() - estimate->receivedAt < kEstimateValidFor) {
        m_seenEstimate = estimate->receivedAt;
        feedback.receiverEstimate = estimate->bitsPerSecond;
    }
    const TransportFeedbackSummary transport = book->takeTransportFeedback();
    if (transport.windows > 0) {
        feedback.transportLoss = transport.worstLoss;
        // Most of the second's windows, so one burst (a key frame) spreading on the way is not a
        // growing queue.
        if (transport.queueGrowing * 2 > transport.windows) {
            feedback.deliveredBitrate = transport.receivedBitrate;
        }
    }
    m_controller.setBlindCeiling(ceiling.value_or(SendRateController::blindCeilingFor(0, 0, 0)));
    const SendLimit& limit = m_controller.update(feedback);
    const std::int64_t estimate = m_controller.estimate();
    if (!m_applied || m_applied->step != limit.step
        || std::llabs(estimate - m_loggedEstimate) * 5 > std::max<std::int64_t>(m_loggedEstimate, 1)) {
        VUru::log(QStringLiteral("[Congestion] estimate=%1kbps (%2) step=%3 scale=%4 fps=%5 loss=%6% rtt=%7")
                      .arg(estimate / 1000)
                      .arg(QString::fromLatin1(*m_controller.lastReason() ? m_controller.lastReason() : "held"))
                      .arg(limit.step)
                      .arg(limit.scaleDownBy, 0, 'f', 2)
                      .arg(limit.maxFramerate)
                      .arg(feedback.fractionLost ? QString::number(*feedback.fractionLost * 100.0, 'f', 1)
                                                 : QStringLiteral("?"))
                      .arg(feedback.roundTrip ? QString::number(std::lround(*feedback.roundTrip * 1000.0)) + "ms"
                                              : QStringLiteral("?"))
                  + (transport.windows > 0
                         ? QStringLiteral(" twcc=%1/%2").arg(transport.queueGrowing).arg(transport.windows)
                         : QString()));
        m_loggedEstimate = estimate;
    }
    const int stepBefore = m_encoderLoad.index();
    const EncoderStep& encoderStep =
        m_encoderLoad.update(screenEncodeSeconds(screen), EncoderStep{limit.maxFramerate, limit.scaleDownBy});
    if (m_encoderLoad.index() != stepBefore) {
        VUru::log(QStringLiteral("[Congestion] encoder load level=%1 fps=%2 scale=%3")
                      .arg(m_encoderLoad.index())
                      .arg(encoderStep.maxFramerate)
                      .arg(encoderStep.scaleDownBy, 0, 'f', 2));
    }
    const int feeding = (screen && screen->isFeeding() ? 1 : 0) | (webcam && webcam->isFeeding() ? 2 : 0);
    // Applied again when the limit, a line's sender (a codec the answer chose) or what sends changed.
    if (!m_applied || *m_applied != limit || screen != m_appliedScreen || webcam != m_appliedWebcam
        || feeding != m_appliedFeeding || m_appliedEncoderStep != encoderStep) {
        m_appliedEncoderStep = encoderStep;
        m_appliedScreen = screen;
        m_appliedWebcam = webcam;
        m_appliedFeeding = feeding;
        apply(limit);
    }
}

void SendRate::apply(const SendLimit& limit)
{
    m_applied = limit;
    const auto screen = m_lines.screen ? m_lines.screen->videoBranch() : nullptr;
    const auto webcam = m_lines.webcam ? m_lines.webcam->videoBranch() : nullptr;
    if (const auto audio = m_lines.audio ? m_lines.audio->audioBranch() : nullptr) {
        audio->setBitrateLimit(SendRateController::voiceShareFor(limit.bitrate).bitrate);
    }
    const std::int64_t video = SendRateController::videoBitrateFor(limit.bitrate);
    const bool webcamSends = webcam && webcam->isFeeding();
    const bool screenSends = screen && screen->isFeeding();
    // The screen takes most: the webcam gets a quarter while both send, up to its own ceiling.
    std::int64_t webcamShare = std::min(kWebcamMaxBitrate, screenSends ? video / 4 : video);
    if (screen) {
        // The lower frame rate and the smaller picture of the path's limit and the encoder's own.
        const EncoderStep sent = lowerOf(m_encoderLoad.current(), {limit.maxFramerate, limit.scaleDownBy});
        // Any step below the full picture is the path's doing: the statistics then say the screen is
        // limited by bandwidth, which is what a relayed path's quality engine reads as a degraded
        // poll. Without it, once this cut stopped the loss, the engine saw a clean path and never
        // took its own steps down, nor remembered the level the relay needed.
        screen->setSendLimit(std::max<std::int64_t>(video - (webcamSends ? webcamShare : 0), 100'000), sent.scaleDownBy,
                             sent.maxFramerate, limit.step > 0);
    }
    if (webcam) {
        // The camera's picture is small already; only its rate follows.
        webcam->setSendLimit(std::max<std::int64_t>(webcamShare, 50'000), 1.0, limit.maxFramerate, limit.step > 0);
    }
}

std::optional<double> SendRate::screenEncodeSeconds(const VideoSendBranch* screen)
{
    const auto figures = screen && screen->isFeeding() ? screen->frameFigures() : std::nullopt;
    if (!figures) {
        m_measuredScreen = nullptr;
        return std::nullopt;
    }
    const bool known = m_measuredScreen == screen;
    const double spent = figures->totalProcessingTime - m_encodeSecondsBefore;
    const long long frames = static_cast<long long>(figures->framesOut) - m_framesBefore;
    m_measuredScreen = screen;
    m_encodeSecondsBefore = figures->totalProcessingTime;
    m_framesBefore = static_cast<long long>(figures->framesOut);
    if (!known || frames <= 0 || spent < 0) {
        return std::nullopt;
    }
    return spent / double(frames);
}

} // namespace vornix::media
