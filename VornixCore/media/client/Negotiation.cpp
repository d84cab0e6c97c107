/*
 * Runs the offer/answer exchange of a peer connection: it creates local descriptions, rewrites
 * their SDP, applies remote ones and holds back ICE candidates that come too early. Both local
 * paths create, rewrite and set a description, then return the rewritten text, so the caller gets
 * exactly what the connection was given. A remote offer passes through handleRemoteOffer, which
 * settles restarts and collisions before setRemoteDescription applies it and flushes the held
 * candidates. The steps are coroutines with a time limit on each wait, and the host can replace
 * the shared connection in m_lines. m_lock guards the flags and the candidate buffer and is
 * released before calls into the connection.
 */
#include "VornixCore/media/client/Negotiation.h"

#include "Platform/Log.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/PerfectNegotiation.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SdpInterop.h"
#include "VornixCore/media/client/LineText.h"
#include "VornixCore/media/client/TimedCallback.h"

#include <QStringList>

#include <algorithm>
#include <string>
#include <utility>

namespace vornix::media {

namespace kinds = events::kinds;

namespace {

using linetext::boolText;
using linetext::print;
using linetext::q;

// The number is the enumerator's own value and goes into the remote SDP log line, so a change to
// SdpType changes what that line shows.
int sdpTypeNumber(SdpType t)
{
    return int(t); // offer 0, pranswer 1, answer 2, rollback 3
}

using DescriptionResult = std::pair<std::optional<SessionDescription>, std::string>;
// Fallback results for the timed waits. The callers read a missing description or a non-empty
// error as failure, so a step that times out takes the same path as one that fails. An empty text
// in kStepTimedOut would pass for success.
const DescriptionResult kDescriptionTimedOut{std::nullopt, "timed out"};
const std::string kStepTimedOut = "timed out";

// The codecs of a line's list that this machine can encode, in the list's order.
std::vector<std::string> encodableCodecs(const std::vector<VideoCodecCapability>& list)
{
    std::vector<std::string> out;
    for (const auto& c : list) {
        // Entries may share a name, so a name is added once, at its first place: H264, VP8, H264
        // gives H264, VP8 if both can be encoded.
        if (MediaEngine::shared().codec(c.name) && std::find(out.begin(), out.end(), c.name) == out.end()) {
            out.push_back(c.name);
        }
    }
    return out;
}

} // namespace

Negotiation::Negotiation(ClientContext& context, ClientLines& lines, platform::Clock& clock,
                         ConnectionDiagnostics& diagnostics, NegotiationHost& host)
    : m_context(context)
    , m_lines(lines)
    , m_clock(clock)
    , m_diagnostics(diagnostics)
    , m_host(host)
{
}

// Forgets what belonged to the previous connection. Candidates that arrive afterwards are buffered
// again until the new connection has its remote description, and the full-buffer warning may be
// logged once more. m_makingOffer is left alone, because makeOffer and rollback manage it.
void Negotiation::resetForNewConnection()
{
    std::lock_guard lock(m_lock);
    m_hasRemoteDescription = false;
    m_pendingCandidates.clear();
    m_warnedCandidateCap = false;
}

void Negotiation::setMakingOffer(bool making)
{
    std::lock_guard lock(m_lock);
    m_makingOffer = making;
}

// Lets handleRemoteOffer see a collision while an own offer is still being created, when the
// signaling state alone may still say stable.
bool Negotiation::makingOffer() const
{
    std::lock_guard lock(m_lock);
    return m_makingOffer;
}

// The one parse of a local description: the codec lines, the rewrite and the summaries after it
// all read this model.
SdpDocument Negotiation::rewriteLocal(const QString& sdp, bool isAnswer, const std::optional<QString>& remoteOffer)
{
    // The model is changed in place and the order matters: extra codecs go in before optimize
    // runs, and the transport feedback choice is applied to its result.
    SdpDocument doc = SdpDocument::parse(sdp.toStdString());
    // Taken before any rewriting, so the logged and recorded codecs are those the connection
    // itself produced.
    const auto summary = SDPOptimizer::codecSummary(doc);
    QStringList codecs;
    for (const auto& c : summary.codecs) {
        codecs << q(c);
    }
    print(QStringLiteral("[WebRTC] Available codecs: ") + codecs.join(", "));
    QStringList profiles;
    for (const auto& line : summary.h264Profiles) {
        print(QStringLiteral("[WebRTC] H264 profile: ") + q(line));
        profiles << q(line).trimmed();
    }
    m_context.record(kinds::SdpCodecInfo{codecs, profiles});
    // Stays empty for an own offer, in which case optimize gets a null pointer; createAnswer
    // passes the offer it replies to.
    std::optional<SdpDocument> offer;
    if (remoteOffer) {
        offer = SdpDocument::parse(remoteOffer->toStdString());
    }
    if (!isAnswer) {
        // Each video line offers every codec of its list this machine can encode; the answer
        // picks the one its branch then encodes.
        int videoIndex = 0;
        for (const auto& line : {m_lines.screen, m_lines.webcam}) {
            if (line) {
                SDPOptimizer::offerMoreCodecs(doc, videoIndex, encodableCodecs(line->codecPreferences()));
            }
            ++videoIndex;
        }
    }
    SDPOptimizer::optimize(doc, isAnswer, offer ? &*offer : nullptr, 0);
    if (!isAnswer) {
        // A browser tells the sender how its packets arrive only by transport-wide feedback. Another
        // app sends its own receiver estimate and receiver reports instead; numbering its packets
        // would have its RTP session send feedback early and often, which starves the receiver
        // reports the loss-based control reads. So only a browser is offered the numbers, and
        // another app is not asked for feedback it could not send.
        if (m_context.client().remoteClient() == peer::PeerClientKind::web) {
            SDPOptimizer::addTransportCcExtension(doc);
        } else {
            SDPOptimizer::dropTransportFeedback(doc);
        }
    }
    // These two flags serve the log line only. They are read from the finished model, so they tell
    // what is in the text about to be used; one matching line in any section is enough.
    bool playoutDelay = false;
    bool content = false;
    for (const auto& s : doc.sections) {
        for (const auto& line : s.lines) {
            playoutDelay = playoutDelay || line.find("playout-delay") != std::string::npos;
            content = content || line.find("a=content:slides") != std::string::npos;
        }
    }
    VUru::log(QStringLiteral("[WebRTC] SDP optimized: playout-delay=%1 content=%2")
                  .arg(boolText(playoutDelay), boolText(content)));
    return doc;
}

void Negotiation::logVideoSections(const SdpDocument& sdp, const QString& label)
{
    const QString text = q(SDPOptimizer::summarizeVideoSections(sdp));
    print(QStringLiteral("[SDP] ") + label + ": " + text);
    // Recorded under the Warning kind, but it is a plain summary and appears for successful
    // descriptions too.
    m_context.record(kinds::Warning{QStringLiteral("sdp"), label + ": " + text});
}

void Negotiation::logNegotiatedCodecs(const SdpDocument& answer)
{
    const auto codecs = SDPOptimizer::firstVideoCodecPerSection(answer);
    // Section order gives the stream name, and sections after the second are left out. With H264
    // and VP8 the lines read "stream=screen codec=H264" and "stream=webcam codec=VP8".
    for (std::size_t i = 0; i < codecs.size() && i < 2; ++i) {
        VUru::log(
            QStringLiteral("[E2E] negotiatedCodec stream=%1 codec=%2").arg(i == 0 ? "screen" : "webcam", q(codecs[i])));
    }
}

// Returns the offer as set locally, or nothing if any step fails. With restart, the connection is
// replaced first and the offer comes from the new one, which only the host may do.
QCoro::Task<std::optional<SessionDescription>> Negotiation::makeOffer(bool restart)
{
    // A restart without a connection skips this block and is reported by the null check below.
    if (restart && m_lines.connection) {
        if (!m_host.isHost()) {
            // The fixed line layout is offered by the sharing side only; the viewer's restart
            // request reaches the host through the session controller.
            print(QStringLiteral("[WebRTC] Failed to create ICE restart offer: only the host offers a new connection"));
            co_return std::nullopt;
        }
        print(QStringLiteral("[WebRTC] ICE restart: replacing the peer connection (no in-place restart here)"));
        // Has to come before the connection is read into pc, or the offer would be made on the old
        // one.
        if (!m_host.replaceConnection()) {
            print(QStringLiteral(
                "[WebRTC] Failed to create ICE restart offer: the peer connection could not be re-created"));
            co_return std::nullopt;
        }
    }
    // A local copy, so that creating and setting the description address the same connection even
    // if m_lines.connection changes during a wait.
    auto pc = m_lines.connection;
    if (!pc) {
        print(restart ? QStringLiteral("[WebRTC] createRestartOffer: peerConnection is nil")
                      : QStringLiteral("[WebRTC] createOffer: peerConnection is nil"));
        m_context.record(kinds::Warning{QStringLiteral("sdp"),
                                        restart ? QStringLiteral("createRestartOffer called with nil peerConnection")
                                                : QStringLiteral("createOffer called with nil peerConnection")});
        co_return std::nullopt;
    }
    // Raised before the first wait, so that a remote offer arriving meanwhile is seen as a
    // collision. Each return from here on comes after the flag is lowered; one that left it raised
    // would make later remote offers look like collisions.
    setMakingOffer(true);
    // A restart's offer is the first offer of the re-created connection (new ICE credentials).
    TimedCallback<DescriptionResult> createdAwaiter{
        [pc](auto resume) {
            pc->createOffer([resume](std::optional<SessionDescription> d, std::string e) {
                resume({std::move(d), std::move(e)});
            });
        },
        m_clock, kStepLimit, kDescriptionTimedOut};
    DescriptionResult created = co_await createdAwaiter;
    // Covers both a reported failure and a timeout; a failure without a text is logged as
    // "unknown".
    if (!created.first) {
        const QString message = created.second.empty() ? QStringLiteral("unknown") : q(created.second);
        if (restart) {
            print(QStringLiteral("[WebRTC] Failed to create ICE restart offer: ") + message);
        } else {
            print(QStringLiteral("[WebRTC] Failed to create offer: ") + message);
            m_context.record(kinds::Error{QStringLiteral("sdp"), QStringLiteral("createOffer failed: ") + message});
        }
        setMakingOffer(false);
        co_return std::nullopt;
    }
    const SdpDocument rewrittenDoc = rewriteLocal(created.first->sdp, false, std::nullopt);
    SessionDescription rewritten{created.first->type, q(rewrittenDoc.text())};
    if (!restart) {
        logVideoSections(rewrittenDoc, QStringLiteral("LOCAL offer"));
    }
    TimedCallback<std::string> errorAwaiter{[pc, rewritten](auto resume) {
                                                pc->setLocalDescription(
                                                    rewritten, [resume](std::string e) { resume(std::move(e)); });
                                            },
                                            m_clock, kStepLimit, kStepTimedOut};
    const std::string error = co_await errorAwaiter;
    // Lowered before the error check, so success and failure both end the phase. After success the
    // signaling state is no longer stable, and that marks a collision until the answer arrives.
    setMakingOffer(false);
    if (!error.empty()) {
        if (restart) {
            print(QStringLiteral("[WebRTC] Failed to set ICE restart local description: ") + q(error));
        } else {
            print(QStringLiteral("[WebRTC] Failed to set local description: ") + q(error));
            m_context.record(
                kinds::Error{QStringLiteral("sdp"), QStringLiteral("setLocalDescription failed: ") + q(error)});
        }
        co_return std::nullopt;
    }
    // A restart offer does not touch the timeline's "sdp" mark here; only a normal offer does.
    if (restart) {
        print(QStringLiteral("[WebRTC] ICE restart offer created"));
    } else {
        m_diagnostics.descriptionSet();
    }
    co_return rewritten;
}

// Needs a remote offer already applied to the connection. Follows the same create, rewrite and set
// steps as makeOffer, but leaves the making-offer flag alone, since an answer cannot collide.
QCoro::Task<std::optional<SessionDescription>> Negotiation::createAnswer()
{
    auto pc = m_lines.connection;
    if (!pc) {
        print(QStringLiteral("[WebRTC] createAnswer: peerConnection is nil"));
        m_context.record(
            kinds::Warning{QStringLiteral("sdp"), QStringLiteral("createAnswer called with nil peerConnection")});
        co_return std::nullopt;
    }
    TimedCallback<DescriptionResult> createdAwaiter{
        [pc](auto resume) {
            pc->createAnswer([resume](std::optional<SessionDescription> d, std::string e) {
                resume({std::move(d), std::move(e)});
            });
        },
        m_clock, kStepLimit, kDescriptionTimedOut};
    DescriptionResult created = co_await createdAwaiter;
    if (!created.first) {
        print(QStringLiteral("[WebRTC] Failed to create answer: ")
              + (created.second.empty() ? QStringLiteral("unknown") : q(created.second)));
        co_return std::nullopt;
    }
    // Read back from the connection, so the answer is rewritten against the offer it replies to.
    std::optional<QString> remoteOffer;
    if (auto remote = pc->remoteDescription()) {
        remoteOffer = remote->sdp;
    }
    const SdpDocument rewrittenDoc = rewriteLocal(created.first->sdp, true, remoteOffer);
    SessionDescription rewritten{created.first->type, q(rewrittenDoc.text())};
    logVideoSections(rewrittenDoc, QStringLiteral("LOCAL answer"));
    // The connection may have gone away while the answer was being created; there is then nothing
    // left to set it on.
    if (!m_lines.connection) {
        co_return std::nullopt;
    }
    TimedCallback<std::string> errorAwaiter{[pc, rewritten](auto resume) {
                                                pc->setLocalDescription(
                                                    rewritten, [resume](std::string e) { resume(std::move(e)); });
                                            },
                                            m_clock, kStepLimit, kStepTimedOut};
    const std::string error = co_await errorAwaiter;
    if (!error.empty()) {
        print(QStringLiteral("[WebRTC] Failed to set local description: ") + q(error));
        co_return std::nullopt;
    }
    m_diagnostics.descriptionSet();
    // Comes after the description was set, so the log names the codecs of an answer that is in
    // force.
    logNegotiatedCodecs(rewrittenDoc);
    co_return rewritten;
}

// Returns false without a connection, on an error or on a timeout. In those cases the buffered
// candidates and m_hasRemoteDescription stay as they were, and the host is not told.
QCoro::Task<bool> Negotiation::setRemoteDescription(SessionDescription description)
{
    print(QStringLiteral("[WebRTC] Remote SDP: type=%1 playout-delay=%2")
              .arg(sdpTypeNumber(description.type))
              .arg(boolText(description.sdp.contains("playout-delay"))));
    const SdpDocument remoteDoc = SdpDocument::parse(description.sdp.toStdString());
    logVideoSections(remoteDoc, description.type == SdpType::offer ? QStringLiteral("REMOTE offer")
                                                                   : QStringLiteral("REMOTE answer"));
    auto pc = m_lines.connection;
    if (!pc) {
        print(QStringLiteral("[WebRTC] setRemoteDescription: peerConnection is nil"));
        co_return false;
    }
    // The rejected sections are completed on a copy: remoteDoc stays as received and is what the
    // host gets at the end. The text is written anew only if a section was completed; otherwise
    // the original string goes to the connection unchanged.
    SdpDocument accepted = remoteDoc;
    if (const int completed = SDPOptimizer::completeRejectedSections(accepted)) {
        VUru::log(QStringLiteral("[WebRTC] Remote description rejects %1 section(s); they stay unused").arg(completed));
        description.sdp = q(accepted.text());
    }
    TimedCallback<std::string> errorAwaiter{[pc, description](auto resume) {
                                                pc->setRemoteDescription(
                                                    description, [resume](std::string e) { resume(std::move(e)); });
                                            },
                                            m_clock, kStepLimit, kStepTimedOut};
    const std::string error = co_await errorAwaiter;
    if (!error.empty()) {
        print(QStringLiteral("[WebRTC] Failed to set remote description: ") + q(error));
        co_return false;
    }
    std::vector<IceCandidate> taken;
    {
        // The flag and the swap share one lock. A candidate that comes earlier is in taken, a
        // later one goes straight to the connection, and none can be left behind in the buffer.
        // With two separate locks, one could slip in between and stay there.
        std::lock_guard lock(m_lock);
        m_hasRemoteDescription = true;
        taken.swap(m_pendingCandidates);
    }
    if (!taken.empty()) {
        print(QStringLiteral("[WebRTC] Flushing %1 buffered ICE candidates").arg(taken.size()));
        m_context.record(kinds::BufferedCandidatesFlushed{std::int64_t(taken.size())});
        for (const auto& c : taken) {
            if (m_lines.connection) {
                m_lines.connection->addIceCandidate(c);
            }
        }
    }
    VUru::log(QStringLiteral("[WebRTC] setRemoteDescription SUCCESS \u2014 running post-processing"));
    // Comes last, so the connection already has the description and the early candidates when the
    // host acts on it.
    m_host.remoteDescriptionApplied(description.type, remoteDoc);
    co_return true;
}

// Sorts a remote offer into one of four cases: a new ICE session from the host, no collision, a
// collision this side ignores, or a collision this side gives way to.
QCoro::Task<RemoteOfferOutcome> Negotiation::handleRemoteOffer(SessionDescription offer)
{
    if (m_lines.connection && !m_host.isHost()) {
        const auto remote = m_lines.connection->remoteDescription();
        const std::string before = remote ? SDPOptimizer::extractIceUfrag(remote->sdp.toStdString()) : std::string();
        const std::string after = SDPOptimizer::extractIceUfrag(offer.sdp.toStdString());
        // A changed ICE user fragment means a new ICE session: "aB3d" before and "x9Kq" now
        // replaces the connection. Equal values go on to the collision check, as does a first
        // offer, which has no earlier description to compare with.
        if (!before.empty() && !after.empty() && before != after) {
            // The host re-created its connection (ICE restart): answer it from a fresh one too.
            print(QStringLiteral("[WebRTC] Remote offer starts a new ICE session: replacing the peer connection"));
            if (!m_host.replaceConnection()) {
                co_return RemoteOfferOutcome::failed;
            }
            // The collision check is skipped, because the fresh connection has made no offer of
            // its own.
            co_return co_await setOffer(std::move(offer));
        }
    }
    // No connection counts as stable. If the offer is then accepted, setRemoteDescription finds no
    // connection and the outcome is failed.
    const bool stable = !m_lines.connection || m_lines.connection->signalingState() == SignalingState::Stable;
    using PerfectNegotiation::OfferDisposition;
    // An own offer under way or an unstable signaling state means a collision. The two peers need
    // opposite roles: two polite sides would both drop their offers, and two impolite ones would
    // both ignore the other's.
    const auto disposition = PerfectNegotiation::dispositionForIncomingOffer(m_isPolite, makingOffer(), stable);
    if (disposition == OfferDisposition::accept) {
        co_return co_await setOffer(std::move(offer));
    }
    // Used for the log lines only; the decision is already made.
    const bool reread = makingOffer();
    if (disposition == OfferDisposition::ignore) {
        VUru::log(QStringLiteral("[WebRTC] glare: ignoring colliding offer (impolite; makingOffer=%1 stable=%2)")
                      .arg(boolText(reread), boolText(stable)));
        m_context.record(kinds::Warning{QStringLiteral("sdp"),
                                        QStringLiteral("perfect-negotiation: ignored colliding remote offer")});
        // Kept apart from failed: the own offer and the connection stay in place, and the exchange
        // goes on with them.
        co_return RemoteOfferOutcome::ignored;
    }
    VUru::log(QStringLiteral("[WebRTC] glare: polite rollback before accepting offer (makingOffer=%1 stable=%2)")
                  .arg(boolText(reread), boolText(stable)));
    m_context.record(kinds::Warning{QStringLiteral("sdp"),
                                    QStringLiteral("perfect-negotiation: rolled back for colliding remote offer")});
    // Has to finish first, as a connection with its own offer pending cannot take the remote one.
    co_await rollback();
    co_return co_await setOffer(std::move(offer));
}

QCoro::Task<RemoteOfferOutcome> Negotiation::setOffer(SessionDescription offer)
{
    const bool set = co_await setRemoteDescription(std::move(offer));
    co_return set ? RemoteOfferOutcome::set : RemoteOfferOutcome::failed;
}

QCoro::Task<void> Negotiation::rollback()
{
    // webrtcbin cannot roll back a local offer (it refuses the rollback description in
    // have-local-offer), so the polite side drops the connection that made the offer and starts a
    // fresh one, which then takes the remote offer. Nothing was connected yet, so nothing is lost.
    if (!m_lines.connection) {
        setMakingOffer(false);
        co_return;
    }
    print(QStringLiteral("[WebRTC] rollback: replacing the peer connection to take the colliding offer"));
    if (!m_host.replaceConnection()) {
        print(QStringLiteral("[WebRTC] rollback failed: the peer connection could not be re-created"));
    }
    // The dropped offer must not count as a collision any more, so the flag is lowered whether or
    // not the replacement worked.
    setMakingOffer(false);
    co_return;
}

// A connection cannot use candidates before it has a remote description, so early ones wait in the
// buffer until setRemoteDescription flushes them. Later ones go straight through, or are dropped
// if there is no connection.
void Negotiation::addCandidate(const IceCandidate& candidate)
{
    std::unique_lock lock(m_lock);
    if (m_hasRemoteDescription) {
        lock.unlock();
        if (m_lines.connection) {
            m_lines.connection->addIceCandidate(candidate);
        }
        return;
    }
    // A full buffer keeps the earliest candidates and drops the new one. With a limit of 3, the
    // fourth candidate is dropped and logged, and the fifth is dropped silently.
    if (m_pendingCandidates.size() >= kMaxPendingCandidates) {
        // Read and set under the lock, so that only one caller writes the warning until
        // resetForNewConnection allows it again.
        const bool warn = !m_warnedCandidateCap;
        m_warnedCandidateCap = true;
        lock.unlock();
        if (warn) {
            VUru::log(
                QStringLiteral(
                    "[WebRTC] Candidate buffer full (%1); further candidates dropped until a remote description exists")
                    .arg(kMaxPendingCandidates));
        }
        return;
    }
    m_pendingCandidates.push_back(candidate);
    lock.unlock();
    print(QStringLiteral("[WebRTC] Buffered ICE candidate (no remote description yet): ") + candidate.sdp.left(60)
          + "...");
}

// True from the first remote description that was applied until resetForNewConnection; a later one
// that fails does not clear it.
bool Negotiation::hasRemoteDescription() const
{
    std::lock_guard lock(m_lock);
    return m_hasRemoteDescription;
}

// A snapshot that may be out of date once the lock is released. Dropped candidates are not
// counted, and a flush brings it back to 0.
std::size_t Negotiation::pendingCandidateCount() const
{
    std::lock_guard lock(m_lock);
    return m_pendingCandidates.size();
}

} // namespace vornix::media
