/*
 * Folds the records of a statistics report into detailed figures, quality signals and audio
 * counters, and compares successive reports to find recent loss. For the screen's figures a record
 * must be an RTP line and pass isScreenStream before its members are merged into the result.
 * Records refer to one another by id or SSRC in no assumed order, so the targets are gathered
 * before the lines that look them up. For the quality signals, collectTransportAndRemoteInbound
 * therefore runs first and its result is handed to collectScreenStreamSignals. Parsing leaves the
 * parser unchanged, while the loss sampler and the screen line watch carry state from call to
 * call.
 */
#include "VornixCore/stats/StatsParser.h"

#include "VornixCore/stats/Saturating.h"

#include <algorithm>

namespace vornix::stats {

namespace {

using namespace member;

const QString kVideo = QStringLiteral("video");

bool isRTPLine(const StatEntry& e)
{
    return e.type == entryType::inboundRTP || e.type == entryType::outboundRTP;
}

bool isSucceededPair(const StatEntry& e)
{
    return e.type == entryType::candidatePair && text(e.values, QStringLiteral("state")) == QStringLiteral("succeeded");
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text. "video/VP8" becomes
// "VP8".
QString afterLastSlash(const QString& mime)
{
    return mime.mid(mime.lastIndexOf(QLatin1Char('/')) + 1);
}

std::int64_t integerOrZero(const StatValues& v, const QString& key)
{
    return integer(v, key).value_or(0);
}

// Cumulative loss of a received line, percent; none until a packet arrived.
std::optional<double> cumulativeLoss(const StatValues& v)
{
    const std::int64_t received = integerOrZero(v, QStringLiteral("packetsReceived"));
    // At least one received packet also keeps the divisor below above zero. With 5 lost and 95
    // received the result is 5 / 100 * 100 = 5 percent.
    if (received < 1) {
        return std::nullopt;
    }
    const std::int64_t lost = packetsLost(v);
    return static_cast<double>(lost) / static_cast<double>(saturating::add(lost, received)) * 100.0;
}

// Keeps the old value when the new one is absent, so a later line that lacks a member does not
// erase what an earlier line gave. When several lines have the member, the last one wins.
template <typename T>
void replaceIfPresent(T& field, const std::optional<T>& value)
{
    if (value) {
        field = *value;
    }
}

// Serves optional fields: there the template above cannot deduce one T from both arguments, so the
// call resolves to this one.
template <typename T>
void replaceIfPresent(std::optional<T>& field, const std::optional<T>& value)
{
    if (value) {
        field = value;
    }
}

void foldSize(DetailedStats& d, const StatValues& v)
{
    const auto w = integer(v, QStringLiteral("frameWidth"));
    const auto h = integer(v, QStringLiteral("frameHeight"));
    // Width and height are taken as a pair or not at all, so the result never mixes the width of
    // one line with the height of another. The limit to the int range comes before the narrowing
    // cast.
    if (w && h && *w >= 1 && *h >= 1) {
        d.frameWidth = static_cast<int>(std::min<std::int64_t>(*w, std::numeric_limits<int>::max()));
        d.frameHeight = static_cast<int>(std::min<std::int64_t>(*h, std::numeric_limits<int>::max()));
    }
}

// These counters are summed over the screen's lines, unlike the members that go through
// replaceIfPresent, where one line's value stands.
void foldRepairCounters(DetailedStats& d, const StatValues& v)
{
    saturating::accumulate(d.nackCount, integerOrZero(v, QStringLiteral("nackCount")));
    saturating::accumulate(d.pliCount, integerOrZero(v, QStringLiteral("pliCount")));
    saturating::accumulate(d.firCount, integerOrZero(v, QStringLiteral("firCount")));
}

void parseInboundRTP(DetailedStats& d, const StatValues& v)
{
    foldSize(d, v);
    replaceIfPresent(d.fps, real(v, QStringLiteral("framesPerSecond")));
    replaceIfPresent(d.packetLoss, cumulativeLoss(v));
    replaceIfPresent(d.jitter, real(v, QStringLiteral("jitter")));
    replaceIfPresent(d.totalDecodeTime, real(v, QStringLiteral("totalDecodeTime")));
    replaceIfPresent(d.framesDecoded, integer(v, QStringLiteral("framesDecoded")));
    replaceIfPresent(d.jitterBufferDelay, real(v, QStringLiteral("jitterBufferDelay")));
    replaceIfPresent(d.jitterBufferEmitted, integer(v, QStringLiteral("jitterBufferEmittedCount")));
    saturating::accumulate(d.keyFramesDecoded, integerOrZero(v, QStringLiteral("keyFramesDecoded")));
    // A received line fills the sum only while it is still zero, so a value from an earlier line
    // stays. Sent lines add theirs instead.
    if (d.qpSum == 0) {
        d.qpSum = integerOrZero(v, QStringLiteral("qpSum"));
    }
    foldRepairCounters(d, v);
    saturating::accumulate(d.framesDropped, integerOrZero(v, QStringLiteral("framesDropped")));
    saturating::accumulate(d.freezeCount, integerOrZero(v, QStringLiteral("freezeCount")));
    saturating::accumulate(d.retransmissionsAsked, integerOrZero(v, QStringLiteral("gstRetransmissionsAsked")));
    saturating::accumulate(d.packetsRepaired, integerOrZero(v, QStringLiteral("packetsRepaired")));
    replaceIfPresent(d.asksPerPacket, real(v, QStringLiteral("gstAsksPerPacket")));
    d.totalFreezesDuration += real(v, QStringLiteral("totalFreezesDuration")).value_or(0.0);
}

void parseOutboundRTP(DetailedStats& d, const StatValues& v)
{
    foldSize(d, v);
    replaceIfPresent(d.fps, real(v, QStringLiteral("framesPerSecond")));
    replaceIfPresent(d.encoderLimit, text(v, QStringLiteral("qualityLimitationReason")));
    replaceIfPresent(d.encoderImplementation, text(v, QStringLiteral("encoderImplementation")));
    replaceIfPresent(d.totalEncodeTime, real(v, QStringLiteral("totalEncodeTime")));
    replaceIfPresent(d.framesEncoded, integer(v, QStringLiteral("framesEncoded")));
    saturating::accumulate(d.qpSum, integerOrZero(v, QStringLiteral("qpSum")));
    saturating::accumulate(d.keyFramesEncoded, integerOrZero(v, QStringLiteral("keyFramesEncoded")));
    foldRepairCounters(d, v);
    replaceIfPresent(d.contentType, text(v, QStringLiteral("contentType")));
    replaceIfPresent(d.qualityLimitationDurations, map(v, QStringLiteral("qualityLimitationDurations")));
}

// The first present of two frame counters, read as whole numbers.
std::optional<std::int64_t> frameCounter(const StatValues& v, const char* first, const char* second)
{
    // Presence decides, not size: a first counter of 0 is returned and the second is not
    // consulted.
    if (auto n = truncated(v, QString::fromLatin1(first))) {
        return n;
    }
    return truncated(v, QString::fromLatin1(second));
}

} // namespace

std::optional<QString> StatsParser::effectiveScreenMid() const
{
    if (screenMid && !screenMid->isEmpty()) {
        return screenMid;
    }
    return std::nullopt;
}

// Tries the identifying members from the strongest to the weakest, and the first that applies
// settles the answer. A line with a mid is judged by the mid alone, so while no screen mid is
// known such a line is not the screen's, whatever its track id says. Without a mid, the track id
// decides if any ids are known, then the presence of a media source, and last a frame width of at
// least 1.
bool StatsParser::isScreenStream(const StatValues& values) const
{
    if (kind(values) != kVideo) {
        return false;
    }
    if (const auto mid = text(values, QStringLiteral("mid")); mid && !mid->isEmpty()) {
        const auto own = effectiveScreenMid();
        return own && *own == *mid;
    }
    if (const auto track = text(values, QStringLiteral("trackIdentifier")); track && !knownTrackIds.isEmpty()) {
        return knownTrackIds.contains(*track);
    }
    if (text(values, QStringLiteral("mediaSourceId"))) {
        return true;
    }
    return integer(values, QStringLiteral("frameWidth")).value_or(0) >= 1;
}

bool StatsParser::carriesFrames(const StatEntry& entry)
{
    std::optional<std::int64_t> counter;
    if (entry.type == entryType::outboundRTP) {
        counter = frameCounter(entry.values, "framesEncoded", "framesSent");
    } else if (entry.type == entryType::inboundRTP) {
        counter = frameCounter(entry.values, "framesDecoded", "framesReceived");
    } else {
        return false;
    }
    // A counter that is missing or zero is not yet a no: a positive frame width still counts as a
    // sign of frames.
    if (counter && *counter > 0) {
        return true;
    }
    return integer(entry.values, QStringLiteral("frameWidth")).value_or(0) > 0;
}

DetailedStats StatsParser::parseDetailedStats(const StatReport& entries) const
{
    DetailedStats d;

    // Codecs, transports and the selected pair.
    QHash<QString, QString> codecNames;
    // This pass must finish before the RTP lines are read, because a codec record may stand after
    // the line that refers to it.
    for (const StatEntry& e : entries) {
        if (e.type == entryType::codec) {
            codecNames.insert(e.id, afterLastSlash(text(e.values, QStringLiteral("mimeType")).value_or(QString())));
        } else if (e.type == entryType::transport) {
            saturating::accumulate(d.bytesSent, integerOrZero(e.values, QStringLiteral("bytesSent")));
            saturating::accumulate(d.bytesReceived, integerOrZero(e.values, QStringLiteral("bytesReceived")));
        } else if (isSucceededPair(e)) {
            d.rtt = real(e.values, QStringLiteral("currentRoundTripTime"));
            const QString localId = text(e.values, QStringLiteral("localCandidateId")).value_or(QString());
            // The pair names its local candidate only by id, and that record may stand before or
            // after the pair, so the whole report is searched.
            for (const StatEntry& candidate : entries) {
                if (candidate.id == localId) {
                    d.transport = text(candidate.values, QStringLiteral("protocol"));
                }
            }
        }
    }

    // The screen's RTP lines.
    for (const StatEntry& e : entries) {
        if (!isRTPLine(e) || !isScreenStream(e.values)) {
            continue;
        }
        // Only a line with frames may set the codec, so an idle screen line later in the report
        // does not replace the codec of the running one.
        if (carriesFrames(e) && !e.values.isEmpty()) {
            if (const auto codecId = text(e.values, QStringLiteral("codecId"))) {
                const auto it = codecNames.constFind(*codecId);
                d.codec = it == codecNames.cend() ? std::nullopt : std::optional<QString>(*it);
            }
        }
        if (e.type == entryType::inboundRTP) {
            parseInboundRTP(d, e.values);
        } else {
            parseOutboundRTP(d, e.values);
        }
    }
    return d;
}

StatsParser::RemoteInboundBySSRC StatsParser::collectTransportAndRemoteInbound(const StatReport& entries,
                                                                               QualitySignals& qualitySignals) const
{
    RemoteInboundBySSRC remote;
    for (const StatEntry& e : entries) {
        if (e.type == entryType::transport) {
            saturating::accumulate(qualitySignals.bytesSent, integerOrZero(e.values, QStringLiteral("bytesSent")));
            saturating::accumulate(qualitySignals.bytesReceived,
                                   integerOrZero(e.values, QStringLiteral("bytesReceived")));
        } else if (isSucceededPair(e)) {
            qualitySignals.rtt = real(e.values, QStringLiteral("currentRoundTripTime"));
        } else if (e.type == entryType::remoteInboundRTP && kind(e.values) == kVideo) {
            // Both sides of the SSRC lookup read the number through truncated(), so an SSRC stored
            // as a real finds one stored as an integer. Records without an SSRC are left out, as
            // nothing could match them.
            if (const auto ssrc = truncated(e.values, QStringLiteral("ssrc"))) {
                remote.insert(*ssrc, e.values);
            }
        }
    }
    return remote;
}

void StatsParser::collectScreenStreamSignals(const StatReport& entries, const RemoteInboundBySSRC& remoteBySSRC,
                                             QualitySignals& qualitySignals) const
{
    for (const StatEntry& e : entries) {
        if (!isRTPLine(e) || !isScreenStream(e.values)) {
            continue;
        }
        // Loss has two sources. A received line computes it from its own counters since the start
        // of the stream; a sent line relies on what the remote end reported for its SSRC.
        if (e.type == entryType::inboundRTP) {
            replaceIfPresent(qualitySignals.loss, cumulativeLoss(e.values));
            continue;
        }
        const auto reason = text(e.values, QStringLiteral("qualityLimitationReason"));
        // The flags are only ever set here, so one limited line is enough and a later unlimited
        // line does not clear them. An absent reason equals neither text.
        if (reason == QStringLiteral("bandwidth")) {
            qualitySignals.bandwidthLimited = true;
        } else if (reason == QStringLiteral("cpu")) {
            qualitySignals.cpuLimited = true;
        }
        if (const auto ssrc = truncated(e.values, QStringLiteral("ssrc"))) {
            const auto it = remoteBySSRC.constFind(*ssrc);
            if (it != remoteBySSRC.cend()) {
                const double fractionLost = real(*it, QStringLiteral("fractionLost")).value_or(0.0);
                // The report gives a fraction and the signal is in percent: 0.02 becomes 2. A
                // fraction of zero or a missing one leaves the loss already in the signals
                // untouched.
                if (fractionLost > 0) {
                    qualitySignals.loss = fractionLost * 100.0;
                }
            }
        }
    }
}

std::optional<StatsParser::AudioStats> StatsParser::parseAudioStats(const StatReport& entries) const
{
    struct AudioCodec {
        QString name;
        std::optional<std::int64_t> clockRate;
        std::optional<std::int64_t> channels;
    };
    QHash<QString, AudioCodec> codecs;
    for (const StatEntry& e : entries) {
        if (e.type != entryType::codec) {
            continue;
        }
        const auto mime = text(e.values, QStringLiteral("mimeType"));
        // Only audio codecs are kept, so a line whose codecId names any other record ends up with
        // no codec, sample rate or channels.
        if (mime && mime->startsWith(QStringLiteral("audio/"))) {
            codecs.insert(e.id, {afterLastSlash(*mime), integer(e.values, QStringLiteral("clockRate")),
                                 integer(e.values, QStringLiteral("channels"))});
        }
    }

    const auto line = std::find_if(entries.begin(), entries.end(), [](const StatEntry& e) {
        return e.type == entryType::inboundRTP && kind(e.values) == QStringLiteral("audio");
    });
    if (line == entries.end()) {
        return std::nullopt;
    }
    const StatValues& v = line->values;
    AudioStats a;
    a.streamID = line->id;
    if (const auto codecId = text(v, QStringLiteral("codecId"))) {
        if (const auto it = codecs.constFind(*codecId); it != codecs.cend()) {
            a.codec = it->name;
            a.sampleRate = it->clockRate;
            a.channels = it->channels;
        }
    }
    a.jitter = real(v, QStringLiteral("jitter"));
    a.jitterBufferDelay = real(v, QStringLiteral("jitterBufferDelay"));
    a.jitterBufferEmitted = integer(v, QStringLiteral("jitterBufferEmittedCount"));
    // packetsLost() answers 0 for a missing member, so presence is tested first. A reported -1
    // becomes 0, while a missing counter stays nullopt.
    if (integer(v, QStringLiteral("packetsLost"))) {
        a.packetsLost = packetsLost(v);
    }
    a.packetsReceived = integer(v, QStringLiteral("packetsReceived"));
    a.concealedSamples = integer(v, QStringLiteral("concealedSamples"));
    a.totalSamplesReceived = integer(v, QStringLiteral("totalSamplesReceived"));
    a.insertedSamplesForDeceleration = integer(v, QStringLiteral("insertedSamplesForDeceleration"));
    a.removedSamplesForAcceleration = integer(v, QStringLiteral("removedSamplesForAcceleration"));
    a.bytesReceived = integer(v, QStringLiteral("bytesReceived"));
    return a;
}

// Gives nullopt in two cases: no video line has a mid, so nothing can be concluded, or the
// screen's mid is among them. With no screen mid set, any video mids found are returned. For mids
// 3 and 1 and a screen mid of 0 the result is 1, 3.
std::optional<QStringList> StatsParser::videoMidsWithoutTheScreenLine(const StatReport& entries) const
{
    QSet<QString> mids;
    for (const StatEntry& e : entries) {
        if (isRTPLine(e) && kind(e.values) == kVideo) {
            if (const auto mid = text(e.values, QStringLiteral("mid")); mid && !mid->isEmpty()) {
                mids.insert(*mid);
            }
        }
    }
    const auto own = effectiveScreenMid();
    if (mids.isEmpty() || (own && mids.contains(*own))) {
        return std::nullopt;
    }
    // A QSet has no defined order; sorting makes the text built from this list the same for the
    // same mids.
    QStringList sorted(mids.begin(), mids.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

std::optional<double> VideoLineLossSampler::sample(const StatReport& entries)
{
    // An empty report drops the history, so the next report only sets new baselines and yields no
    // loss.
    if (entries.empty()) {
        m_previous.clear();
        return std::nullopt;
    }
    QHash<std::int64_t, double> fractionBySSRC;
    for (const StatEntry& e : entries) {
        if (e.type != entryType::remoteInboundRTP) {
            continue;
        }
        const auto ssrc = truncated(e.values, QStringLiteral("ssrc"));
        const auto fraction = real(e.values, QStringLiteral("fractionLost"));
        if (ssrc && fraction) {
            fractionBySSRC.insert(*ssrc, *fraction);
        }
    }

    std::map<Line, Counters> current;
    std::optional<double> worst;
    for (const StatEntry& e : entries) {
        if (!isRTPLine(e) || kind(e.values) != kVideo) {
            continue;
        }
        const auto mid = text(e.values, QStringLiteral("mid"));
        // The mid and the direction are the key that ties a line to its earlier reading; a line
        // without a mid cannot be followed from call to call.
        if (!mid || mid->isEmpty()) {
            continue;
        }
        const bool outbound = e.type == entryType::outboundRTP;
        const auto frames = outbound ? frameCounter(e.values, "framesEncoded", "framesSent")
                                     : frameCounter(e.values, "framesDecoded", "framesReceived");
        if (!frames) {
            continue;
        }
        Counters now{*frames, 0, 0};
        if (!outbound) {
            now.lost = std::max<std::int64_t>(0, truncated(e.values, QStringLiteral("packetsLost")).value_or(0));
            now.received = truncated(e.values, QStringLiteral("packetsReceived")).value_or(0);
        }
        const Line line{*mid, outbound};
        // Stored before the checks below, so that a line skipped on this call still has a baseline
        // for the next one.
        current[line] = now;

        const auto prev = m_previous.find(line);
        // The comparison also catches a frame counter that went back, as after a restart, where
        // the differences would mean nothing.
        if (prev == m_previous.end() || prev->second.frames >= now.frames) {
            continue; // first sight, or paused or frozen: says nothing about loss
        }
        std::optional<double> loss;
        if (!outbound) {
            // Works on the growth since the last call. Received from 1000 to 1190 and lost from 10
            // to 20 gives 10 / 200 * 100 = 5 percent. A falling lost count is taken as no new
            // loss, a falling received count gives no figure, and dAll of at least 1 prevents a
            // division by zero.
            const std::int64_t dReceived = saturating::sub(now.received, prev->second.received);
            const std::int64_t dLost = std::max<std::int64_t>(0, saturating::sub(now.lost, prev->second.lost));
            const std::int64_t dAll = saturating::add(dReceived, dLost);
            if (dReceived >= 0 && dAll >= 1) {
                loss = static_cast<double>(dLost) / static_cast<double>(dAll) * 100.0;
            }
        } else if (const auto ssrc = truncated(e.values, QStringLiteral("ssrc"))) {
            // The remote end's fraction is already a ratio, so it is used as it stands and no
            // difference to the previous call is formed.
            if (const auto it = fractionBySSRC.constFind(*ssrc); it != fractionBySSRC.cend()) {
                loss = *it * 100.0;
            }
        }
        if (loss && (!worst || *loss > *worst)) {
            worst = loss;
        }
    }
    // Replaces the history as a whole instead of merging it, so a line missing from this report
    // counts as first seen when it returns.
    m_previous = std::move(current);
    return worst;
}

std::optional<QString> ScreenLineWatch::check(const StatsParser& parser, const StatReport& entries)
{
    if (m_hasSaid) {
        return std::nullopt;
    }
    const auto mids = parser.videoMidsWithoutTheScreenLine(entries);
    if (!mids) {
        return std::nullopt;
    }
    // Set only once there is something to say: reports that hold no video mid yet, or that do hold
    // the screen's, leave the watch armed.
    m_hasSaid = true;
    return QStringLiteral("[Stats] no video line is the screen's (mid=")
           + (parser.screenMid && !parser.screenMid->isEmpty() ? *parser.screenMid : QStringLiteral("none"))
           + QStringLiteral("); the report's video mids are ") + mids->join(QLatin1Char(','))
           + QStringLiteral(" \u2014 the screen's figures stay empty");
}

} // namespace vornix::stats
