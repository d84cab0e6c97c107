#pragma once
// Turns webrtcbin's "get-stats" reply into the statistics entries the parser reads: types as text,
// members under their published names, and the faults of the GStreamer report mended from what the
// client knows of its own lines:
//   - under BUNDLE every RTP record carries the first pad's kind and codec, so kind and codec are
//     set again per line (by SSRC or payload type) and the line's mid is added;
//   - the selected candidate pair gets state "succeeded" and its round trip from the
//     remote-inbound report;
//   - the transport gets the RTP byte counters summed;
//   - frame-level figures (frames, size, rate, encode and decode time, key frames, encoder name,
//     the "cpu" limitation) come from the probes around encoders and decoders;
//   - the peer's report about each outbound stream comes from its RTCP (RtcpReportBook), since
//     webrtcbin shows only one report block per reporting source;
//   - a received stream whose jitter buffer the client tunes itself (the screen's), which
//     webrtcbin does not find, gets that buffer's loss and repair counters as webrtcbin gives them
//     for a buffer it finds ("packetsLost": given up on, "packetsDiscarded": came too late,
//     "packetsRepaired"), beside the retransmissions asked for ("gstRetransmissionsAsked") and
//     the asks per packet asked for ("gstAsksPerPacket").
// What GStreamer cannot give (freezes, jitter-buffer delay, concealment, a bandwidth estimate)
// stays absent rather than guessed.
#include "VornixCore/media/stats/FrameProbe.h"
#include "VornixCore/media/stats/RetransmissionWait.h"
#include "VornixCore/media/stats/RtcpReportBook.h"
#include "VornixCore/stats/StatEntry.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

typedef struct _GstStructure GstStructure;
typedef struct _GstPad GstPad;

namespace vornix::media {

// One m-line of the connection as the client knows it.
struct StatsLine {
    QString mid;          // empty while not negotiated
    QString kind;         // "audio" or "video"
    int payloadType = -1; // one payload type per line
    QString mimeType;     // "video/H264", "audio/opus"; empty when unknown
    std::optional<int> clockRate;
    std::optional<int> channels;
    QSet<qint64> ssrcs; // SSRCs known to belong to this line (sent or received)
    // The counters of the received stream's jitter buffer, where the client tunes it itself.
    std::optional<JitterBufferFigures> repair;
};

class GstStatsAdapter {
public:
    // Mends the raw entries (see the file comment). `frames` are the probes' figures of this
    // connection's branches, `reports` the peer's latest report block per outbound stream.
    static stats::StatReport adapt(stats::StatReport entries, const std::vector<StatsLine>& lines,
                                   const std::vector<FrameFigures>& frames,
                                   const std::vector<ReceiverReport>& reports = {});

    static stats::StatReport fromStructure(const GstStructure* reply, const std::vector<StatsLine>& lines,
                                           const std::vector<FrameFigures>& frames,
                                           const std::vector<ReceiverReport>& reports = {})
    {
        return adapt(entriesFromStructure(reply), lines, frames, reports);
    }

    // The report's time: the latest "timestamp" of its entries (milliseconds), 0 when none.
    static double reportTimestampMs(const stats::StatReport& entries);

    // SSRC and payload type of an RTP pad from its current caps (webrtcbin's src pads and a
    // payloader's src pad carry both once data flows).
    struct RtpIdentity {
        qint64 ssrc = 0;
        int payloadType = -1;
    };
    static std::optional<RtpIdentity> rtpIdentity(GstPad* pad);

    // "packets-lost" -> "packetsLost".
    static QString camelCase(const char* hyphenated);

private:
    // The reply as entries: one per statistics structure, hyphenated names in camelCase, the
    // enumerated type as its text, "timestamp" (milliseconds) kept. Nested GStreamer structures
    // are dropped, except the RTP source's clock rate ("gstClockRate"), which tells audio from
    // video when no line matches.
    static stats::StatReport entriesFromStructure(const GstStructure* reply);
};

} // namespace vornix::media
