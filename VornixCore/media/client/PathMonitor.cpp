/*
 * Finds the working candidate pair in a statistics report and turns it into the client's view of
 * its path. A report comes either through checkNow(), which asks the connection for one, or
 * straight into checkCandidatePair(). Each pair found refreshes the path snapshot at once, while
 * the relayed flag changes only when the hysteresis hands back a value to commit. The commit then
 * updates the metrics, the screen profile, the log, the event record and the delegate, in that
 * order.
 */
#include "VornixCore/media/client/PathMonitor.h"

#include "Platform/Log.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/client/LineText.h"
#include "VornixCore/stats/SessionMetrics.h"

#include <utility>

namespace vornix::media {

namespace kinds = events::kinds;

namespace {

using linetext::boolText;
using linetext::print;

} // namespace

PathMonitor::PathMonitor(ClientContext& context, ClientLines& lines, ApplyRelayProfile applyProfile)
    : m_context(context)
    , m_lines(lines)
    , m_applyProfile(std::move(applyProfile))
{
}

void PathMonitor::checkNow(bool verbose)
{
    // The callback captures a raw this, so m_alive goes along to let a report that returns after
    // this monitor's death be dropped.
    m_lines.withStats(m_alive,
                      [this, verbose](const stats::StatReport& report) { checkCandidatePair(report, verbose); });
}

void PathMonitor::checkCandidatePair(const stats::StatReport& report, bool verbose)
{
    using stats::member::text;
    // Points into the report, so it must not be kept past this call. When several pairs have
    // succeeded, the first in report order wins.
    const stats::StatEntry* pair = nullptr;
    for (const auto& s : report) {
        if (s.type == stats::entryType::candidatePair
            && text(s.values, QStringLiteral("state")) == QStringLiteral("succeeded")) {
            pair = &s;
            break;
        }
    }
    // Without a pair the last snapshot and relayed flag stay as they were, so a gap in the
    // statistics does not look like a path change.
    if (!pair) {
        if (verbose) {
            print(QStringLiteral("[WebRTC] No succeeded candidate pair found in stats"));
        }
        return;
    }
    const QString localId = text(pair->values, QStringLiteral("localCandidateId")).value_or(QString());
    const QString remoteId = text(pair->values, QStringLiteral("remoteCandidateId")).value_or(QString());
    QString localType = QStringLiteral("unknown");
    QString remoteType = QStringLiteral("unknown");
    QString proto;
    QString addr;
    for (const auto& s : report) {
        if (s.id == localId) {
            localType = text(s.values, QStringLiteral("candidateType")).value_or(QStringLiteral("unknown"));
            proto = text(s.values, QStringLiteral("protocol")).value_or(QString());
        }
        if (s.id == remoteId) {
            remoteType = text(s.values, QStringLiteral("candidateType")).value_or(QStringLiteral("unknown"));
            // The address may stand under either key; "ip" is preferred and "address" is the
            // fallback.
            addr = text(s.values, QStringLiteral("ip"))
                       .value_or(text(s.values, QStringLiteral("address")).value_or(QString()));
        }
    }
    // One relayed end is enough: local "host" with remote "relay" counts as relayed.
    const bool relayed = localType == "relay" || remoteType == "relay";
    // Written before the hysteresis is asked, so the snapshot can already say relayed while
    // isRelayed() still gives the old answer.
    m_currentPath = stats::PathSnapshot{relayed, localType, remoteType, proto, addr, pair->id};
    if (auto line = m_relayPairLog.lineIfChanged(localType, remoteType, proto)) {
        VUru::log(*line);
    }
    if (verbose) {
        print(QStringLiteral("[WebRTC] Selected pair: local=%1 remote=%2 proto=%3 addr=%4 relay=%5")
                  .arg(localType, remoteType, proto, addr, boolText(relayed)));
        m_context.record(kinds::SelectedCandidatePair{localType, remoteType, proto, addr});
    }
    if (const auto commit = m_relayHysteresis.update(relayed, m_isRelayed, verbose)) {
        commitRelayState(*commit, verbose ? QStringLiteral("initial") : QStringLiteral("candidate_pair_changed"),
                         localType, remoteType, proto, addr);
    }
}

void PathMonitor::commitRelayState(bool relayed, const QString& reason, const QString& localType,
                                   const QString& remoteType, const QString& proto, const QString& addr)
{
    // The flag and the metrics change before the hook and the delegate run, so code called from
    // there reads the new state.
    m_isRelayed = relayed;
    m_context.sessionMetrics.isRelayed = relayed;
    if (m_applyProfile) {
        m_applyProfile(relayed);
    }
    if (!relayed) {
        print(QStringLiteral("[WebRTC] Resolution scale reset to native (P2P)"));
    }
    // Read after the profile hook, so the reported caps are those now on the line. Both stay 0
    // without a video branch, and an unset cap also reads as 0.
    int maxBitrate = 0;
    int maxFps = 0;
    if (m_lines.screen && m_lines.screen->videoBranch()) {
        const SendEncoding e = m_lines.screen->encoding();
        maxBitrate = e.maxBitrate ? int(*e.maxBitrate) : 0;
        maxFps = e.maxFramerate ? int(*e.maxFramerate) : 0;
    }
    const stats::ConnectionTypeChange change{relayed, reason, localType, remoteType, proto, addr, maxBitrate, maxFps};
    print(QStringLiteral(
              "[WebRTC] ConnectionTypeChange: relay=%1 reason=%2 local=%3 remote=%4 proto=%5 addr=%6 caps=%7Mbps/%8fps")
              .arg(boolText(relayed), reason, localType, remoteType, proto, addr)
              .arg(maxBitrate / 1'000'000)
              .arg(maxFps));
    m_context.record(kinds::ConnectionTypeChange{relayed, localType, remoteType, proto});
    m_context.report(
        [&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientDidChangeConnectionType(c, change); });
}

} // namespace vornix::media
