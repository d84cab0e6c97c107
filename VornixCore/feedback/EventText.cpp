/*
 * Turns session events into readable text. displayDescription() visits an event's kind with
 * Describe, whose overloads build the sentence; the quality and audio snapshots first collect
 * their optional fields into a list and join it. Numbers pass through a few small formatters, so
 * the text is the same in each locale, and doubles shown as whole numbers go through
 * wholeNumber(), which cannot overflow. peerSuffix(), formatDuration() and formatOffset() stand
 * apart from the visitor and supply the peer and time pieces of a line.
 */
#include "VornixCore/feedback/EventText.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <cmath>
#include <limits>

namespace vornix::feedback {

namespace k = events::kinds;

namespace {

// The arrow and the dash carry their own spaces, while the up and down marks have none and sit
// directly against a number. All four are built during static initialisation, so the functions
// that use them must not be called from another file's static initialisers.
const QString arrow = QStringLiteral(" \u2192 ");  // " → "
const QString up = QStringLiteral("\u2191");       // ↑
const QString down = QStringLiteral("\u2193");     // ↓
const QString emDash = QStringLiteral(" \u2014 "); // " — "

// QString::asprintf formats in the C locale whatever the process locale is.
QString fixed(const char* format, double value)
{
    return QString::asprintf(format, value);
}

// Narrower integers widen to 64 bits on the way in. QString::number adds no group separators, so
// 1200000 stays "1200000".
QString num(int64_t value)
{
    return QString::number(value);
}

// Cuts the fraction off instead of rounding: 59.94 gives "59", where the "%.0f" format used
// elsewhere would give "60".
QString whole(double value)
{
    return QString::number(wholeNumber(value));
}

template <class E>
QString name(E value)
{
    // The length is passed along with the pointer, so the text needs no terminating zero.
    const auto raw = events::rawValue(value);
    return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
}

// The shortest text that reads back as the same value, with ".0" for whole numbers.
QString shortest(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 2.0 comes out of the conversion as "2" and becomes "2.0", while 1.25 is left alone. Text
    // with an exponent, infinity and NaN must not get the suffix, as "1e+30.0" or "inf.0" would
    // not be numbers.
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

// The separator goes only between parts, so a field that was left out leaves no gap. With no parts
// the result is the head alone.
QString joined(const QString& head, const QStringList& parts, const QString& separator)
{
    return head + parts.join(separator);
}

// The order of the tests is the order in the text. With codec "VP9", a round trip of 23.7 and a
// loss of 0.5, and nothing else set, the parts join to "VP9, 23ms RTT, 0.5% loss".
QStringList qualityParts(const events::QualitySnapshotData& d)
{
    QStringList parts;
    if (d.codec)
        parts << *d.codec;
    if (d.encoderImpl)
        parts << *d.encoderImpl;
    if (d.rttMs)
        parts << whole(*d.rttMs) + QStringLiteral("ms RTT");
    // The value is already a percentage and is printed unscaled. A loss of zero is shown here,
    // unlike in the audio parts.
    if (d.packetLoss)
        parts << fixed("%.1f%% loss", *d.packetLoss);
    if (d.fps)
        parts << whole(*d.fps) + QStringLiteral("fps");
    if (d.resolution)
        parts << *d.resolution;
    // Floating-point division keeps the fraction: 2,560,000 gives "2.6 Mbps".
    if (d.instantBitrateBps)
        parts << fixed("%.1f Mbps", double(*d.instantBitrateBps) / 1'000'000.0);
    if (d.connectionType)
        parts << *d.connectionType;
    if (d.transport)
        parts << *d.transport;
    // "none" is treated like a missing value, so the part appears only when something limits the
    // encoder.
    if (d.encoderLimit && *d.encoderLimit != QLatin1String("none"))
        parts << QStringLiteral("limit:") + *d.encoderLimit;
    // Missing and false read the same: both leave the flag out.
    if (d.bandwidthLimited.value_or(false))
        parts << QStringLiteral("BW-LIMITED");
    if (d.cpuLimited.value_or(false))
        parts << QStringLiteral("CPU-LIMITED");
    // Level 0 is left out, so the part shows up only once a scale step is in force.
    if (d.scaleLevel && *d.scaleLevel >= 1)
        parts << QStringLiteral("scale:") + num(*d.scaleLevel);
    if (d.avgQp)
        parts << fixed("qp:%.0f", *d.avgQp);
    if (d.bitsPerPixel)
        parts << fixed("bpp:%.3f", *d.bitsPerPixel);
    if (d.e2eMs)
        parts << fixed("e2e:%.0fms", *d.e2eMs);
    // Small jitter is left out: 0.5 prints nothing and 0.6 prints "jitter:0.6ms". A NaN fails the
    // comparison and is dropped too.
    if (d.jitterMs && *d.jitterMs > 0.5)
        parts << fixed("jitter:%.1fms", *d.jitterMs);
    // Shown only when both sizes are known and differ, which means the picture was resized before
    // encoding. The comparison is on the text, so both must be written in the same form.
    if (d.sourceResolution && d.encodedResolution && *d.sourceResolution != *d.encodedResolution)
        parts << QStringLiteral("src:") + *d.sourceResolution;
    if (d.qualityMode)
        parts << *d.qualityMode;
    // This counter and the ones below are shown whenever present, so "drops:0" means a count of
    // zero was reported, not that the count is unknown.
    if (d.framesDropped)
        parts << QStringLiteral("drops:") + num(*d.framesDropped);
    if (d.freezeCount)
        parts << QStringLiteral("freezes:") + num(*d.freezeCount);
    if (d.totalFreezeDurationS)
        parts << fixed("froze:%.1fs", *d.totalFreezeDurationS);
    if (d.nackCount)
        parts << QStringLiteral("nack:") + num(*d.nackCount);
    if (d.pliCount)
        parts << QStringLiteral("pli:") + num(*d.pliCount);
    if (d.contentType)
        parts << *d.contentType;
    return parts;
}

// Works like qualityParts(), but most measurements have to pass a threshold, which keeps the line
// short while the sound is good.
QStringList audioParts(const events::AudioSnapshotData& d)
{
    QStringList parts;
    if (d.codec)
        parts << *d.codec;
    if (d.sampleRate)
        parts << num(*d.sampleRate) + QStringLiteral("Hz");
    if (d.jitterMs && *d.jitterMs > 0.5)
        parts << fixed("jitter:%.1fms", *d.jitterMs);
    if (d.jitterBufferMs)
        parts << fixed("jbuf:%.1fms", *d.jitterBufferMs);
    // Already a percentage, unlike the three ratios below, which are fractions and need the factor
    // of 100.
    if (d.packetLoss && *d.packetLoss > 0)
        parts << fixed("loss:%.1f%%", *d.packetLoss);
    // The threshold of 0.001 is 0.1%, the smallest step that one decimal can show. A ratio of
    // 0.0234 prints "concealed:2.3%".
    if (d.concealmentRatio && *d.concealmentRatio > 0.001)
        parts << fixed("concealed:%.1f%%", *d.concealmentRatio * 100);
    if (d.stretchedRatio && *d.stretchedRatio > 0.001)
        parts << fixed("stretched:%.1f%%", *d.stretchedRatio * 100);
    if (d.compressedRatio && *d.compressedRatio > 0.001)
        parts << fixed("compressed:%.1f%%", *d.compressedRatio * 100);
    // The remainder is dropped: 63,999 bits per second gives "63kbps".
    if (d.bitrateBps)
        parts << num(*d.bitrateBps / 1000) + QStringLiteral("kbps");
    return parts;
}

// One overload per kind; a kind added to the vocabulary without a line here fails to compile.
struct Describe {
    QString operator()(const k::SignalingConnected&) const { return QStringLiteral("Signaling connected"); }
    QString operator()(const k::SignalingDisconnected&) const { return QStringLiteral("Signaling disconnected"); }
    QString operator()(const k::SignalingReconnect& e) const
    {
        return QStringLiteral("Signaling reconnect (attempt ") + num(e.attempt) + u')';
    }
    QString operator()(const k::SignalingMessage& e) const
    {
        return QStringLiteral("Signaling ") + name(e.direction) + QStringLiteral(": ") + e.type;
    }
    QString operator()(const k::CallStateChange& e) const
    {
        return QStringLiteral("Call state: ") + e.from + arrow + e.to;
    }
    QString operator()(const k::IceConnectionStateChange& e) const
    {
        return QStringLiteral("ICE: ") + e.from + arrow + e.to;
    }
    QString operator()(const k::IceCandidate& e) const
    {
        return QStringLiteral("ICE candidate (") + (e.isRemote ? QStringLiteral("remote") : QStringLiteral("local"))
               + QStringLiteral("): ") + e.type + u' ' + e.proto;
    }
    QString operator()(const k::IceRestart& e) const { return QStringLiteral("ICE restart: ") + e.reason; }
    // Puts the local type before the remote one: a relayed path reads like "Connection: relayed
    // relay/host udp".
    QString operator()(const k::ConnectionTypeChange& e) const
    {
        return QStringLiteral("Connection: ") + (e.isRelayed ? QStringLiteral("relayed") : QStringLiteral("direct"))
               + u' ' + e.localType + u'/' + e.remoteType + u' ' + e.proto;
    }
    QString operator()(const k::TrackAdded& e) const
    {
        return QStringLiteral("Track added: ") + name(e.kind) + QStringLiteral(" (") + name(e.source) + u')';
    }
    QString operator()(const k::TrackRemoved& e) const
    {
        return QStringLiteral("Track removed: ") + name(e.kind) + QStringLiteral(" (") + name(e.source) + u')';
    }
    QString operator()(const k::QualitySnapshot& e) const
    {
        return joined(QStringLiteral("Quality: "), qualityParts(e.data), QStringLiteral(", "));
    }
    // Shares the "Quality: " prefix with the snapshot line above; the arrow between the two states
    // tells a reader which one it is.
    QString operator()(const k::ConnectionQualityChange& e) const
    {
        return QStringLiteral("Quality: ") + e.from + arrow + e.to;
    }
    QString operator()(const k::ScreenShareStarted& e) const
    {
        // Formatted directly, not through num(), so the id keeps its own integer type instead of
        // being converted to a signed 64-bit one.
        return QStringLiteral("Screen share started (display ") + QString::number(e.displayId) + QStringLiteral(", ")
               + e.resolution + u')';
    }
    QString operator()(const k::ScreenShareStopped&) const { return QStringLiteral("Screen share stopped"); }
    QString operator()(const k::FeatureUsed& e) const { return QStringLiteral("Feature: ") + e.name; }
    QString operator()(const k::Error& e) const
    {
        return QStringLiteral("Error [") + e.component + QStringLiteral("]: ") + e.message;
    }
    QString operator()(const k::Warning& e) const
    {
        return QStringLiteral("Warning [") + e.component + QStringLiteral("]: ") + e.message;
    }
    // A peer without a name is written as "unknown", so the arrow always has something on its
    // right.
    QString operator()(const k::SessionStarted& e) const
    {
        return QStringLiteral("Session started as ") + e.role + QStringLiteral(" (") + e.localUserName + arrow
               + e.peerName.value_or(QStringLiteral("unknown")) + u')';
    }
    QString operator()(const k::SessionEnded& e) const
    {
        // Converted once, so minutes and seconds come from the same whole number: 125.9 becomes
        // 125 and reads "2m 5s". Unlike formatDuration(), the minutes are printed even when they
        // are zero, so 45 reads "0m 45s".
        const int64_t n = wholeNumber(e.durationSeconds);
        return QStringLiteral("Session ended: ") + e.reason + QStringLiteral(" (duration: ") + num(n / 60)
               + QStringLiteral("m ") + num(n % 60) + QStringLiteral("s)");
    }
    QString operator()(const k::QualityLimitationChange& e) const
    {
        return QStringLiteral("Quality limitation: ") + e.reason;
    }
    QString operator()(const k::CodecChange& e) const
    {
        return QStringLiteral("Codec: ") + e.codec + QStringLiteral(" (") + e.implementation + QStringLiteral(", ")
               + (e.isHardware ? QStringLiteral("hardware") : QStringLiteral("software")) + u')';
    }
    QString operator()(const k::BitrateSnapshot& e) const
    {
        // Both rates lose their remainder, so anything under 1000 bits per second shows as 0kbps.
        return QStringLiteral("Bitrate: ") + up + num(e.sendBps / 1000) + QStringLiteral("kbps ") + down
               + num(e.receiveBps / 1000) + QStringLiteral("kbps");
    }
    QString operator()(const k::EncodeTimeSnapshot& e) const
    {
        // The time is rounded to one decimal but the frame rates are cut: 4.27, 59.94 and 60 give
        // "4.3ms avg, 59/60fps".
        return QStringLiteral("Encode: ") + fixed("%.1f", e.avgMs) + QStringLiteral("ms avg, ") + whole(e.fps) + u'/'
               + whole(e.targetFps) + QStringLiteral("fps");
    }
    QString operator()(const k::JitterSnapshot& e) const
    {
        return QStringLiteral("Jitter: ") + fixed("%.1f", e.jitterMs) + QStringLiteral("ms, buffer ")
               + fixed("%.1f", e.jitterBufferMs) + QStringLiteral("ms");
    }
    QString operator()(const k::AudioSnapshot& e) const
    {
        return joined(QStringLiteral("Audio: "), audioParts(e.data), QStringLiteral(", "));
    }
    QString operator()(const k::DisplayConfigChanged& e) const
    {
        return QStringLiteral("Display config: ") + num(e.displays) + QStringLiteral(" display(s), ") + e.resolution;
    }
    QString operator()(const k::CaptureError& e) const { return QStringLiteral("Capture error: ") + e.message; }
    QString operator()(const k::Renegotiation& e) const { return QStringLiteral("Renegotiation: ") + e.reason; }
    QString operator()(const k::AudioMuteChange& e) const
    {
        return QStringLiteral("Audio ") + (e.isMuted ? QStringLiteral("muted") : QStringLiteral("unmuted"))
               + QStringLiteral(" (") + name(e.actor) + u')';
    }
    QString operator()(const k::WebcamChange& e) const
    {
        // The blur setting can be on while the camera is off; it is mentioned only when the camera
        // is on, so that case reads "Webcam off".
        return QStringLiteral("Webcam ") + (e.enabled ? QStringLiteral("on") : QStringLiteral("off"))
               + (e.enabled && e.blurEnabled ? QStringLiteral(" (blur)") : QString());
    }
    QString operator()(const k::AudioDeviceChange& e) const { return QStringLiteral("Audio device: ") + e.device; }
    QString operator()(const k::AudioEngineActivated& e) const
    {
        return QStringLiteral("Audio engine: ") + e.mode + (e.fallback ? QStringLiteral(" (fallback)") : QString());
    }
    QString operator()(const k::DataChannelStateChange& e) const
    {
        return QStringLiteral("Data channel ") + e.channel + QStringLiteral(": ") + e.state;
    }
    QString operator()(const k::DataChannelThroughput& e) const
    {
        // Byte counts are printed in full, without scaling to larger units.
        return QStringLiteral("Data ") + e.channel + QStringLiteral(": ") + up + num(e.bytesSent) + QStringLiteral("B ")
               + down + num(e.bytesReceived) + u'B';
    }
    QString operator()(const k::InputSnapshot& e) const
    {
        return QStringLiteral("Input: ") + num(e.mouseEvents) + QStringLiteral(" mouse, ") + num(e.keyEvents)
               + QStringLiteral(" key, ") + num(e.scrollEvents) + QStringLiteral(" scroll, ") + num(e.dragEvents)
               + QStringLiteral(" drag");
    }
    QString operator()(const k::ClipboardSync& e) const
    {
        return QStringLiteral("Clipboard ") + name(e.direction) + QStringLiteral(": ") + e.contentType
               + QStringLiteral(" (") + num(e.bytes) + QStringLiteral("B)");
    }
    QString operator()(const k::TossletTransfer& e) const
    {
        return QStringLiteral("Tosslet ") + e.status + QStringLiteral(": ") + e.filename + QStringLiteral(" (")
               + num(e.bytes) + QStringLiteral("B)");
    }
    QString operator()(const k::LatencyMeasurement& e) const
    {
        return QStringLiteral("Latency: ") + fixed("%.1f", e.rttMs) + QStringLiteral("ms RTT");
    }
    QString operator()(const k::CursorHiddenChange& e) const
    {
        return e.isHidden ? QStringLiteral("Cursor hidden") : QStringLiteral("Cursor visible");
    }
    QString operator()(const k::WindowFocusChange& e) const
    {
        return e.isFocused ? QStringLiteral("Window focused") : QStringLiteral("Window unfocused");
    }
    QString operator()(const k::PermissionChange& e) const
    {
        return QStringLiteral("Permission ") + e.type + QStringLiteral(": ")
               + (e.granted ? QStringLiteral("granted") : QStringLiteral("denied"));
    }
    QString operator()(const k::SignalingTiming& e) const
    {
        return QStringLiteral("Timing ") + e.event + QStringLiteral(": ") + fixed("%.0f", e.durationMs)
               + QStringLiteral("ms");
    }
    QString operator()(const k::AdaptationAction& e) const
    {
        // Level and reason are independent, so either can appear without the other. With both,
        // action "down", level 2 and reason "cpu" read "Adaptation: down (level 2) — cpu".
        QString text = QStringLiteral("Adaptation: ") + e.action;
        if (e.level)
            text += QStringLiteral(" (level ") + num(*e.level) + u')';
        if (e.reason)
            text += emDash + *e.reason;
        return text;
    }
    QString operator()(const k::IceRestartOutcome& e) const
    {
        return QStringLiteral("ICE restart outcome: ") + e.classification
               + (e.pathChange ? QStringLiteral(" (") + *e.pathChange + u')' : QString());
    }
    // Written in base 16 without leading zeros, so flags of 10 read "features=0xa".
    QString operator()(const k::SessionSummary& e) const
    {
        // A negative value (never recorded) prints as its 64-bit two's complement.
        return QStringLiteral("Summary: features=0x") + QString::number(static_cast<quint64>(e.featureFlags), 16);
    }
    QString operator()(const k::ViewerScreenInfo& e) const
    {
        return QStringLiteral("Viewer screen: ") + num(e.width) + u'x' + num(e.height);
    }
    QString operator()(const k::FilterModeChange& e) const { return QStringLiteral("Filter mode: ") + e.mode; }
    QString operator()(const k::ViewerDisplayInfo& e) const
    {
        // A missing number leaves a question mark instead of vanishing as in the snapshot lines,
        // so the fields keep their places. A scale factor of 2 with no video scale begins
        // "Display: 2.0x retina, video ?x".
        const QString unknown = QStringLiteral("?");
        return QStringLiteral("Display: ") + shortest(e.backingScaleFactor) + QStringLiteral("x retina, video ")
               + (e.videoScale ? fixed("%.2f", *e.videoScale) : unknown) + QStringLiteral("x, ") + e.filterMode
               + QStringLiteral(", sharpen:") + (e.sharpenStrength ? fixed("%.1f", *e.sharpenStrength) : unknown)
               + QStringLiteral(" blend:") + (e.bilinearBlend ? fixed("%.2f", *e.bilinearBlend) : unknown);
    }
    QString operator()(const k::ChromaModeChange& e) const { return QStringLiteral("Chroma mode: ") + e.mode; }
    QString operator()(const k::EncodingProfileApplied& e) const
    {
        // The upper limit is in megabits and rounded to a whole number, so 7.6 shows as 8; the
        // lower one is in kilobits. Keep the two units in mind when comparing them.
        return QStringLiteral("Encoding: ") + e.mode + u'/'
               + (e.relay ? QStringLiteral("relay") : QStringLiteral("p2p")) + QStringLiteral(" max:")
               + fixed("%.0f", e.maxBitrateMbps) + QStringLiteral("Mbps min:") + num(e.minBitrateKbps)
               + QStringLiteral("kbps ") + num(e.maxFps) + QStringLiteral("fps");
    }
    QString operator()(const k::CaptureConfig& e) const
    {
        // The native size is added only when it differs from the captured one, as in "1920x1080
        // (native 3840x2160)".
        const QString native = e.nativeResolution != e.captureResolution
                                   ? QStringLiteral(" (native ") + e.nativeResolution + u')'
                                   : QString();
        return QStringLiteral("Capture: ") + e.captureResolution + native + u' ' + e.pixelFormat + u' ' + e.colorSpace
               + QStringLiteral(" @") + num(e.fps) + QStringLiteral("fps");
    }
    QString operator()(const k::ConnectionTimeline& e) const
    {
        // Parts are key=value pairs set apart by spaces, not commas. The total and the candidate
        // count are always there; a stage appears only if its time was recorded. A total of 840,
        // an SDP time of 120 and six candidates of no listed type give "total=840ms sdp=120ms
        // candidates=6".
        QStringList parts{QStringLiteral("total=") + num(e.totalMs) + QStringLiteral("ms")};
        if (e.sdpMs)
            parts << QStringLiteral("sdp=") + num(*e.sdpMs) + QStringLiteral("ms");
        if (e.firstCandidateMs)
            parts << QStringLiteral("1stCandidate=") + num(*e.firstCandidateMs) + QStringLiteral("ms");
        if (e.iceCheckMs)
            parts << QStringLiteral("iceCheck=") + num(*e.iceCheckMs) + QStringLiteral("ms");
        parts << QStringLiteral("candidates=") + num(e.candidateCount);
        if (!e.candidateTypes.isEmpty())
            parts << u'[' + e.candidateTypes + u']';
        return joined(QStringLiteral("Connection timeline: "), parts, QStringLiteral(" "));
    }
    QString operator()(const k::IceFailureDiagnostic& e) const
    {
        // The square brackets are printed even when the list of types is empty, unlike in the
        // timeline above.
        return QStringLiteral("ICE failed at T+") + num(e.elapsedMs) + QStringLiteral("ms: ") + e.reason
               + QStringLiteral(" (") + num(e.candidateCount) + QStringLiteral(" candidates [") + e.candidateTypes
               + QStringLiteral("])");
    }
    QString operator()(const k::IceGatheringTimeout& e) const
    {
        return QStringLiteral("ICE gathering timed out after ") + whole(e.timeoutSeconds) + QStringLiteral("s (")
               + num(e.candidateCount) + QStringLiteral(" candidates)");
    }
    QString operator()(const k::SdpCodecInfo& e) const
    {
        // Codecs are listed by name but H264 profiles only by number, which keeps the line short.
        // With no profiles, the H264 part is left out.
        QString text = QStringLiteral("Codecs: ") + e.availableCodecs.join(QStringLiteral(", "));
        if (!e.h264Profiles.isEmpty())
            text += QStringLiteral(", H264: ") + num(e.h264Profiles.size()) + QStringLiteral(" profiles");
        return text;
    }
    QString operator()(const k::BundleStatus& e) const
    {
        return QStringLiteral("BUNDLE: ") + (e.bundled ? QStringLiteral("yes") : QStringLiteral("no"))
               + QStringLiteral(", ") + num(e.transportCount) + QStringLiteral(" transport(s)") + emDash + e.diagnosis;
    }
    // The protocol is given once, next to the local type, and the address belongs to the remote
    // side.
    QString operator()(const k::SelectedCandidatePair& e) const
    {
        return QStringLiteral("Selected pair: ") + e.localType + u'/' + e.proto + arrow + e.remoteType
               + QStringLiteral(" (") + e.remoteAddress + u')';
    }
    QString operator()(const k::BufferedCandidatesFlushed& e) const
    {
        return QStringLiteral("Flushed ") + num(e.count) + QStringLiteral(" buffered ICE candidates");
    }
};

} // namespace

// Cuts toward zero, so 1.9 gives 1 and -1.9 gives -1, and clamps what does not fit. A plain cast
// is undefined behaviour in C++ for NaN, infinity or a value out of range, so conversions of
// measured doubles should come through here.
int64_t wholeNumber(double value)
{
    // Has to be tested on its own: each comparison with NaN is false, so it would slip past both
    // limits and reach the cast.
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it would overflow the conversion.
    constexpr double limit = 9223372036854775808.0;
    // Equality counts as too large because the largest int64_t is 2^63 - 1.
    if (value >= limit)
        return std::numeric_limits<int64_t>::max();
    // Strictly less, because -2^63 is itself the smallest int64_t and converts exactly.
    if (value < -limit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

QString displayDescription(const events::SessionEventKind& kind)
{
    // The visitor holds no state, so a temporary one per call is enough; the type held in the kind
    // selects the overload.
    return kind.visit(Describe{});
}

// Gives an empty string when there is no peer id. Otherwise the text starts with two spaces, so it
// can be appended straight to a description, and shows at most eight characters: "3f2a91bc-77d0"
// gives "  (peer 3f2a91bc)".
QString peerSuffix(const events::SessionEvent& event)
{
    if (!event.peerId || event.peerId->isEmpty())
        return {};
    const QString& id = *event.peerId;
    // Characters as a reader counts them (grapheme clusters), not bytes or code units.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, id);
    // An id with fewer than eight characters never reaches the break, so the whole of it is kept.
    qsizetype end = id.size();
    int characters = 0;
    while (finder.toNextBoundary() != -1) {
        if (++characters == 8) {
            // The position is an index in UTF-16 code units, which is what left() expects, and it
            // lies on a boundary, so a combined character is not split.
            end = finder.position();
            break;
        }
    }
    return QStringLiteral("  (peer ") + id.left(end) + u')';
}

// Fractions are cut and hours are not split off: 59.9 gives "59s", 60 gives "1m 0s" and 3725 gives
// "62m 5s".
QString formatDuration(double seconds)
{
    const int64_t n = wholeNumber(seconds);
    if (n < 60)
        return num(n % 60) + u's';
    return num(n / 60) + QStringLiteral("m ") + num(n % 60) + u's';
}

// Writes minutes, seconds and one decimal. For 75.26 the total is 752 tenths, which splits into 75
// seconds and 2 tenths, then into 1 minute and 15 seconds: "+1:15.2".
QString formatOffset(double seconds)
{
    // NaN and negative offsets count as zero; otherwise the remainders below could be negative and
    // put a minus sign inside the text.
    const double t = std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
    // Counted in tenths first, so offsets stored on a tenth (1.2 s) never read one tenth less.
    const int64_t tenthsTotal = wholeNumber(t * 10);
    const int64_t w = tenthsTotal / 10;
    const int64_t tenths = tenthsTotal % 10;
    const int64_t m = w / 60;
    // Seconds are padded to two digits and minutes are not, so 5 seconds reads "+0:05.0". The cast
    // makes the argument match %lld, as int64_t is plain long on some platforms.
    return u'+' + num(m) + u':' + QString::asprintf("%02lld", static_cast<long long>(w - 60 * m)) + u'.' + num(tenths);
}

} // namespace vornix::feedback
