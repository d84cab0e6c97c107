#pragma once
// The end of every call: walks the call-flow's teardown plan, the synchronous steps in one turn and
// the deferred ones in one later turn of the main thread, and reports each connection's metrics of
// the call to the account service from a snapshot taken before the connections close.
//
// Work that belongs to other parts of the controller (statistics lines, the share, input and
// overlays, windows, the rating panel) comes in as parts, every one required.
//
// Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/CallTeardownPlan.h"
#include "VornixCore/callflow/ContactNames.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/stats/DetailedStats.h"
#include "VornixCore/stats/EdgeLedger.h"

#include <functional>
#include <memory>
#include <optional>

namespace vornix::session {

// The call as it stood just before its connections closed: what the metrics report and the rating
// panel read.
struct RatingContext {
    // The person the call is rated about; set only when their connection came up. Absent in a
    // connected group call that has no one person to name (the one it began with left earlier).
    std::optional<QString> peerName;
    std::optional<QString> sessionId;
    std::optional<double> callDuration; // seconds since the peer's connection
    std::shared_ptr<const stats::DetailedStats> callStats;
    bool wasConnected = false; // the call connected: the chime and the rating panel follow
    std::optional<QString> peerId;
    std::optional<stats::SessionMetrics> metrics;
    int featureFlagsSnapshot = 0;
    bool syntheticCapture = false;
    std::vector<stats::Edge> edges; // every connection of the call, closed and open
};

// After a call whose peer connected: the rating panel (the interface module's).
class RatingPanel {
public:
    virtual ~RatingPanel() = default;

    virtual void showRatingPanel(const RatingContext& call) = 0;
};

// The parts of the call that other collaborators own, ended in the plan's order, and what the end's
// report reads from them. The session's assembly implements it over the collaborators it owns.
class CallTeardownSteps {
public:
    virtual ~CallTeardownSteps() = default;

    virtual void stopStatsLogging() = 0;
    // The display may sleep again: no shared screen shows after the call.
    virtual void allowDisplaySleep() = 0;
    virtual void teardownWebcam() = 0;
    // Before the connections close: no further frames reach them.
    virtual void detachCapture() = 0;
    // After the connections closed: the capture stopped.
    virtual void afterConnectionsClosed() = 0;
    virtual void teardownInputAndOverlays() = 0;
    virtual void resetSharingState() = 0;
    // The last step on the end's first turn: nothing of the call is left after it.
    virtual void resetConnectionState() = 0;
    virtual void teardownUI() = 0;
    virtual int featureFlags() const = 0;
    virtual bool syntheticCapture() const = 0;
    // Whether injected input works on this display (the report's accessibility flag).
    virtual bool injectionAvailable() const = 0;
    virtual QString osVersion() const = 0;
};

class TeardownExecutor final : public CallEnder {
public:
    TeardownExecutor(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                     stats::EdgeLedger& edgeLedger, std::shared_ptr<events::SessionEventSink> eventSink,
                     SessionMetricsUploader& uploader, const callflow::ContactNames& contacts, CallSounds& sounds,
                     const ServerLink& server, SessionLogs& sessionLogs, RatingPanel& ratingPanel,
                     CallTeardownSteps& steps, platform::Clock& clock = platform::Clock::system());

    // The only way a call ends. Ignored while a teardown runs (until its deferred turn is done).
    void endSession(const QString& reason, const std::optional<QString>& departingPeerId) override;
    bool isEndingSession() const { return m_isEndingSession; }
    // The reason as the logs keep it: a peer's lost connection may stand for the given one.
    QString endReasonToLog(const QString& reason, const std::optional<QString>& departingPeerId) const;
    // Quitting: the process ends before the later turn would come, so its steps are dropped now,
    // with the call's snapshot they hold. Further ends stay ignored.
    void dropDeferredSteps() { m_deferredTurn.cancel(); }

    // Quitting during a call: "call-end" to every peer through the flushing send. `allFlushed`
    // runs once every one is written out or timed out, at once when nothing was sent; the
    // quitting process waits for it, as its event loop no longer runs.
    void sendCallEndSync(std::function<void()> allFlushed = {});

    // One report per connection of the call; nothing without a snapshot.
    static void reportEndSessionMetrics(const std::optional<RatingContext>& rating, SessionMetricsUploader& uploader,
                                        bool injectionAvailable, const QString& osVersion);

private:
    struct Context {
        QString reason;
        std::optional<QString> departingPeerId;
        std::optional<RatingContext> rating;
    };

    void runStep(callflow::CallTeardownStep step, Context& ctx);
    void runDeferredStep(callflow::CallTeardownStep step, const std::optional<RatingContext>& rating);
    RatingContext captureRatingContext(const std::optional<QString>& departingPeerId) const;
    void teardownWebRTCAndCapture();

    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    stats::EdgeLedger& m_edgeLedger;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    SessionMetricsUploader& m_uploader;
    platform::Clock& m_clock;
    const callflow::ContactNames& m_contacts;
    CallSounds& m_sounds;
    const ServerLink& m_server;
    SessionLogs& m_sessionLogs;
    RatingPanel& m_ratingPanel;
    CallTeardownSteps& m_steps;
    bool m_isEndingSession = false;
    platform::Timer m_deferredTurn; // stops with this executor
};

} // namespace vornix::session
