/*
 * Times a client's connection from set-up to first frame, counts its local candidates by type, and
 * turns both into log lines, session events and metrics. started() sets the zero point, and the
 * ICE and candidate callbacks add their timestamps and counts. The first connected state writes
 * the timeline and leaves a bundle check for takePendingBundleCheck() to hand out; a failed state
 * leads to a diagnosis from the candidate counts. Details on pairs and transports arrive later
 * through m_lines.withStats(), guarded by the m_alive token. State is changed on the main thread,
 * which claimFirstFrame() reaches by posting.
 */
#include "VornixCore/media/client/ConnectionDiagnostics.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SdpDocument.h"
#include "VornixCore/media/client/LineText.h"
#include "VornixCore/stats/ICEFailureReason.h"
#include "VornixCore/stats/ICEPolicy.h"

#include <QStringList>

#include <algorithm>
#include <map>

namespace vornix::media {

namespace kinds = events::kinds;

namespace {

using linetext::print;
using linetext::q;

// A difference of wall-clock times, so it turns negative if the system clock is set back in
// between.
QString msText(const QDateTime& from, const QDateTime& to)
{
    return QString::asprintf("%.0fms", double(from.msecsTo(to)));
}

// A missing end gives no value instead of 0, so an event can tell a step that did not happen from
// one that took no time.
std::optional<std::int64_t> msInt(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to)
{
    if (!from || !to) {
        return std::nullopt;
    }
    return from->msecsTo(*to);
}

// The candidate pairs of a failed connection, one line each.
void logCandidatePairs(const stats::StatReport& report)
{
    using stats::member::text;
    // Pairs refer to their candidates by id, and a candidate may come later in the report than its
    // pair, so the index is built first. Its pointers lead into `report`, which outlives it.
    std::map<QString, const stats::StatEntry*> byId;
    for (const auto& s : report) {
        byId[s.id] = &s;
    }
    int pairs = 0;
    for (const auto& s : report) {
        if (s.type != stats::entryType::candidatePair) {
            continue;
        }
        ++pairs;
        const QString localId = text(s.values, QStringLiteral("localCandidateId")).value_or(QString());
        const QString remoteId = text(s.values, QStringLiteral("remoteCandidateId")).value_or(QString());
        // The bare ids remain as the text when the report has no entry for them. Otherwise a line
        // reads like "host/udp → srflx state=failed", with the protocol shown for the local end
        // only.
        QString local = localId;
        QString remote = remoteId;
        if (auto it = byId.find(localId); it != byId.end()) {
            local = text(it->second->values, QStringLiteral("candidateType")).value_or(QStringLiteral("?")) + "/"
                    + text(it->second->values, QStringLiteral("protocol")).value_or(QStringLiteral("?"));
        }
        if (auto it = byId.find(remoteId); it != byId.end()) {
            remote = text(it->second->values, QStringLiteral("candidateType")).value_or(QStringLiteral("?"));
        }
        const QString state = text(s.values, QStringLiteral("state")).value_or(QStringLiteral("?"));
        print(QStringLiteral("[WebRTC] \u274C Pair: %1 \u2192 %2 state=%3").arg(local, remote, state));
    }
    if (pairs == 0) {
        print(
            QStringLiteral("[WebRTC] \u274C No candidate pairs were formed \u2014 signaling exchange may have failed"));
    }
}

} // namespace

ConnectionDiagnostics::ConnectionDiagnostics(ClientContext& context, ClientLines& lines, platform::Clock& clock)
    : m_context(context)
    , m_lines(lines)
    , m_clock(clock)
{
}

// Sets the zero point for elapsed(), the timeline and the first-frame time. Until it has run,
// elapsed times show as "?" and no duration reaches the metrics.
void ConnectionDiagnostics::started()
{
    m_setupStartedAt = m_clock.wallNow();
}

void ConnectionDiagnostics::descriptionSet()
{
    // Each call overwrites the time, so the timeline's sdp figure comes from the last call before
    // ICE first connected.
    m_offerOrAnswerCreatedAt = m_clock.wallNow();
}

QString ConnectionDiagnostics::elapsed() const
{
    if (!m_setupStartedAt) {
        return QStringLiteral("?");
    }
    return msText(*m_setupStartedAt, m_clock.wallNow());
}

// Gives text such as "host=3 srflx=2", and an empty string before the first candidate.
QString ConnectionDiagnostics::candidateSummary() const
{
    QStringList parts;
    for (auto it = m_candidateTypeCounts.constBegin(); it != m_candidateTypeCounts.constEnd(); ++it) {
        parts << it.key() + "=" + QString::number(it.value());
    }
    return parts.join(' ');
}

void ConnectionDiagnostics::iceStateChanged(IceConnectionState state)
{
    const QString name = q(iceConnectionStateText(int(state)));
    VUru::log(QStringLiteral("[WebRTC] ICE state: %1 (T+%2)").arg(name, elapsed()));
    // The event carries the old and the new state, so m_previousIceState may be replaced only
    // after this.
    m_context.record(kinds::IceConnectionStateChange{m_previousIceState, name});
    m_previousIceState = name;
    if (state == IceConnectionState::failed) {
        logICEFailureDiagnostics();
    }
    if (state == IceConnectionState::connected) {
        // Only the first connected state counts. If ICE goes from connected to disconnected and
        // back, the first time stays and no second timeline is written.
        if (!m_iceConnectedAt) {
            m_iceConnectedAt = m_clock.wallNow();
            logConnectionTimeline();
        }
        // The metrics belong to the shared context, so they get their own check and a time already
        // set there is kept.
        if (!m_context.sessionMetrics.connectedAt) {
            m_context.sessionMetrics.connectedAt = m_clock.wallNow();
        }
    }
    // Only the first check is timed. If no checking state was reported before connected, the
    // timeline shows a dash for it.
    if (state == IceConnectionState::checking && !m_iceCheckingAt) {
        m_iceCheckingAt = m_clock.wallNow();
    }
}

void ConnectionDiagnostics::logConnectionTimeline()
{
    if (!m_setupStartedAt) {
        return;
    }
    auto fig = [](const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
        return a && b ? msText(*a, *b) : QStringLiteral("\u2014");
    };
    const QString summary = candidateSummary();
    // With set-up at 0, description at 120, first candidate at 150, checking at 300 and connected
    // at 800 ms, this prints total=800ms sdp=120ms firstCandidate=150ms checking=300ms
    // iceCheck=500ms. All figures but iceCheck count from set-up; iceCheck runs from checking to
    // connected.
    print(QStringLiteral("[WebRTC] \u2705 Connection timeline: total=%1 sdp=%2 firstCandidate=%3 checking=%4 "
                         "iceCheck=%5 candidates=%6 [%7]")
              .arg(fig(m_setupStartedAt, m_iceConnectedAt), fig(m_setupStartedAt, m_offerOrAnswerCreatedAt),
                   fig(m_setupStartedAt, m_firstCandidateAt), fig(m_setupStartedAt, m_iceCheckingAt),
                   fig(m_iceCheckingAt, m_iceConnectedAt))
              .arg(m_gatheredCandidates)
              .arg(summary));
    if (m_iceConnectedAt) {
        m_context.sessionMetrics.connectTimeMs = int(m_setupStartedAt->msecsTo(*m_iceConnectedAt));
    }
    // The event requires a total, so it is recorded only when both ends are known; its other
    // durations may be absent.
    if (const auto total = msInt(m_setupStartedAt, m_iceConnectedAt)) {
        m_context.record(kinds::ConnectionTimeline{
            *total, msInt(m_setupStartedAt, m_offerOrAnswerCreatedAt), msInt(m_setupStartedAt, m_firstCandidateAt),
            msInt(m_iceCheckingAt, m_iceConnectedAt), std::int64_t(m_gatheredCandidates), summary});
    }
    m_context.sessionMetrics.candidateTypes = m_candidateTypeCounts;
    // The bundle check is only marked as due here and runs when a caller takes the flag.
    m_pendingBundleCheck = true;
}

// Runs at each change to failed, unlike the timeline, which is written once.
void ConnectionDiagnostics::logICEFailureDiagnostics()
{
    const QString summary = candidateSummary();
    print(QStringLiteral("[WebRTC] \u274C ICE failed at T+%1: gathered %2 candidates [%3]")
              .arg(elapsed())
              .arg(m_gatheredCandidates)
              .arg(summary));
    m_context.sessionMetrics.iceFailed = true;
    m_context.sessionMetrics.candidateTypes = m_candidateTypeCounts;
    const auto reason = stats::ICEFailureDiagnoser::diagnose(m_candidateTypeCounts);
    m_context.sessionMetrics.iceFailureReason = reason;
    // These defaults already describe allPairsFailed, which is why its case below only breaks.
    // With `line` left null no extra advice is printed, and the pair list requested at the end
    // gives the detail.
    const char* caseName = "allPairsFailed";
    const char* line = nullptr;
    switch (reason) {
    case stats::ICEFailureReason::noHostCandidates:
        caseName = "noHostCandidates";
        line = "[WebRTC] \u274C No host candidates \u2014 local network interface issue";
        break;
    case stats::ICEFailureReason::noSrflxNoRelay:
        caseName = "noSrflxNoRelay";
        line = "[WebRTC] \u274C No srflx or relay candidates \u2014 both STUN and TURN unreachable (firewall?)";
        break;
    case stats::ICEFailureReason::noSrflx:
        caseName = "noSrflx";
        line = "[WebRTC] \u274C No srflx candidates \u2014 STUN servers may be unreachable (UDP blocked?)";
        break;
    case stats::ICEFailureReason::noRelay:
        caseName = "noRelay";
        line = "[WebRTC] \u274C No relay candidates \u2014 TURN server unreachable or credentials expired";
        break;
    case stats::ICEFailureReason::allPairsFailed: break;
    }
    // The elapsed time is recorded as 0 when set-up was not started.
    m_context.record(kinds::IceFailureDiagnostic{QString::fromUtf8(caseName), std::int64_t(m_gatheredCandidates),
                                                 summary,
                                                 m_setupStartedAt ? m_setupStartedAt->msecsTo(m_clock.wallNow()) : 0});
    if (line) {
        print(QString::fromUtf8(line));
    }
    // The pairs are printed when the report arrives, after the summary above. If the connection is
    // dropped or replaced before then, they are not printed.
    m_lines.withStats(m_alive, [](const stats::StatReport& report) { logCandidatePairs(report); });
}

void ConnectionDiagnostics::gatheringStateChanged(IceGatheringState state)
{
    const int n = int(state);
    // A value outside 0 to 2 is shown by its number, for example "unknown(3)".
    const QString name = n == 0   ? "new"
                         : n == 1 ? "gathering"
                         : n == 2 ? "complete"
                                  : QStringLiteral("unknown(%1)").arg(n);
    // Completion also reports the totals, so a run that gathered nothing stands out as "0
    // candidates []".
    if (state == IceGatheringState::Complete) {
        print(QStringLiteral("[WebRTC] ICE gathering complete (T+%1): %2 candidates [%3]")
                  .arg(elapsed())
                  .arg(m_gatheredCandidates)
                  .arg(candidateSummary()));
    } else {
        print(QStringLiteral("[WebRTC] ICE gathering: %1 (T+%2)").arg(name, elapsed()));
    }
}

// The counting comes before the delegate is told, so whatever the delegate sets off already finds
// this candidate in the totals.
void ConnectionDiagnostics::localCandidate(const IceCandidate& candidate)
{
    ++m_gatheredCandidates;
    const std::string line = candidate.sdp.toStdString();
    const QString type = q(SDPOptimizer::extractCandidateType(line));
    const QString proto = q(SDPOptimizer::extractCandidateProtocol(line));
    m_context.record(kinds::IceCandidate{type, proto, false});
    if (!m_firstCandidateAt) {
        m_firstCandidateAt = m_clock.wallNow();
    }
    // A type not seen before starts at 0. Two host candidates and one srflx give counts of 2 and
    // 1, while m_gatheredCandidates stands at 3.
    m_candidateTypeCounts[type] += 1;
    print(QStringLiteral("[WebRTC] ICE candidate: type=%1 proto=%2 #%3 (T+%4)")
              .arg(type, proto)
              .arg(m_gatheredCandidates)
              .arg(elapsed()));
    // Capturing by reference works because report() calls the function before it returns.
    m_context.report(
        [&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientDidGenerateCandidate(c, candidate); });
}

void ConnectionDiagnostics::claimFirstFrame()
{
    // exchange() sets the flag and returns its former value in one atomic step, so when two
    // threads bring frames at the same moment only one goes on. Later frames stop here at little
    // cost.
    if (m_firstFrameTaken.exchange(true)) {
        return;
    }
    // The time is taken before the hop to the main thread, so waiting in the queue does not count
    // towards the first frame.
    const QDateTime now = m_clock.wallNow();
    // The caller holds the client while it calls in, so the token is there to copy; it is checked
    // on the main thread, where the client dies.
    std::weak_ptr<int> alive = m_alive;
    platform::MainQueue::runOrPost([this, alive, now] {
        if (!alive.expired()) {
            applyFirstFrame(now);
        }
    });
}

// With set-up at 0, ICE connected at 800 and the frame at 1100 ms, this logs T+1100ms and 300ms
// from connected to frame, and stores 1100 in the metrics. A missing start shows as "?" in the
// log.
void ConnectionDiagnostics::applyFirstFrame(const QDateTime& at)
{
    m_firstFrameAt = at;
    const QString connectedToFrame = m_iceConnectedAt ? msText(*m_iceConnectedAt, at) : QStringLiteral("?");
    const QString sinceSetup = m_setupStartedAt ? msText(*m_setupStartedAt, at) : QStringLiteral("?");
    print(QStringLiteral("[WebRTC] \U0001F5A5\uFE0F First frame rendered: T+%1 (connected\u2192frame=%2)")
              .arg(sinceSetup, connectedToFrame));
    if (m_setupStartedAt) {
        m_context.sessionMetrics.firstFrameTimeMs = int(m_setupStartedAt->msecsTo(at));
    }
}

bool ConnectionDiagnostics::takePendingBundleCheck()
{
    // Reads and clears the flag together, so each timeline leads to at most one check.
    return std::exchange(m_pendingBundleCheck, false);
}

// Compares two views of bundling: the descriptions say what was negotiated, while the statistics,
// which are asked for afterwards, say how many transports exist.
void ConnectionDiagnostics::logBundleAndTransportStatus()
{
    // A description that is not there leaves its text empty.
    std::string localSdp;
    std::string remoteSdp;
    if (m_lines.connection) {
        if (auto l = m_lines.connection->localDescription()) {
            localSdp = l->sdp.toStdString();
        }
        if (auto r = m_lines.connection->remoteDescription()) {
            remoteSdp = r->sdp.toStdString();
        }
    }
    const SdpDocument local = SdpDocument::parse(localSdp);
    const SdpDocument remote = SdpDocument::parse(remoteSdp);
    const auto localBundle = SDPOptimizer::parseBundleGroup(local);
    const auto remoteBundle = SDPOptimizer::parseBundleGroup(remote);
    const auto localMids = SDPOptimizer::parseMSectionMids(local);
    const auto remoteMids = SDPOptimizer::parseMSectionMids(remote);
    bool bundled = false;
    if (localBundle.empty() || remoteBundle.empty()) {
        print(QStringLiteral(
                  "[WebRTC] \u26a0\ufe0f BUNDLE not negotiated \u2014 local m-sections=%1 remote m-sections=%2")
                  .arg(localMids.size())
                  .arg(remoteMids.size()));
    } else {
        // Set for a partial bundle as well, since it only says that both sides named a group.
        // Sections left out affect the log line, not this flag.
        bundled = true;
        QStringList excluded;
        // With local sections 0 to 3 and a group of 0, 1 and 2, the line reads "3/4 bundled" and
        // names section 3 with its kind. Only the local description is compared.
        for (const auto& m : localMids) {
            if (std::find(localBundle.begin(), localBundle.end(), m.mid) == localBundle.end()) {
                excluded << q(m.mid) + "(" + q(m.kind) + ")";
            }
        }
        QStringList mids;
        for (const auto& m : localBundle) {
            mids << q(m);
        }
        if (excluded.isEmpty()) {
            print(QStringLiteral("[WebRTC] BUNDLE negotiated: %1 m-sections bundled [%2]")
                      .arg(localBundle.size())
                      .arg(mids.join(", ")));
        } else {
            print(QStringLiteral("[WebRTC] \u26a0\ufe0f BUNDLE partial: %1/%2 bundled, excluded: %3")
                      .arg(localBundle.size())
                      .arg(localMids.size())
                      .arg(excluded.join(", ")));
        }
    }
    // The parsed results are captured by value because the report can arrive after this method has
    // returned. `this` is covered by m_alive, which withStats() checks before calling.
    m_lines.withStats(m_alive, [this, localBundle, remoteBundle, localMids, remoteMids,
                                bundled](const stats::StatReport& report) {
        using stats::member::text;
        struct TransportInfo {
            std::int64_t bytesSent = 0;
            QString selectedPair;
            QStringList kinds;
        };
        // Transports are collected in a first pass, because a stream may come before its transport
        // in the report and would otherwise find nothing to attach to.
        std::map<QString, TransportInfo> transports;
        for (const auto& s : report) {
            if (s.type == stats::entryType::transport) {
                TransportInfo info;
                info.bytesSent = stats::member::truncated(s.values, QStringLiteral("bytesSent")).value_or(0);
                info.selectedPair =
                    text(s.values, QStringLiteral("selectedCandidatePairId")).value_or(QStringLiteral("none"));
                transports[s.id] = info;
            }
        }
        for (const auto& s : report) {
            if (s.type != stats::entryType::outboundRTP && s.type != stats::entryType::inboundRTP) {
                continue;
            }
            const QString kind = stats::member::kind(s.values).value_or(QStringLiteral("?"));
            const QString tid = text(s.values, QStringLiteral("transportId")).value_or(QString());
            // A stream that names no transport, or one not in the report, is left out of the
            // kinds.
            if (auto it = transports.find(tid); !tid.isEmpty() && it != transports.end()) {
                it->second.kinds << kind;
            }
        }
        const int n = int(transports.size());
        auto& metrics = m_context.sessionMetrics;
        metrics.transportCount = n;
        QString status;
        if (n == 0) {
            // No transport entries means the outcome is unknown, so it gets a diagnosis of its own
            // and is not counted as a bundle failure.
            metrics.bundleDiagnosis = QStringLiteral("no_transport_stats");
            status = QStringLiteral("unknown (no transport stats)");
            print(QStringLiteral("[WebRTC] \u26a0\ufe0f No transport stats available yet"));
        } else if (n == 1) {
            // One transport counts as ok whatever the descriptions said. If the local group is
            // empty, the status falls back to the number of local sections, such as "yes, 1
            // transport (4 m-sections)".
            metrics.bundleDiagnosis = QStringLiteral("ok");
            QStringList mids;
            for (const auto& m : localBundle) {
                mids << q(m);
            }
            status =
                QStringLiteral("yes, 1 transport (%1)")
                    .arg(localBundle.empty() ? QStringLiteral("%1 m-sections").arg(localMids.size()) : mids.join("+"));
            print(QStringLiteral("[WebRTC] Transport: 1 (BUNDLE effective \u2014 all media multiplexed)"));
        } else {
            // With more than one transport the reason is worked out from both sides' groups and
            // sections, and it goes into the metrics, the status and the log alike.
            const QString diag =
                q(SDPOptimizer::diagnoseBundleFailure(localBundle, remoteBundle, localMids, remoteMids));
            metrics.bundleDiagnosis = diag;
            status = QStringLiteral("%1 transports \u2014 %2").arg(n).arg(diag);
            print(QStringLiteral("[WebRTC] \u26a0\ufe0f Transports: %1 \u2014 %2").arg(n).arg(diag));
            // A kind is listed once for each RTP entry, so a transport that carries video both
            // ways shows "video+video".
            for (const auto& [id, info] : transports) {
                print(QStringLiteral("[WebRTC]   %1: %2 sent=%3B pair=%4")
                          .arg(id, info.kinds.isEmpty() ? QStringLiteral("no media") : info.kinds.join("+"))
                          .arg(info.bytesSent)
                          .arg(info.selectedPair));
            }
        }
        // The status and the event are set only once a report has arrived. `bundled` comes from
        // the descriptions and n from the statistics, so an event can hold true together with 2
        // transports.
        m_bundleStatusString = status;
        m_context.record(kinds::BundleStatus{bundled, n, metrics.bundleDiagnosis});
    });
}

} // namespace vornix::media
