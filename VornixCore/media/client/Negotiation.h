#pragma once
// The negotiation of one client's connection: offers (a restart offer re-creates the connection,
// webrtcbin having no in-place ICE restart), answers, remote descriptions, the collision rule
// (the polite side replaces its connection instead of rolling back, which webrtcbin cannot do),
// the rewrite of every local description, and the bounded buffer of remote candidates that come
// before a remote description. Every step has a time limit. Main thread, except addCandidate() and
// the buffer's queries (any thread).
#include "Platform/Clock.h"
#include "VornixCore/media/SdpDocument.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/media/client/ClientContext.h"
#include "VornixCore/media/client/ClientLines.h"
#include "VornixCore/media/client/ConnectionDiagnostics.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace vornix::media {

// What negotiation needs of the client that owns the connection (main thread).
class NegotiationHost {
public:
    virtual ~NegotiationHost() = default;
    virtual bool isHost() const = 0;
    // Closes the current connection and builds a fresh one in its place (same role, servers,
    // tracks and counters); false when the new one could not be built.
    virtual bool replaceConnection() = 0;
    // A remote description was set and the buffered candidates went to the connection: the lines
    // are read again and the local media put on them.
    virtual void remoteDescriptionApplied(SdpType type, const SdpDocument& remote) = 0;
};

class Negotiation {
public:
    // Largest number of remote candidates kept while no remote description exists; later ones are
    // dropped with a log line (a peer cannot grow the buffer without bound).
    static constexpr std::size_t kMaxPendingCandidates = 256;
    // A step webrtcbin never answers (a lost promise) fails after this long.
    static constexpr auto kStepLimit = std::chrono::seconds(10);

    Negotiation(ClientContext& context, ClientLines& lines, platform::Clock& clock, ConnectionDiagnostics& diagnostics,
                NegotiationHost& host);
    Negotiation(const Negotiation&) = delete;
    Negotiation& operator=(const Negotiation&) = delete;

    // Set-up: whether this side yields in a collision.
    void setPolite(bool polite) { m_isPolite = polite; }
    bool isPolite() const { return m_isPolite; }
    // A new connection starts without a remote description or buffered candidates.
    void resetForNewConnection();

    // The caller keeps the client alive until each of these resumes it.
    QCoro::Task<std::optional<SessionDescription>> makeOffer(bool restart);
    QCoro::Task<std::optional<SessionDescription>> createAnswer();
    QCoro::Task<bool> setRemoteDescription(SessionDescription description);
    QCoro::Task<RemoteOfferOutcome> handleRemoteOffer(SessionDescription offer);
    void addCandidate(const IceCandidate& candidate);

    bool hasRemoteDescription() const;
    std::size_t pendingCandidateCount() const;

    // The rewrite of a local description, with its log lines and event; parsed once.
    SdpDocument rewriteLocal(const QString& sdp, bool isAnswer, const std::optional<QString>& remoteOffer);
    // The first video codec of the screen and webcam sections, as "[E2E] negotiatedCodec" lines.
    static void logNegotiatedCodecs(const SdpDocument& answer);

private:
    void logVideoSections(const SdpDocument& sdp, const QString& label);
    QCoro::Task<RemoteOfferOutcome> setOffer(SessionDescription offer);
    QCoro::Task<void> rollback();
    void setMakingOffer(bool making);
    bool makingOffer() const;

    ClientContext& m_context;
    ClientLines& m_lines;
    platform::Clock& m_clock;
    ConnectionDiagnostics& m_diagnostics;
    NegotiationHost& m_host;

    bool m_isPolite = false; // main thread

    // Guarded by m_lock, held only for these fields (never across a call out).
    mutable std::mutex m_lock;
    bool m_makingOffer = false;
    bool m_hasRemoteDescription = false;
    std::vector<IceCandidate> m_pendingCandidates;
    bool m_warnedCandidateCap = false;
};

} // namespace vornix::media
