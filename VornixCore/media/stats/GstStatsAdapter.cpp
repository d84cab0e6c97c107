/*
 * Turns webrtcbin's statistics reply into flat records and mends them with what the client knows.
 * entriesFromStructure() makes one record per nested structure, with camel-case keys; adapt() then
 * matches RTP records to the client's lines by SSRC or payload type and adds the codecs, the
 * peer's receiver reports, the frame probes' figures, the round trip and the transport totals.
 * adapt() works on its own copy of the report and refers to records by position, so its steps
 * append records but do not remove or reorder them.
 */
#include "VornixCore/media/stats/GstStatsAdapter.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QHash>

#include <algorithm>
#include <map>

namespace vornix::media {

using stats::StatEntry;
using stats::StatReport;
using stats::StatValue;
using stats::StatValues;
namespace member = stats::member;

namespace {

// Integers and floating-point numbers stay numbers; booleans become the words "true" and "false",
// and enums their short nick. A type not listed gives nullopt, and entryFrom() then leaves the
// field out.
std::optional<StatValue> statValue(const GValue* v)
{
    const GType t = G_VALUE_TYPE(v);
    if (t == G_TYPE_STRING) {
        const char* s = g_value_get_string(v);
        return StatValue(QString::fromUtf8(s ? s : ""));
    }
    if (t == G_TYPE_INT) {
        return StatValue(g_value_get_int(v));
    }
    if (t == G_TYPE_UINT) {
        return StatValue(g_value_get_uint(v));
    }
    if (t == G_TYPE_INT64) {
        return StatValue(g_value_get_int64(v));
    }
    if (t == G_TYPE_UINT64) {
        return StatValue(g_value_get_uint64(v));
    }
    if (t == G_TYPE_DOUBLE) {
        return StatValue(g_value_get_double(v));
    }
    if (t == G_TYPE_FLOAT) {
        return StatValue(static_cast<double>(g_value_get_float(v)));
    }
    if (t == G_TYPE_BOOLEAN) {
        return StatValue(g_value_get_boolean(v) ? QStringLiteral("true") : QStringLiteral("false"));
    }
    if (G_TYPE_IS_ENUM(t)) {
        // The reference keeps the enum class loaded while its nick is read; the nick is copied
        // into a QString before the reference is dropped. A number outside the enum gives an empty
        // string.
        GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(t));
        GEnumValue* ev = g_enum_get_value(klass, g_value_get_enum(v));
        StatValue out(QString::fromUtf8(ev ? ev->value_nick : ""));
        g_type_class_unref(klass);
        return out;
    }
    return std::nullopt;
}

StatEntry entryFrom(const GstStructure* st)
{
    StatEntry e;
    e.type = QString::fromUtf8(gst_structure_get_name(st)); // the structure is named after its type
    GstWebRTCStatsType type;
    // The enum's nick is preferred to the structure's name, which stays as the fallback when the
    // field is missing or its number is unknown.
    if (gst_structure_get(st, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) {
        GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(GST_TYPE_WEBRTC_STATS_TYPE));
        if (GEnumValue* ev = g_enum_get_value(klass, type)) {
            e.type = QString::fromUtf8(ev->value_nick);
        }
        g_type_class_unref(klass);
    }
    if (const char* id = gst_structure_get_string(st, "id")) {
        e.id = QString::fromUtf8(id);
    }
    const gint n = gst_structure_n_fields(st);
    for (gint i = 0; i < n; ++i) {
        const char* name = gst_structure_nth_field_name(st, i);
        // These two already became the record's own members above, so they are not repeated among
        // its values.
        if (!std::strcmp(name, "type") || !std::strcmp(name, "id")) {
            continue;
        }
        const GValue* v = gst_structure_get_value(st, name);
        // Nested structures have no flat form and are dropped. From the RTP source statistics one
        // number is kept, the clock rate, because adapt() uses it to tell video from audio when no
        // line matches.
        if (G_VALUE_HOLDS(v, gst_structure_get_type())) {
            if (!std::strcmp(name, "gst-rtpsource-stats")) {
                gint clockRate = -1;
                if (gst_structure_get_int(gst_value_get_structure(v), "clock-rate", &clockRate) && clockRate > 0) {
                    e.values.insert(QStringLiteral("gstClockRate"), clockRate);
                }
            }
            continue;
        }
        if (auto value = statValue(v)) {
            e.values.insert(GstStatsAdapter::camelCase(name), *value);
        }
    }
    return e;
}

// True for this side's own streams alone. The peer's remote records describe the same packets
// again, so counting them in the transport totals would count those bytes twice.
bool isRTP(const StatEntry& e)
{
    return e.type == stats::entryType::inboundRTP || e.type == stats::entryType::outboundRTP;
}

// Gives the same id wherever a line is named, so the RTP records and the codec record made later
// agree: mid "0" gives "codec-line-0", and an empty mid with payload type 96 gives
// "codec-line-96".
QString codecIdFor(const StatsLine& line)
{
    return QStringLiteral("codec-line-") + (line.mid.isEmpty() ? QString::number(line.payloadType) : line.mid);
}

// The line an RTP record belongs to: by SSRC from the client's table, else by the payload type the
// sender's codec records give for that SSRC.
const StatsLine* lineFor(std::optional<qint64> ssrc, const std::vector<StatsLine>& lines,
                         const QHash<qint64, int>& payloadBySSRC)
{
    if (!ssrc) {
        return nullptr;
    }
    // The whole SSRC table is searched before the payload type is tried, since several lines may
    // share a payload type and the first would win. The pointer returned points into the caller's
    // lines.
    for (const StatsLine& line : lines) {
        if (line.ssrcs.contains(*ssrc)) {
            return &line;
        }
    }
    if (const auto it = payloadBySSRC.constFind(*ssrc); it != payloadBySSRC.cend()) {
        for (const StatsLine& line : lines) {
            if (line.payloadType == *it) {
                return &line;
            }
        }
    }
    return nullptr;
}

// Writes a probe's figures over whatever the record held under the same keys. A size or rate the
// probe does not know yet is left out, so an earlier value stays.
void mergeFrames(StatValues& v, const FrameFigures& f)
{
    if (f.width >= 1 && f.height >= 1) {
        v.insert(QStringLiteral("frameWidth"), f.width);
        v.insert(QStringLiteral("frameHeight"), f.height);
    }
    if (f.fps) {
        v.insert(QStringLiteral("framesPerSecond"), *f.fps);
    }
    if (f.role == FrameFigures::Role::encoder) {
        v.insert(QStringLiteral("framesEncoded"), f.framesOut);
        // The probe counts at the encoder's output, so encoded and sent are the same number here.
        v.insert(QStringLiteral("framesSent"), f.framesOut);
        v.insert(QStringLiteral("keyFramesEncoded"), f.keyFrames);
        v.insert(QStringLiteral("totalEncodeTime"), f.totalProcessingTime);
        if (!f.implementation.isEmpty()) {
            v.insert(QStringLiteral("encoderImplementation"), f.implementation);
        }
        // The encoder's own load first: a smaller picture for the path does not lighten it.
        v.insert(QStringLiteral("qualityLimitationReason"), f.cpuLimited         ? QStringLiteral("cpu")
                                                            : f.bandwidthLimited ? QStringLiteral("bandwidth")
                                                                                 : QStringLiteral("none"));
    } else {
        // The decoder's input count stands for frames received, so it starts behind the jitter
        // buffer and depayloader; frames lost before that point are not in it.
        v.insert(QStringLiteral("framesReceived"), f.framesIn);
        v.insert(QStringLiteral("framesDecoded"), f.framesOut);
        v.insert(QStringLiteral("keyFramesDecoded"), f.keyFrames);
        v.insert(QStringLiteral("totalDecodeTime"), f.totalProcessingTime);
        v.insert(QStringLiteral("framesDropped"), f.framesDropped);
        if (!f.implementation.isEmpty()) {
            v.insert(QStringLiteral("decoderImplementation"), f.implementation);
        }
    }
}

} // namespace

// Drops each hyphen or underscore and raises the letter after it: "bytes-sent" becomes
// "bytesSent". Text that is already camel case passes unchanged. The argument must not be null.
QString GstStatsAdapter::camelCase(const char* hyphenated)
{
    QString out;
    bool upper = false;
    for (const char* p = hyphenated; *p; ++p) {
        if (*p == '-' || *p == '_') {
            upper = true;
            continue;
        }
        out.append(upper ? QChar::fromLatin1(*p).toUpper() : QChar::fromLatin1(*p));
        upper = false;
    }
    return out;
}

StatReport GstStatsAdapter::entriesFromStructure(const GstStructure* reply)
{
    StatReport out;
    if (!reply) {
        return out;
    }
    const gint n = gst_structure_n_fields(reply);
    for (gint i = 0; i < n; ++i) {
        const GValue* v = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
        // Fields of the reply that are not structures carry no record and are passed over.
        if (v && G_VALUE_HOLDS(v, gst_structure_get_type())) {
            out.push_back(entryFrom(gst_value_get_structure(v)));
        }
    }
    return out;
}

// The newest time stamp among the records speaks for the whole report; it is 0 when the report is
// empty or no record has one.
double GstStatsAdapter::reportTimestampMs(const StatReport& entries)
{
    double latest = 0;
    for (const StatEntry& e : entries) {
        latest = std::max(latest, member::real(e.values, QStringLiteral("timestamp")).value_or(0.0));
    }
    return latest;
}

// Reads the SSRC and payload type from the pad's negotiated caps. Both must be present, so a pad
// that has no caps yet, or not RTP caps, gives nullopt rather than half an identity.
std::optional<GstStatsAdapter::RtpIdentity> GstStatsAdapter::rtpIdentity(GstPad* pad)
{
    if (!pad) {
        return std::nullopt;
    }
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) {
        return std::nullopt;
    }
    std::optional<RtpIdentity> out;
    if (gst_caps_get_size(caps) > 0) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        guint ssrc = 0;
        gint pt = -1;
        if (gst_structure_get_uint(s, "ssrc", &ssrc) && gst_structure_get_int(s, "payload", &pt)) {
            out = RtpIdentity{static_cast<qint64>(ssrc), pt};
        }
    }
    // The structure belongs to the caps, so they are released once both numbers have been copied.
    gst_caps_unref(caps);
    return out;
}

// The order of the steps matters. Lines are matched first because receiver reports need a line's
// clock rate; the reports are merged before the round trip is chosen, so that theirs can count;
// and kinds are copied to the remote records before that choice, which prefers video.
StatReport GstStatsAdapter::adapt(StatReport entries, const std::vector<StatsLine>& lines,
                                  const std::vector<FrameFigures>& frames, const std::vector<ReceiverReport>& reports)
{
    // The sender's codec records are per pad and name their SSRC and payload type correctly.
    QHash<qint64, int> payloadBySSRC;
    // Positions are kept rather than pointers, since appending records may move the vector's
    // storage. Records appended later are not entered in this table.
    QHash<QString, int> entryById;
    QHash<qint64, int> outboundBySSRC;
    // A pass of its own, because a codec record may stand after the RTP record that needs its
    // payload type.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const StatEntry& e = entries[i];
        entryById.insert(e.id, static_cast<int>(i));
        if (e.type == stats::entryType::outboundRTP) {
            if (const auto ssrc = member::truncated(e.values, QStringLiteral("ssrc"))) {
                outboundBySSRC.insert(*ssrc, static_cast<int>(i));
            }
        }
        if (e.type == stats::entryType::codec) {
            const auto ssrc = member::truncated(e.values, QStringLiteral("ssrc"));
            const auto pt = member::truncated(e.values, QStringLiteral("payloadType"));
            if (ssrc && pt) {
                payloadBySSRC.insert(*ssrc, static_cast<int>(*pt));
            }
        }
    }

    // Kind, codec and mid of every RTP record.
    QSet<QString> codecsNeeded;
    // Holds the RTP records, ours and the peer's, that found a line. The map is ordered by
    // position, so walking it later gives the same result for the same report.
    std::map<int, const StatsLine*> lineOfEntry;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        StatEntry& e = entries[i];
        if (!isRTP(e) && e.type != stats::entryType::remoteInboundRTP
            && e.type != stats::entryType::remoteOutboundRTP) {
            continue;
        }
        const StatsLine* line = lineFor(member::truncated(e.values, QStringLiteral("ssrc")), lines, payloadBySSRC);
        // The codec id webrtcbin writes is the first pad's under BUNDLE: never trust it.
        e.values.remove(QStringLiteral("codecId"));
        if (line) {
            lineOfEntry[static_cast<int>(i)] = line;
            e.values.insert(QStringLiteral("kind"), line->kind);
            if (!line->mid.isEmpty()) {
                e.values.insert(QStringLiteral("mid"), line->mid);
            }
            if (!line->mimeType.isEmpty()) {
                e.values.insert(QStringLiteral("codecId"), codecIdFor(*line));
                codecsNeeded.insert(codecIdFor(*line));
            }
            // The jitter buffer's counts replace webrtcbin's for what this side receives. An
            // outbound record on the same line is left alone, since its losses are known to the
            // peer.
            if (line->repair && e.type == stats::entryType::inboundRTP) {
                const JitterBufferFigures& r = *line->repair;
                e.values.insert(QStringLiteral("packetsLost"), r.lost);
                e.values.insert(QStringLiteral("packetsDiscarded"), r.late);
                e.values.insert(QStringLiteral("packetsRepaired"), r.repaired);
                e.values.insert(QStringLiteral("gstRetransmissionsAsked"), r.requested);
                e.values.insert(QStringLiteral("gstAsksPerPacket"), r.asksPerPacket);
            }
        } else if (const auto rate = member::integer(e.values, QStringLiteral("gstClockRate"))) {
            // Video RTP runs on a 90 kHz clock; the audio codecs in use do not.
            e.values.insert(QStringLiteral("kind"), *rate == 90000 ? QStringLiteral("video") : QStringLiteral("audio"));
        } else {
            // With neither a line nor a clock rate nothing supports a kind, so the one webrtcbin
            // wrote is removed rather than passed on.
            e.values.remove(QStringLiteral("kind"));
        }
    }
    // The peer's own report about each outbound stream, from its RTCP: it replaces webrtcbin's
    // record (which may be about another stream, or missing), keeping a round trip only webrtcbin
    // had. Kind, mid and codec follow from the outbound record below, like webrtcbin's own.
    for (const ReceiverReport& r : reports) {
        // A report about an SSRC that no outbound record carries has nothing to attach to and is
        // skipped.
        const auto out = outboundBySSRC.constFind(static_cast<qint64>(r.ssrc));
        if (out == outboundBySSRC.cend()) {
            continue;
        }
        StatEntry& outbound = entries[static_cast<std::size_t>(*out)];
        // This is the form of id webrtcbin gives such records, so a record it already made is
        // found and replaced instead of doubled.
        const QString id = QStringLiteral("rtp-remote-inbound-stream-stats_") + QString::number(r.ssrc);
        const auto existing = entryById.constFind(id);
        // Starts from a copy of the old values, which is how a round trip measured by webrtcbin
        // survives when the report has none.
        StatValues v =
            existing != entryById.cend() ? entries[static_cast<std::size_t>(*existing)].values : StatValues{};
        for (const QString& k : {QStringLiteral("transportId"), QStringLiteral("timestamp")}) {
            if (outbound.values.contains(k)) {
                v.insert(k, outbound.values.value(k));
            }
        }
        v.insert(QStringLiteral("ssrc"), static_cast<qint64>(r.ssrc));
        v.insert(QStringLiteral("localId"), outbound.id);
        v.insert(QStringLiteral("packetsLost"), r.packetsLost);
        v.insert(QStringLiteral("fractionLost"), r.fractionLost);
        // RTCP gives jitter in units of the RTP clock: 900 on a 90000 Hz clock is 0.01 seconds. An
        // unset clock rate fails this comparison just as 0 does, so there is no division by
        // either, and any older jitter value stays.
        if (const auto line = lineOfEntry.find(*out); line != lineOfEntry.end() && line->second->clockRate > 0) {
            v.insert(QStringLiteral("jitter"), static_cast<double>(r.jitter) / *line->second->clockRate);
        }
        if (r.roundTripTime) {
            v.insert(QStringLiteral("roundTripTime"), *r.roundTripTime);
        }
        v.remove(QStringLiteral("gstClockRate"));
        // Has to come before the push_back below, which may move the records and leave this
        // reference dangling.
        outbound.values.insert(QStringLiteral("remoteId"), id);
        if (existing != entryById.cend()) {
            entries[static_cast<std::size_t>(*existing)].values = std::move(v);
        } else {
            entries.push_back(StatEntry{id, stats::entryType::remoteInboundRTP, std::move(v)});
        }
    }
    // A remote-inbound record is about one of our outbound lines: take that line's kind.
    for (StatEntry& e : entries) {
        if (e.type != stats::entryType::remoteInboundRTP) {
            continue;
        }
        // The localId links the peer's report to our outbound record. A key that record lacks is
        // removed here too, so the pair cannot disagree about kind, mid or codec.
        if (const auto local = member::text(e.values, QStringLiteral("localId"))) {
            if (const auto it = entryById.constFind(*local); it != entryById.cend()) {
                const StatValues& out = entries[static_cast<std::size_t>(*it)].values;
                for (const char* key : {"kind", "mid", "codecId"}) {
                    const QString k = QString::fromLatin1(key);
                    if (out.contains(k)) {
                        e.values.insert(k, out.value(k));
                    } else {
                        e.values.remove(k);
                    }
                }
            }
        }
    }
    for (const StatsLine& line : lines) {
        // A codec record is made for a line that some RTP record points to; a line without traffic
        // records or without a MIME type gets none.
        if (!codecsNeeded.contains(codecIdFor(line))) {
            continue;
        }
        StatEntry codec{codecIdFor(line), stats::entryType::codec, {}};
        codec.values.insert(QStringLiteral("mimeType"), line.mimeType);
        codec.values.insert(QStringLiteral("payloadType"), line.payloadType);
        if (line.clockRate) {
            codec.values.insert(QStringLiteral("clockRate"), *line.clockRate);
        }
        if (line.channels) {
            codec.values.insert(QStringLiteral("channels"), *line.channels);
        }
        entries.push_back(std::move(codec));
    }

    // Frame figures: onto the busiest RTP record of the branch's line in the branch's direction.
    for (const FrameFigures& f : frames) {
        const QString wanted =
            f.role == FrameFigures::Role::encoder ? stats::entryType::outboundRTP : stats::entryType::inboundRTP;
        int best = -1;
        // Starting below 0 lets a record with no bytes yet, or no counter at all, still be chosen.
        // On a tie the earlier record stays.
        std::int64_t bestBytes = -1;
        for (const auto& [index, line] : lineOfEntry) {
            const StatEntry& e = entries[static_cast<std::size_t>(index)];
            if (e.type != wanted) {
                continue;
            }
            // The mid decides when the probe has one, since two lines can use the same payload
            // type; otherwise the payload type is all there is to compare.
            const bool sameLine = !f.mid.isEmpty() ? line->mid == f.mid : line->payloadType == f.payloadType;
            if (!sameLine) {
                continue;
            }
            const std::int64_t bytes =
                member::truncated(e.values, wanted == stats::entryType::outboundRTP ? QStringLiteral("bytesSent")
                                                                                    : QStringLiteral("bytesReceived"))
                    .value_or(0);
            if (bytes > bestBytes) {
                best = index;
                bestBytes = bytes;
            }
        }
        // A line can have several streams, such as a retransmission beside the video, and the
        // figures belong on one. With no matching record they are dropped.
        if (best >= 0) {
            mergeFrames(entries[static_cast<std::size_t>(best)].values, f);
        }
    }

    // Candidate pairs: the transport's selected pair succeeded; its round trip is the one the
    // remote-inbound reports measure (video first), when one was measured.
    std::optional<double> rtt;
    for (const StatEntry& e : entries) {
        if (e.type != stats::entryType::remoteInboundRTP) {
            continue;
        }
        const auto r = member::real(e.values, QStringLiteral("roundTripTime"));
        // The first positive value is taken and a video one then replaces it: audio at 0.03
        // followed by video at 0.05 gives 0.05, in either order. Among several video records the
        // last one counts.
        if (r && *r > 0 && (!rtt || member::kind(e.values) == QStringLiteral("video"))) {
            rtt = r;
        }
    }
    // Gathered in full before the pairs are visited, because a transport record may come after the
    // pair it names.
    QSet<QString> selectedPairs;
    for (const StatEntry& e : entries) {
        if (e.type == stats::entryType::transport) {
            if (const auto pair = member::text(e.values, QStringLiteral("selectedCandidatePairId"))) {
                selectedPairs.insert(*pair);
            }
        }
    }
    for (StatEntry& e : entries) {
        if (e.type == stats::entryType::localCandidate || e.type == stats::entryType::remoteCandidate) {
            if (const auto address = member::text(e.values, QStringLiteral("address"))) {
                // The address is given under both keys, "address" and "ip", for readers that look
                // for either.
                e.values.insert(QStringLiteral("ip"), *address);
            }
            continue;
        }
        if (e.type != stats::entryType::candidatePair) {
            continue;
        }
        // webrtcbin 1.22 types its candidate records the wrong way round: the pair's local id names
        // this side's own candidate (its id says "local"), typed "remote-candidate". The ids are
        // right; the records' types are mended so the local candidate is a "local-candidate".
        const auto localId = member::text(e.values, QStringLiteral("localCandidateId"));
        const auto remoteId = member::text(e.values, QStringLiteral("remoteCandidateId"));
        if (localId && remoteId) {
            const auto li = entryById.constFind(*localId);
            const auto ri = entryById.constFind(*remoteId);
            // Both records must be reversed at once before their types are exchanged, so a pair
            // whose records are already right is left alone.
            if (li != entryById.cend() && ri != entryById.cend()
                && entries[static_cast<std::size_t>(*li)].type == stats::entryType::remoteCandidate
                && entries[static_cast<std::size_t>(*ri)].type == stats::entryType::localCandidate) {
                entries[static_cast<std::size_t>(*li)].type = stats::entryType::localCandidate;
                entries[static_cast<std::size_t>(*ri)].type = stats::entryType::remoteCandidate;
            }
        }
        // When no transport names a pair, a pair without a state of its own counts as selected. As
        // soon as one is named, the fallback is off and the other pairs keep what they have.
        const bool selected =
            selectedPairs.contains(e.id) || (selectedPairs.isEmpty() && !e.values.contains(QStringLiteral("state")));
        if (selected) {
            e.values.insert(QStringLiteral("state"), QStringLiteral("succeeded"));
            e.values.insert(QStringLiteral("nominated"), QStringLiteral("true"));
            // Without a measured round trip the pair's own value, if it has one, is left as it
            // was.
            if (rtt) {
                e.values.insert(QStringLiteral("currentRoundTripTime"), *rtt);
            }
        }
    }

    // Transports: the RTP byte counters summed per transport (records without one count for the
    // first transport); a transport record is made when the report has none.
    int firstTransport = -1;
    // The first transport takes the bytes of RTP records that name no transport, or one the report
    // does not hold.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type == stats::entryType::transport) {
            firstTransport = static_cast<int>(i);
            break;
        }
    }
    QHash<QString, std::pair<std::int64_t, std::int64_t>> sums; // transport id -> sent, received
    bool anyRTP = false;
    for (const StatEntry& e : entries) {
        if (!isRTP(e)) {
            continue;
        }
        anyRTP = true;
        QString transport = member::text(e.values, QStringLiteral("transportId")).value_or(QString());
        if (!entryById.contains(transport) && firstTransport >= 0) {
            transport = entries[static_cast<std::size_t>(firstTransport)].id;
        }
        // The first use of an id creates a pair of zeros, so the sums need no separate start.
        auto& sum = sums[transport];
        if (e.type == stats::entryType::outboundRTP) {
            sum.first += member::truncated(e.values, QStringLiteral("bytesSent")).value_or(0);
        } else {
            sum.second += member::truncated(e.values, QStringLiteral("bytesReceived")).value_or(0);
        }
    }
    // A report without RTP gets no made-up transport. Otherwise the new record takes the totals
    // filed under the empty id, where records without a transport id were counted.
    if (firstTransport < 0 && anyRTP) {
        StatEntry transport{QStringLiteral("transport-rtp"), stats::entryType::transport, {}};
        const auto sum = sums.value(QString());
        transport.values.insert(QStringLiteral("bytesSent"), sum.first);
        transport.values.insert(QStringLiteral("bytesReceived"), sum.second);
        entries.push_back(std::move(transport));
    } else {
        for (StatEntry& e : entries) {
            if (e.type == stats::entryType::transport) {
                // The sums replace the transport's own counters, and a transport that carried no
                // RTP gets 0 for both, so the keys are present on each one.
                const auto sum = sums.value(e.id);
                e.values.insert(QStringLiteral("bytesSent"), sum.first);
                e.values.insert(QStringLiteral("bytesReceived"), sum.second);
            }
        }
    }
    return entries;
}

} // namespace vornix::media
