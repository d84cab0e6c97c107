/*
 * Decides how the two video lines send: which codecs they offer, in which order, and with what
 * bitrate, frame rate and scale. Codec lists are worked out from the engine's capabilities on each
 * request and put on the connection, while encodings are read from the transceiver, changed and
 * written back. The screen line has a direct and a relay profile, and the adaptation steers the
 * same line through the control that screenSender() returns. Calls that find their line missing do
 * nothing, so they can come before the lines exist.
 */
#include "VornixCore/media/client/SendProfiles.h"

#include "Platform/Log.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/client/LineText.h"

#include <algorithm>
#include <cmath>

namespace vornix::media {

namespace kinds = events::kinds;

namespace {

using linetext::print;
using linetext::q;

// Encoding limits of the two video lines.
struct EncodingLimits {
    // Both are in bits per second; the log lines divide by 1'000'000 for Mbps and by 1000 for
    // kbps.
    std::int64_t maxBitrate;
    std::int64_t minBitrate;
};
constexpr EncodingLimits kScreenDirect{50'000'000, 10'000'000};
constexpr EncodingLimits kScreenRelay{12'000'000, 2'000'000};
constexpr EncodingLimits kWebcam{800'000, 100'000};
constexpr int kMaxFps = 30;

} // namespace

// The screen line's encoding, as the adaptation speaks of it, over the transceiver's send branch:
// the scale becomes the branch's scaling caps, the bitrate the encoder's target, the frame-rate
// cap the branch's push-side cap; read-back comes from those elements.
class SendProfiles::ScreenSender final : public SendBranchControl {
public:
    // Set by screenSender() before the control is handed out. The methods below use it without a
    // null check.
    std::shared_ptr<RtpTransceiver> transceiver;

    void setEncoding(const ScreenEncoding& wanted) override
    {
        // Starts from the current encoding, so whatever the adaptation does not speak of keeps its
        // value.
        SendEncoding e = transceiver->encoding();
        e.scaleResolutionDownBy = wanted.scaleDownBy;
        // The adaptation writes "no limit" as 0 and the transceiver as an empty optional, so 0 or
        // less becomes empty here and encoding() turns it back into 0.
        e.maxBitrate = wanted.maxBitrate > 0 ? std::optional<std::int64_t>(wanted.maxBitrate) : std::nullopt;
        e.minBitrate = wanted.minBitrate > 0 ? std::optional<std::int64_t>(wanted.minBitrate) : std::nullopt;
        e.maxFramerate = double(std::max(0, wanted.maxFramerate)); // 0: no cap
        e.active = wanted.active;
        e.degradationPreference =
            wanted.maintainResolution ? DegradationPreference::maintainResolution : DegradationPreference::balanced;
        transceiver->setEncoding(e);
    }
    ScreenEncoding encoding() const override
    {
        const SendEncoding e = transceiver->encoding();
        ScreenEncoding out;
        out.scaleDownBy = e.scaleResolutionDownBy;
        out.maxBitrate = e.maxBitrate.value_or(0);
        out.minBitrate = e.minBitrate.value_or(0);
        // The transceiver holds a fractional rate and the adaptation a whole one: 29.97 reads back
        // as 30, and no cap as 0.
        out.maxFramerate = e.maxFramerate ? int(std::lround(*e.maxFramerate)) : 0;
        out.active = e.active;
        out.maintainResolution = e.degradationPreference == DegradationPreference::maintainResolution;
        return out;
    }
    void setMaxFramerate(int fps) override
    {
        // Changes the frame rate alone, leaving bitrates and scale as last set. A negative value
        // is raised to 0.
        SendEncoding e = transceiver->encoding();
        e.maxFramerate = double(std::max(0, fps));
        transceiver->setEncoding(e);
    }
};

SendProfiles::SendProfiles(ClientContext& context, ClientLines& lines, const ScreenFeed& feed,
                           ReceivedScreen receivedScreen)
    : m_context(context)
    , m_lines(lines)
    , m_feed(feed)
    , m_receivedScreen(std::move(receivedScreen))
    , m_screenSender(std::make_unique<ScreenSender>())
{
}

// Defined here because the unique_ptr to ScreenSender needs the complete type to delete it, and
// that type is known only in this file.
SendProfiles::~SendProfiles() = default;

// --- codec policy --------------------------------------------------------------------------------

std::vector<VideoCodecCapability> SendProfiles::screenCodecs() const
{
    // Worked out anew on each call, so a changed m_preferredCodec shows in the next result;
    // setPreferredCodec() relies on this to compare the orders.
    return VideoCodecPolicy::screen(MediaEngine::shared().videoSenderCapabilities(), m_preferredCodec, m_remoteClient);
}

std::vector<VideoCodecCapability> SendProfiles::webcamCodecs() const
{
    return VideoCodecPolicy::webcam(MediaEngine::shared().videoSenderCapabilities());
}

void SendProfiles::applyScreenCodecPolicy()
{
    if (m_lines.screen) {
        applyCodecs(screenCodecs(), m_lines.screen, QStringLiteral("screen"));
    }
}

void SendProfiles::applyWebcamCodecPolicy()
{
    if (!m_lines.webcam) {
        VUru::log(QStringLiteral("[WebRTC] applyWebcamCodecPolicy: no webcamTransceiver"));
        return;
    }
    applyCodecs(webcamCodecs(), m_lines.webcam, QStringLiteral("webcam"));
}

void SendProfiles::applyVideoCodecPolicies()
{
    applyScreenCodecPolicy();
    applyWebcamCodecPolicy();
}

void SendProfiles::applyCodecs(const std::vector<VideoCodecCapability>& codecs,
                               const std::shared_ptr<RtpTransceiver>& t, const QString& label)
{
    // An empty list is not passed on, so the line keeps the preferences it had.
    if (codecs.empty()) {
        VUru::log(QStringLiteral("[WebRTC] setCodecPreferences(%1): EMPTY policy, skipping").arg(label));
        return;
    }
    // Without a connection nothing is set, but the two log lines below still tell what the policy
    // chose.
    if (m_lines.connection) {
        m_lines.connection->setCodecPreferences(t, codecs);
    }
    VUru::log(QStringLiteral("[WebRTC] setCodecPreferences(%1): %2")
                  .arg(label, q(VideoCodecPolicy::quotedList(VideoCodecPolicy::names(codecs)))));
    const bool rtx = std::any_of(codecs.begin(), codecs.end(), [](const auto& c) { return c.name == "RTX"; });
    const bool vp8 = std::any_of(codecs.begin(), codecs.end(), [](const auto& c) { return c.name == "VP8"; });
    VUru::log(QStringLiteral("[E2E] codecPolicy stream=%1 lead=%2 rtx=%3 vp8=%4")
                  .arg(label, q(codecs.front().name), rtx ? "yes" : "no", vp8 ? "yes" : "no"));
}

void SendProfiles::setPreferredCodec(stats::PreferredCodec codec)
{
    if (codec == m_preferredCodec) {
        return;
    }
    // A preference that leaves the screen's codec order as it is (AV1 is never sent, so AV1 and
    // VP9 both lead with VP9) changes nothing on the wire: renegotiating would re-make the whole
    // connection for nothing, and a share's remote control and ink would start over on it.
    const auto before = VideoCodecPolicy::names(screenCodecs());
    // The old order has to be taken before this assignment, since screenCodecs() reads the field.
    m_preferredCodec = codec;
    applyScreenCodecPolicy();
    // Compares names in order, so a mere swap of two codecs already counts as a change and leads
    // to the renegotiation request below.
    if (VideoCodecPolicy::names(screenCodecs()) == before) {
        VUru::log(QStringLiteral("[WebRTC] Preferred codec changed to %1, the screen's codec order stays — no "
                                 "renegotiation")
                      .arg(QString::fromUtf8(preferredCodecName(codec))));
        return;
    }
    VUru::log(QStringLiteral("[WebRTC] Preferred codec changed to %1, requesting renegotiation")
                  .arg(QString::fromUtf8(preferredCodecName(codec))));
    m_context.report([](WebRTCClientDelegate& d, WebRTCClientProtocol& c) {
        d.webRTCClientDidRequestRenegotiation(c, QStringLiteral("codec_change"));
    });
}

// --- encodings -----------------------------------------------------------------------------------

void SendProfiles::setQualityMode(stats::VideoQualityMode mode)
{
    if (mode == m_qualityMode) {
        return;
    }
    // Stored before the profile is applied, because applyEncodingProfile() logs and records the
    // mode from this field.
    m_qualityMode = mode;
    // Uses the path last committed by the path monitor, so a mode change does not move the line
    // between the direct and relay profiles.
    applyEncodingProfile(m_context.sessionMetrics.isRelayed);
    print(QStringLiteral("[WebRTC] Quality mode changed to ") + stats::logText(mode));
}

void SendProfiles::applyEncodingProfile(bool relay)
{
    const auto& screen = m_lines.screen;
    // Without a send branch there is no encoding to set, so nothing is logged or recorded either.
    if (!screen || !screen->videoBranch()) {
        return;
    }
    // The path alone picks the limits: at most 50 Mbps direct and 12 Mbps relayed.
    const EncodingLimits limits = relay ? kScreenRelay : kScreenDirect;
    SendEncoding e = screen->encoding();
    e.maxBitrate = limits.maxBitrate;
    e.minBitrate = limits.minBitrate;
    e.maxFramerate = kMaxFps;
    e.active = true;
    e.degradationPreference = DegradationPreference::maintainResolution;
    screen->setEncoding(e);
    // Read back rather than assumed, so the log shows what the line really holds. The direct
    // profile gives max=50Mbps min=10000kbps fps=30 when it was taken as asked.
    const SendEncoding got = screen->encoding();
    print(QStringLiteral("[WebRTC] Encoding[0] confirmed: max=%1 min=%2 fps=%3")
              .arg(got.maxBitrate ? QString::number(*got.maxBitrate / 1'000'000) + "Mbps" : QStringLiteral("nil"),
                   got.minBitrate ? QString::number(*got.minBitrate / 1000) + "kbps" : QStringLiteral("nil"),
                   got.maxFramerate ? QString::number(*got.maxFramerate) : QStringLiteral("nil")));
    // A difference is only logged, and the minimum bitrate is not compared. The event below
    // records the requested limits, not those read back.
    if (!got.maxBitrate || *got.maxBitrate != limits.maxBitrate || !got.maxFramerate || *got.maxFramerate != kMaxFps) {
        print(QStringLiteral(
                  "[WebRTC] \u26a0\ufe0f Encoding[0] mismatch \u2014 requested max=%1Mbps fps=30, got different values")
                  .arg(limits.maxBitrate / 1'000'000));
    }
    print(QStringLiteral("[WebRTC] Applied %1 encoding profile (%2)")
              .arg(relay ? "relay" : "p2p", stats::logText(m_qualityMode)));
    m_context.record(kinds::EncodingProfileApplied{stats::logText(m_qualityMode), relay,
                                                   double(limits.maxBitrate) / 1'000'000.0, limits.minBitrate / 1000,
                                                   kMaxFps});
}

void SendProfiles::applyWebcamEncoding()
{
    if (!m_lines.webcam) {
        return;
    }
    // The webcam has one set of limits for direct and relayed paths, so it need not be applied
    // again when the path changes.
    SendEncoding e = m_lines.webcam->encoding();
    e.maxBitrate = kWebcam.maxBitrate;
    e.minBitrate = kWebcam.minBitrate;
    e.maxFramerate = kMaxFps;
    e.active = true;
    m_lines.webcam->setEncoding(e);
}

void SendProfiles::setAdaptiveResolution(std::int32_t width, std::int32_t height)
{
    const auto& screen = m_lines.screen;
    if (!screen || !screen->videoBranch() || width <= 0 || height <= 0) {
        return;
    }
    SendEncoding e = screen->encoding();
    const int source = m_feed.sourceWidth();
    // Only the width sets the scale, and it never enlarges: a 3840 wide source with a wanted width
    // of 1920 gives 2.0, a 1280 wide one gives 1.0. Before the first frame the source width is 0,
    // which also gives 1.0.
    e.scaleResolutionDownBy = source > width ? double(source) / double(width) : 1.0;
    screen->setEncoding(e);
    VUru::log(QStringLiteral("[Adaptive] adaptOutputFormat \u2192 %1x%2").arg(width).arg(height));
}

stats::AdaptiveQualityEngine& SendProfiles::qualityEngine()
{
    // Built on first use with the quality mode and source width of that moment; later calls return
    // the same engine. A first call before any frame was pushed passes a width of 0.
    if (!m_qualityEngine) {
        m_qualityEngine = std::make_unique<stats::AdaptiveQualityEngine>(m_qualityMode, m_feed.sourceWidth());
    }
    return *m_qualityEngine;
}

// --- screen line ---------------------------------------------------------------------------------

std::optional<QString> SendProfiles::screenMid() const
{
    if (m_lines.screen) {
        if (const auto mid = m_lines.screen->mid()) {
            return q(*mid);
        }
    }
    // Covers both a missing screen line and a line that has no mid yet; callers cannot tell the
    // two apart.
    return std::nullopt;
}

QSet<QString> SendProfiles::screenTrackIds() const
{
    // Gathers the ids of the screen track sent and the one received, so the set holds none, one or
    // two entries.
    QSet<QString> ids;
    if (m_lines.screen) {
        if (const auto track = m_lines.screen->senderVideoTrack()) {
            ids.insert(track->trackId());
        }
    }
    // Two checks are needed: the hook itself may be unset, and it may return no track.
    if (m_receivedScreen) {
        if (const auto received = m_receivedScreen()) {
            ids.insert(received->trackId());
        }
    }
    return ids;
}

SendBranchControl* SendProfiles::screenSender()
{
    if (!m_lines.screen || !m_lines.screen->videoBranch()) {
        return nullptr;
    }
    // Set anew on each call, so the control follows the line when the connection is replaced. It
    // is one shared object: a pointer handed out earlier moves to the new line too, and stays
    // owned by this class.
    m_screenSender->transceiver = m_lines.screen;
    return m_screenSender.get();
}

} // namespace vornix::media
