// The one-line texts of every event kind, their quality and audio parts with their strict
// thresholds, the peer mark, and the duration and offset columns, also under a comma locale.
#include "VornixCore/feedback/EventText.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <set>

using namespace vornix::events;
using namespace vornix::feedback;

namespace {

// Pairs a kind with the exact text expected for it. The payload structs from the kinds namespace
// convert to SessionEventKind in the braces, so a table row can name the payload directly.
struct Case {
    SessionEventKind kind;
    QString text;
};

// Decodes the literal as UTF-8, so arrows, dashes and combining marks in the expected texts are
// compared as real characters and not as separate bytes.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// One line per kind, in vocabulary order, with the values the text's examples use where it gives any.
std::vector<Case> everyKind()
{
    using namespace kinds;
    // Only a few fields are set here, because an unset optional figure leaves no gap or
    // placeholder in the line. The fractions show that both figures are cut and not rounded: 42.9
    // gives 42ms and 29.97 gives 29fps.
    QualitySnapshotData quality;
    quality.codec = u("VP9");
    quality.rttMs = 42.9;
    quality.fps = 29.97;
    AudioSnapshotData audio;
    audio.codec = u("opus");
    audio.sampleRate = 48000;
    // Many values sit where cutting and rounding differ, so keep them when editing rows. Cut: 1999
    // bps gives 1kbps, 5.9 s gives 5s, 125.9 s gives 2m 5s. Rounded: 4.26 gives 4.3ms and 7.6
    // gives 8Mbps. The display id 4294967295 is the largest unsigned 32-bit value and would print
    // as -1 if it went through a signed int. The features value 255 is written in hex as 0xff.
    return {
        {SignalingConnected{}, u("Signaling connected")},
        {SignalingDisconnected{}, u("Signaling disconnected")},
        {SignalingReconnect{3}, u("Signaling reconnect (attempt 3)")},
        {SignalingMessage{u("offer"), Direction::received}, u("Signaling received: offer")},
        {CallStateChange{u("ringing"), u("connected")}, u("Call state: ringing → connected")},
        {IceConnectionStateChange{u("checking"), u("connected")}, u("ICE: checking → connected")},
        {IceCandidate{u("srflx"), u("udp"), true}, u("ICE candidate (remote): srflx udp")},
        {IceRestart{u("network change")}, u("ICE restart: network change")},
        {ConnectionTypeChange{true, u("relay"), u("host"), u("udp")}, u("Connection: relayed relay/host udp")},
        {TrackAdded{TrackKind::video, TrackSource::screenShare}, u("Track added: video (screenShare)")},
        {TrackRemoved{TrackKind::audio, TrackSource::microphone}, u("Track removed: audio (microphone)")},
        {QualitySnapshot{quality}, u("Quality: VP9, 42ms RTT, 29fps")},
        {ConnectionQualityChange{u("good"), u("poor")}, u("Quality: good → poor")},
        {ScreenShareStarted{4294967295u, u("2560x1440")}, u("Screen share started (display 4294967295, 2560x1440)")},
        {ScreenShareStopped{}, u("Screen share stopped")},
        {FeatureUsed{u("ink")}, u("Feature: ink")},
        {Error{u("capture"), u("lost")}, u("Error [capture]: lost")},
        {Warning{u("audio"), u("glitch")}, u("Warning [audio]: glitch")},
        {SessionStarted{u("host"), u("u1"), u("Ann"), u("u2"), u("Ben")}, u("Session started as host (Ann → Ben)")},
        {SessionEnded{u("app_terminate"), 125.9}, u("Session ended: app_terminate (duration: 2m 5s)")},
        {QualityLimitationChange{u("cpu")}, u("Quality limitation: cpu")},
        {CodecChange{u("H264"), u("x264"), false}, u("Codec: H264 (x264, software)")},
        {BitrateSnapshot{1999, 25000}, u("Bitrate: ↑1kbps ↓25kbps")},
        {EncodeTimeSnapshot{4.26, 29.97, 30}, u("Encode: 4.3ms avg, 29/30fps")},
        {JitterSnapshot{3.26, 40.04}, u("Jitter: 3.3ms, buffer 40.0ms")},
        {AudioSnapshot{audio}, u("Audio: opus, 48000Hz")},
        {DisplayConfigChanged{2, 7, u("1920x1080")}, u("Display config: 2 display(s), 1920x1080")},
        {CaptureError{u("no frames")}, u("Capture error: no frames")},
        {Renegotiation{u("webcam")}, u("Renegotiation: webcam")},
        {AudioMuteChange{true, Actor::remote}, u("Audio muted (remote)")},
        {WebcamChange{true, true}, u("Webcam on (blur)")},
        {AudioDeviceChange{u("USB Mic")}, u("Audio device: USB Mic")},
        {AudioEngineActivated{u("voice"), true}, u("Audio engine: voice (fallback)")},
        {DataChannelStateChange{u("control"), u("open")}, u("Data channel control: open")},
        {DataChannelThroughput{u("ink"), 1200, 34}, u("Data ink: ↑1200B ↓34B")},
        {InputSnapshot{1, 2, 3, 4}, u("Input: 1 mouse, 2 key, 3 scroll, 4 drag")},
        {ClipboardSync{Direction::sent, u("text"), 12}, u("Clipboard sent: text (12B)")},
        {TossletTransfer{u("a.pdf"), 2048, u("completed")}, u("Tosslet completed: a.pdf (2048B)")},
        {LatencyMeasurement{12.34}, u("Latency: 12.3ms RTT")},
        {CursorHiddenChange{true}, u("Cursor hidden")},
        {WindowFocusChange{false}, u("Window unfocused")},
        {PermissionChange{u("microphone"), false}, u("Permission microphone: denied")},
        {SignalingTiming{u("answer"), 12.4}, u("Timing answer: 12ms")},
        {AdaptationAction{u("A"), 2, u("R")}, u("Adaptation: A (level 2) — R")},
        {IceRestartOutcome{u("recovered"), u("relay→direct")}, u("ICE restart outcome: recovered (relay→direct)")},
        {SessionSummary{255}, u("Summary: features=0xff")},
        {ViewerScreenInfo{1512, 982}, u("Viewer screen: 1512x982")},
        {FilterModeChange{u("lanczos")}, u("Filter mode: lanczos")},
        {ViewerDisplayInfo{2, std::nullopt, u("linear"), std::nullopt, std::nullopt},
         u("Display: 2.0x retina, video ?x, linear, sharpen:? blend:?")},
        {ChromaModeChange{u("444")}, u("Chroma mode: 444")},
        {EncodingProfileApplied{u("sharp"), true, 7.6, 300, 30},
         u("Encoding: sharp/relay max:8Mbps min:300kbps 30fps")},
        {CaptureConfig{u("B"), u("A"), u("C"), u("D"), 60}, u("Capture: A (native B) C D @60fps")},
        {ConnectionTimeline{850, 120, std::nullopt, std::nullopt, 4, QString()},
         u("Connection timeline: total=850ms sdp=120ms candidates=4")},
        {IceFailureDiagnostic{u("timeout"), 3, u("host,srflx"), 15000},
         u("ICE failed at T+15000ms: timeout (3 candidates [host,srflx])")},
        {IceGatheringTimeout{5.9, 2}, u("ICE gathering timed out after 5s (2 candidates)")},
        {SdpCodecInfo{{u("VP9"), u("H264")}, {u("42e01f")}}, u("Codecs: VP9, H264, H264: 1 profiles")},
        {BundleStatus{false, 3, u("split")}, u("BUNDLE: no, 3 transport(s) — split")},
        {SelectedCandidatePair{u("host"), u("relay"), u("udp"), u("10.0.0.2:3478")},
         u("Selected pair: host/udp → relay (10.0.0.2:3478)")},
        {BufferedCandidatesFlushed{6}, u("Flushed 6 buffered ICE candidates")},
    };
}

// Checks two things in one pass over the table: that each row's text matches, and that the rows
// together reach the whole vocabulary. A new kind therefore needs a row in everyKind() before this
// test passes again.
TEST(EventText, EveryKindHasItsLine)
{
    const auto cases = everyKind();
    std::set<size_t> covered;
    for (const auto& c : cases) {
        EXPECT_EQ(displayDescription(c.kind), c.text) << c.kind.caseKey();
        // A set of alternative indices counts a kind once however many rows it has, so a duplicate
        // row cannot hide a missing one.
        covered.insert(c.kind.index());
    }
    EXPECT_EQ(covered.size(), SessionEventKind::caseCount) << "a kind of the vocabulary has no case in this table";
}

TEST(EventText, OptionalPiecesAndTheirAbsence)
{
    using namespace kinds;
    // Rows come in contrast to those of everyKind(): a piece shown there is absent here, or the
    // other way round. Blur is dropped once the webcam is off, and the native size is dropped when
    // it equals the used one. A session end keeps its minutes even at zero (59.99 gives 0m 59s),
    // and a negative length is split toward zero, so -65 becomes -1m -5s.
    const std::vector<Case> cases = {
        {SessionEnded{u("x"), 59.99}, u("Session ended: x (duration: 0m 59s)")},
        {SessionStarted{u("viewer"), u("u1"), u("Ann"), std::nullopt, std::nullopt},
         u("Session started as viewer (Ann → unknown)")},
        {WebcamChange{false, true}, u("Webcam off")},
        {AudioEngineActivated{u("voice"), false}, u("Audio engine: voice")},
        {AdaptationAction{u("A"), std::nullopt, std::nullopt}, u("Adaptation: A")},
        {IceRestartOutcome{u("failed"), std::nullopt}, u("ICE restart outcome: failed")},
        {CaptureConfig{u("A"), u("A"), u("C"), u("D"), 30}, u("Capture: A C D @30fps")},
        {ConnectionTimeline{850, std::nullopt, 3, 40, 4, u("host")},
         u("Connection timeline: total=850ms 1stCandidate=3ms iceCheck=40ms candidates=4 [host]")},
        {SdpCodecInfo{{}, {}}, u("Codecs: ")},
        {ViewerDisplayInfo{1.5, 0.5, u("f"), 0.26, 1.0},
         u("Display: 1.5x retina, video 0.50x, f, sharpen:0.3 blend:1.00")},
        {QualitySnapshot{}, u("Quality: ")},
        {AudioSnapshot{}, u("Audio: ")},
        {ConnectionTypeChange{false, u("host"), u("host"), u("tcp")}, u("Connection: direct host/host tcp")},
        {CodecChange{u("H264"), u("vaapi"), true}, u("Codec: H264 (vaapi, hardware)")},
        {SessionEnded{u("x"), -65.0}, u("Session ended: x (duration: -1m -5s)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayDescription(c.kind), c.text) << c.kind.caseKey();
}

TEST(EventText, QualityPartsInOrderWithStrictThresholds)
{
    // Every part that can appear is filled in, so the single comparison below fixes order,
    // separators and number formats together. Whole-number figures differ in treatment: 12.9 ms
    // and 59.9 fps are cut to 12 and 59, while a qp of 31.6 is rounded to 32.
    QualitySnapshotData d;
    d.codec = u("VP9");
    d.encoderImpl = u("libvpx");
    d.rttMs = 12.9;
    d.packetLoss = 1.5;
    d.fps = 59.9;
    d.resolution = u("1920x1080");
    // Shown in megabits with one decimal: 2,460,000 / 1,000,000 = 2.46, which is rounded to 2.5
    // Mbps.
    d.instantBitrateBps = 2'460'000;
    d.connectionType = u("p2p");
    d.transport = u("udp");
    d.encoderLimit = u("cpu");
    d.bandwidthLimited = true;
    d.cpuLimited = true;
    d.scaleLevel = 2;
    d.avgQp = 31.6;
    d.bitsPerPixel = 0.0626;
    d.e2eMs = 80.4;
    // Just over the limit of 0.5, so the part appears, although one decimal makes it read as
    // 0.5ms. The test compares the raw value and not the printed one; the quiet case below uses
    // exactly 0.5 and shows nothing.
    d.jitterMs = 0.51;
    // The source size is printed as src only because it differs from the encoded size on the next
    // line. Making the two equal removes that part from the expected text.
    d.sourceResolution = u("3840x2160");
    d.encodedResolution = u("1920x1080");
    d.qualityMode = u("sharp");
    d.framesDropped = 3;
    d.freezeCount = 1;
    d.totalFreezeDurationS = 0.26;
    d.nackCount = 7;
    d.pliCount = 2;
    d.contentType = u("screen");
    // Shown nowhere.
    d.framesEncoded = 100;
    d.decodeMs = 3;
    d.firCount = 9;
    EXPECT_EQ(displayDescription(kinds::QualitySnapshot{d}),
              u("Quality: VP9, libvpx, 12ms RTT, 1.5% loss, 59fps, 1920x1080, 2.5 Mbps, p2p, udp, limit:cpu, "
                "BW-LIMITED, CPU-LIMITED, scale:2, qp:32, bpp:0.063, e2e:80ms, jitter:0.5ms, src:3840x2160, sharp, "
                "drops:3, freezes:1, froze:0.3s, nack:7, pli:2, screen"));

    // Each field is present but holds a value that hides its part: a limit of "none", a false
    // flag, scale 0, jitter exactly on 0.5, and equal source and encoded sizes. What remains is
    // the bare prefix with its trailing space.
    QualitySnapshotData quiet;
    quiet.encoderLimit = u("none");
    quiet.bandwidthLimited = false;
    quiet.scaleLevel = 0;
    quiet.jitterMs = 0.5;
    quiet.sourceResolution = u("1280x720");
    quiet.encodedResolution = u("1280x720");
    EXPECT_EQ(displayDescription(kinds::QualitySnapshot{quiet}), u("Quality: "));
    quiet.encodedResolution.reset(); // a source without an encoded size is not compared
    EXPECT_EQ(displayDescription(kinds::QualitySnapshot{quiet}), u("Quality: "));
}

TEST(EventText, AudioPartsInOrderWithStrictThresholds)
{
    // The stream id, the interval and the channel count are set as well, yet the expected text
    // holds none of them. They guard against such fields slipping into the line.
    AudioSnapshotData d;
    d.streamID = u("s1");
    d.intervalSeconds = 5;
    d.codec = u("opus");
    d.sampleRate = 48000;
    d.channels = 2;
    d.jitterMs = 2.26;
    d.jitterBufferMs = 60;
    d.packetLoss = 0.5;
    // The three ratios are fractions and are multiplied by 100 for display, so 0.0126 becomes 1.26
    // and then 1.3%. The packet loss above is already a percentage and is printed as 0.5%, not
    // 50%.
    d.concealmentRatio = 0.0126;
    d.stretchedRatio = 0.002;
    d.compressedRatio = 0.5;
    d.bitrateBps = 31999;
    EXPECT_EQ(displayDescription(kinds::AudioSnapshot{d}),
              u("Audio: opus, 48000Hz, jitter:2.3ms, jbuf:60.0ms, loss:0.5%, concealed:1.3%, stretched:0.2%, "
                "compressed:50.0%, 31kbps"));

    // Jitter at 0.5 and the two ratios at 0.001 lie exactly on their limits and must stay hidden.
    // The snapshot above, with a stretched ratio of 0.002, shows that a value past the limit
    // appears as 0.2%.
    AudioSnapshotData edge;
    edge.jitterMs = 0.5;
    edge.packetLoss = 0;
    edge.concealmentRatio = 0.001;
    edge.stretchedRatio = 0.001;
    edge.compressedRatio = 0.0;
    EXPECT_EQ(displayDescription(kinds::AudioSnapshot{edge}), u("Audio: "));
}

TEST(EventText, NumbersIgnoreACommaLocale)
{
    // A null locale only asks for the current setting. The returned pointer may be overwritten by
    // the next setlocale call, so the name is copied into a string before the locale is switched.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    // When the locale is not installed, setlocale returns null and changes nothing, so skipping
    // here leaves nothing to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale on this machine";
    // These checks are EXPECT and not ASSERT for a reason: an ASSERT would return on failure
    // before the locale is restored, and later tests in the same process would run with a decimal
    // comma.
    EXPECT_EQ(displayDescription(kinds::LatencyMeasurement{1.5}), u("Latency: 1.5ms RTT"));
    EXPECT_EQ(displayDescription(kinds::ViewerDisplayInfo{1.5, 0.5, u("f"), 0.26, 1.0}),
              u("Display: 1.5x retina, video 0.50x, f, sharpen:0.3 blend:1.00"));
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(EventText, PeerSuffixKeepsEightCharacters)
{
    // Only the peer id varies. The null date and zero offset are fillers, since the suffix is
    // built from the id alone.
    auto withPeer = [](std::optional<QString> id) {
        return SessionEvent{QDateTime(), 0, kinds::SignalingConnected{}, std::move(id)};
    };
    EXPECT_EQ(peerSuffix(withPeer(u("abcdefghijkl"))), u("  (peer abcdefgh)"));
    EXPECT_EQ(peerSuffix(withPeer(u("abc"))), u("  (peer abc)"));
    // An id that is present but empty counts as no peer, so no empty pair of brackets is printed.
    EXPECT_EQ(peerSuffix(withPeer(QString())), QString());
    EXPECT_EQ(peerSuffix(withPeer(std::nullopt)), QString());
    // Characters, not code units: a letter with a combining accent counts once.
    EXPECT_EQ(peerSuffix(withPeer(u("e\u0301bcdefghij"))), u("  (peer e\u0301bcdefgh)"));
}

TEST(EventText, DurationColumn)
{
    // Seconds are cut toward zero (59.9 gives 59s, -5.5 gives -5s), and minutes appear from 60 on
    // without ever turning into hours, so 3725 is 62m 5s. Infinity is held at the largest signed
    // 64-bit number: 9223372036854775807 / 60 is 153722867280912930 with 7 left over.
    const std::vector<std::pair<double, QString>> cases = {
        {45.9, u("45s")},
        {59.9, u("59s")},
        {60, u("1m 0s")},
        {125, u("2m 5s")},
        {3725, u("62m 5s")},
        {0, u("0s")},
        {-5.5, u("-5s")},
        {std::nan(""), u("0s")},
        {std::numeric_limits<double>::infinity(), u("153722867280912930m 7s")},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

TEST(EventText, OffsetColumn)
{
    // Tenths are cut, so 3599.99 stays at 59:59.9 and does not carry into the next minute.
    // Negative input becomes zero here, while formatDuration keeps the minus sign. The last rows
    // matter because 2.3 is stored slightly below 2.3: taking its fraction times ten and cutting
    // would give 2 and show +0:02.2.
    const std::vector<std::pair<double, QString>> cases = {
        {0, u("+0:00.0")},
        {65.37, u("+1:05.3")},
        {3600, u("+60:00.0")},
        {3599.99, u("+59:59.9")},
        {-3, u("+0:00.0")},
        {std::nan(""), u("+0:00.0")},
        // Stored on a tenth, shown on that tenth (never one less).
        {1.2, u("+0:01.2")},
        {2.3, u("+0:02.3")},
        {10.2, u("+0:10.2")},
        {4.6, u("+0:04.6")},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(formatOffset(seconds), text) << seconds;
}

} // namespace
