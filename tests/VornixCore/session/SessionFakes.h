#pragma once
// Fakes at the session controller's seams: an account service whose answers the test releases one
// by one, a signalling client that records what it is asked, windows, negotiation and a sound
// output that record what they are told, and a display-sleep service that answers when told.
#include "Platform/DisplaySleep.h"
#include "Platform/Sounds.h"
#include "VornixCore/callflow/ContactNames.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/session/InputDiagLog.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/session/ShareCapture.h"
#include "VornixCore/transfer/TossletRouter.h"

#include <QMap>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <memory>
#include <set>

namespace vornix::session::test {

// Answers to one kind of request: at once when `immediate` is set, else held until answer().
template <class T>
class HeldAnswers {
public:
    std::optional<T> immediate;
    int requests = 0;

    QCoro::Task<T> next()
    {
        ++requests;
        if (immediate) {
            T value = *immediate; // QCoro moves from what co_return names: hand it a copy
            co_return value;
        }
        auto waiter = std::make_shared<Waiter>();
        m_waiting.push_back(waiter);
        Suspend suspend{waiter}; // a named local: no braced temporary beside co_await (GCC 12)
        co_await suspend;
        T value = std::move(*waiter->answer);
        co_return value;
    }

    int waiting() const { return static_cast<int>(m_waiting.size()); }
    // Answers the oldest held request.
    void answer(T value)
    {
        auto waiter = m_waiting.front();
        m_waiting.pop_front();
        waiter->answer = std::move(value);
        waiter->handle.resume();
    }
    // Answers the newest held request, before older ones (a slow answer overtaken).
    void answerNewest(T value)
    {
        auto waiter = m_waiting.back();
        m_waiting.pop_back();
        waiter->answer = std::move(value);
        waiter->handle.resume();
    }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        std::optional<T> answer;
    };
    struct Suspend {
        std::shared_ptr<Waiter> waiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { waiter->handle = h; }
        void await_resume() const noexcept {}
    };
    std::deque<std::shared_ptr<Waiter>> m_waiting;
};

class FakeAccount final : public AccountService {
public:
    FakeAccount()
    {
        me.immediate = api::Result<api::VornixUser>(user);
        logoutCalls = 0;
    }

    std::optional<QString> storedToken = QStringLiteral("token-ada");
    api::VornixUser user = [] {
        api::VornixUser u;
        u.id = QStringLiteral("1");
        u.name = QStringLiteral("Ada");
        u.flightRecorder = true;
        return u;
    }();
    HeldAnswers<api::Result<api::VornixUser>> me;
    HeldAnswers<api::Result<std::vector<api::Friend>>> friends;
    HeldAnswers<api::Result<api::TurnCredentials>> turn;
    int logoutCalls = 0;

    std::optional<QString> token() const override { return storedToken; }
    bool isAuthenticated() const override { return storedToken.has_value(); }
    QString cableURL() const override { return QStringLiteral("ws://127.0.0.1:1/cable"); }
    std::optional<api::VornixUser> currentUser() const override
    {
        return storedToken ? std::optional<api::VornixUser>(user) : std::nullopt;
    }
    std::optional<QString> currentUserId() const override
    {
        return storedToken ? std::optional<QString>(user.id) : std::nullopt;
    }
    std::optional<QString> currentUserName() const override
    {
        return storedToken ? std::optional<QString>(user.name) : std::nullopt;
    }
    QCoro::Task<api::Result<api::VornixUser>> fetchMe() override { return me.next(); }
    QCoro::Task<api::Result<std::vector<api::Friend>>> fetchFriends() override { return friends.next(); }
    QCoro::Task<api::Result<api::TurnCredentials>> fetchTurnCredentials() override { return turn.next(); }
    QCoro::Task<void> logout() override
    {
        ++logoutCalls;
        storedToken.reset();
        co_return;
    }
};

// Records the relays of both sending interfaces as "type target" lines.
class RecordingLink final : public signaling::SignalingProtocol, public callflow::CallFlowSignaling {
public:
    QStringList sent;
    std::vector<signaling::WireDict> dicts;
    bool subscribed = false;

    void send(const signaling::WireDict& message) override
    {
        dicts.push_back(message);
        sent << QString::fromStdString(message.value("type", std::string()) + " "
                                       + message.value("target", std::string()));
    }
    void sendAndFlush(const signaling::WireDict& message, double, FlushDone done) override
    {
        send(message);
        if (done) {
            done(true);
        }
    }
    void disconnect() override {}
    void sendOffer(const QString& to, const QString&, signaling::SDPType,
                   const std::vector<signaling::ICECandidateItem>&, const std::optional<QString>&) override
    {
        sent << QStringLiteral("offer ") + to;
    }
    void sendAnswer(const QString& to, const QString&, signaling::SDPType,
                    const std::vector<signaling::ICECandidateItem>&, const std::optional<QString>&) override
    {
        sent << QStringLiteral("answer ") + to;
    }
    void sendICECandidate(const QString& to, const QString&, int32_t, const std::optional<QString>&) override
    {
        sent << QStringLiteral("ice-candidate ") + to;
    }
    void sendCallEnd(const QString& to, const std::optional<QString>&) override
    {
        sent << QStringLiteral("call-end ") + to;
    }
    bool isSubscribed() const override { return subscribed; }
    qint64 connectionGeneration() const override { return 1; }
    void sendMeetingReady(const QString& sessionId) override { sent << QStringLiteral("room_ready ") + sessionId; }
    bool sendAnswerKnock(const QString&, bool) override { return subscribed; }
    std::set<QString> gone; // peers the service reports gone
    bool isPeerGone(const QString& peerId) const override { return gone.count(peerId) > 0; }

    void sendCallInvite(const QString& to, const QString&, const QString&) override
    {
        sent << QStringLiteral("call-invite ") + to;
    }
    void sendCallAccept(const QString& to, const QString&) override { sent << QStringLiteral("call-accept ") + to; }
    void sendCallReject(const QString& to, const std::optional<QString>& message,
                        const std::optional<QString>&) override
    {
        sent << QStringLiteral("call-reject %1 %2").arg(to, message.value_or(QStringLiteral("nil")));
    }
    void sendCallAdd(const QString& to, const QString&, const QString&, const QString&, const Participants&) override
    {
        sent << QStringLiteral("call-add ") + to;
    }
};

class FakeSignalingClient final : public SignalingClient {
public:
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    std::optional<QString> connectedWith;
    int disconnects = 0;
    std::function<void()> onDisconnect;
    const callflow::ActiveSessionSource* activeSession = nullptr; // what the keep-alive would name

    void connect(const QString& token) override { connectedWith = token; }
    void disconnect() override
    {
        ++disconnects;
        if (onDisconnect) {
            onDisconnect();
        }
    }
    bool isSubscribed() const override { return link->subscribed; }
    signaling::SignalingProtocol& protocol() override { return *link; }
    std::shared_ptr<callflow::CallFlowSignaling> callFlowLink() override { return link; }
};

class RecordingWindows final : public CallWindows {
public:
    QStringList shown;
    QString badge;

    void showTimeout(const QString& name, const std::optional<QString>&) override
    {
        shown << QStringLiteral("timeout ") + name;
    }
    void showRejection(const std::optional<QString>& message, const QString& from,
                       const std::optional<QString>&) override
    {
        shown << QStringLiteral("rejection %1 %2").arg(from, message.value_or(QStringLiteral("nil")));
    }
    void showWentOffline(const QString& name, const QString& id) override
    {
        shown << QStringLiteral("wentOffline %1 %2").arg(name, id);
    }
    void showConnectionLost(const QString& name, const QString& id) override
    {
        shown << QStringLiteral("connectionLost %1 %2").arg(name, id);
    }
    void showPeerLeft(const QString& name, const QString& id) override
    {
        shown << QStringLiteral("peerLeft %1 %2").arg(name, id);
    }
    void showCouldNotConnect(const QString& name, const QString& id) override
    {
        shown << QStringLiteral("couldNotConnect %1 %2").arg(name, id);
    }
    void dismissIncomingCall() override { shown << QStringLiteral("dismissIncoming"); }
    void setBadgeLabel(const QString& label) override { badge = label; }
};

class RecordingNegotiation final : public PeerNegotiation {
public:
    QStringList calls;

    void handlePeerOffer(const QString& from, const QString&, const std::vector<signaling::ICECandidateItem>&,
                         const std::optional<callflow::PeerIdentity>&) override
    {
        calls << QStringLiteral("offer ") + from;
    }
    void handlePeerAnswer(const QString& from, const QString&, const std::vector<signaling::ICECandidateItem>&,
                          const std::optional<callflow::PeerIdentity>&) override
    {
        calls << QStringLiteral("answer ") + from;
    }
    void setupOfferingPeer(const QString& to, const std::optional<QString>&, bool isCallStart,
                           const callflow::PeerIdentity&) override
    {
        calls << QStringLiteral("setupOfferingPeer %1 %2").arg(to, isCallStart ? "start" : "join");
    }
    void removePeerFromRoom(const QString& id, const QString& reason) override
    {
        calls << QStringLiteral("remove %1 %2").arg(id, reason);
    }
    void handleRenegotiationRequest(const media::WebRTCClientProtocol& client, const QString& reason) override
    {
        calls << QStringLiteral("renegotiate %1 %2").arg(client.peerId().rawValue, reason);
    }
};

// No share captures.
class NoShareCapture final : public ShareCaptureSource {
public:
    CaptureControl* capture() const override { return nullptr; }
};

// Input diagnostics, not kept.
class DroppedDiagnostics final : public InputDiagnostics {
public:
    void log(const QString&) override {}
};

// A session's events, not kept.
class SilentSink final : public events::SessionEventSink {
public:
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(events::SessionEventKind) override {}
};

// Records each event's case name ("callConnected", ...), in order.
class EventKeySink final : public events::SessionEventSink {
public:
    QStringList lines;
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(events::SessionEventKind event) override
    {
        const auto key = event.caseKey();
        lines << QString::fromUtf8(key.data(), static_cast<int>(key.size()));
    }
};

// Records "peer callId peerCount" per report, and the metrics sent.
class RecordingUploader final : public SessionMetricsUploader {
public:
    QStringList reports;
    std::vector<stats::SessionMetrics> metrics;

    void reportSessionMetrics(const stats::SessionMetrics& m, const std::optional<QString>& peerId,
                              const std::optional<QString>& callId, qint64 peerCount) override
    {
        reports << QStringLiteral("%1 %2 %3")
                       .arg(peerId.value_or(QStringLiteral("nil")), callId.value_or(QStringLiteral("nil")))
                       .arg(peerCount);
        metrics.push_back(m);
    }
};

// Sound files at fixed places: the ringtone when given, system sounds under `theme` when given.
struct FixedSoundFiles final : RingtonePlayer::Files {
    std::optional<QString> ring;
    std::optional<QString> theme; // a folder, ending in '/'
    FixedSoundFiles(std::optional<QString> ringtone = std::nullopt, std::optional<QString> themeFolder = std::nullopt)
        : ring(std::move(ringtone))
        , theme(std::move(themeFolder))
    {
    }
    std::optional<QString> ringtone() const override { return ring; }
    std::optional<QString> systemSound(const QString& name) const override
    {
        return theme ? std::optional<QString>(*theme + name) : std::nullopt;
    }
};

// Records "play <file name> <volume> loop|once [+delay]" and "stop <file name>".
class RecordingSoundOutput final : public platform::SoundOutput {
public:
    QStringList events;
    bool failOpen = false;

    std::unique_ptr<platform::SoundPlayback> play(const platform::SoundRequest& request, QString* error) override
    {
        if (failOpen) {
            if (error) {
                *error = QStringLiteral("cannot open");
            }
            return nullptr;
        }
        const QString name = request.path.section(QLatin1Char('/'), -1);
        QString line =
            QStringLiteral("play %1 %2 %3").arg(name).arg(request.volume).arg(request.loop ? "loop" : "once");
        if (request.delay > platform::Duration::zero()) {
            line += QStringLiteral(" +%1ms").arg(qRound(platform::toSeconds(request.delay) * 1000));
        }
        events << line;
        return std::make_unique<Playback>(this, name, request.loop);
    }

    // Plays still going, and those of them that loop.
    int playing = 0;
    int looping = 0;

private:
    class Playback final : public platform::SoundPlayback {
    public:
        Playback(RecordingSoundOutput* owner, QString name, bool loop)
            : m_owner(owner)
            , m_name(std::move(name))
            , m_loop(loop)
        {
            ++m_owner->playing;
            m_owner->looping += m_loop ? 1 : 0;
        }
        ~Playback() override { stop(); }
        void stop() override
        {
            if (!m_stopped) {
                m_stopped = true;
                --m_owner->playing;
                m_owner->looping -= m_loop ? 1 : 0;
                m_owner->events << QStringLiteral("stop ") + m_name;
            }
        }

    private:
        RecordingSoundOutput* m_owner;
        QString m_name;
        bool m_loop;
        bool m_stopped = false;
    };
};

// The platform's display-sleep service: records each call and holds its answers until the test
// gives them, in order.
class FakeDisplaySleep final : public platform::DisplaySleepInhibitor {
public:
    QStringList calls;

    void inhibit(const QString& reason, Done done) override
    {
        calls << QStringLiteral("inhibit ") + reason;
        m_waiting.push_back(std::move(done));
    }
    void uninhibit(quint32 id) override { calls << QStringLiteral("uninhibit %1").arg(id); }

    int waiting() const { return static_cast<int>(m_waiting.size()); }
    // Answers the oldest open request; none: refused.
    void answer(std::optional<quint32> id)
    {
        auto done = std::move(m_waiting.front());
        m_waiting.pop_front();
        done(id);
    }

private:
    std::deque<Done> m_waiting;
};

// The roles the collaborators share, as a test holds them: each records what it is told and
// answers what the test set.

// Records the reason of every call it is asked to end.
class RecordingEnder final : public CallEnder {
public:
    QStringList ended;
    void endSession(const QString& reason, const std::optional<QString>&) override { ended << reason; }
};

// A share the test switches on and off; records the peer of every status sent to one peer
// ("-<peer>" for a stopped one).
class SwitchedShare final : public ShareState {
public:
    bool sharing = false;
    bool solo = false;
    QStringList statusSentTo;
    bool isSharing() const override { return sharing; }
    bool isSoloSharing() const override { return solo; }
    void sendSharingStatus(bool started, media::ChannelsRole& channels) override
    {
        // Every client a test makes is a whole one; its peer tells the recipients apart.
        const auto& client = dynamic_cast<const media::WebRTCClientProtocol&>(channels);
        statusSentTo << (started ? QString() : QStringLiteral("-")) + client.peerId().rawValue;
    }
};

// What a share's capture tells on a privacy stop, heard by nobody (tests that use only its
// capture slot).
class UnheardShareStop final : public PrivacyStopSteps, public PanelProtection, public HostNotices {
public:
    bool isSharing() const override { return false; }
    void stopScreenShare() override {}
    void captureStopped() override {}
    void filterInstalled(const std::set<uint32_t>&) override {}
    void captureEnded() override {}
    void protectionApplied(std::uint64_t, const capture::CaptureFilterInstall&) override {}
    void showNotice(const QString&) override {}
};

// A server link the test sets up: no signalling until `protocol` is set, and no relay credentials.
class FakeServerLink final : public ServerLink {
public:
    signaling::SignalingProtocol* protocol = nullptr;
    bool credentials = false;
    QStringList relays;
    std::vector<media::IceServer> iceServers;
    int friendRefreshes = 0;
    int turnFetches = 0;

    signaling::SignalingProtocol* signalingProtocol() const override { return protocol; }
    QCoro::Task<void> refreshFriendsList() override
    {
        ++friendRefreshes;
        co_return;
    }
    QCoro::Task<void> fetchTurnCreds() override
    {
        ++turnFetches;
        co_return;
    }
    bool hasTurnCredentials() const override { return credentials; }
    std::vector<media::IceServer> buildICEServers() const override { return iceServers; }
    QStringList relayURIs() const override { return relays; }
};

// Records the name of every one-shot sound and counts the ends of ringing.
class PlayedSounds final : public CallSounds {
public:
    QStringList played;
    int ringingStops = 0;
    void playOneShot(const QString& name, double) override { played << name; }
    void stopRinging() override { ++ringingStops; }
};

// Injection works while `injection` is set; grants answer the same.
class SwitchedInjection final : public InjectionGate {
public:
    bool injection = true;
    int controlEnds = 0;
    bool canPostInput() override { return injection; }
    bool controlGranted(const std::optional<QString>&) override { return injection; }
    void controlEnded() override { ++controlEnds; }
};

// The contacts' names the test sets.
class NameBook final : public callflow::ContactNames {
public:
    QMap<QString, QString> names;
    bool isContact(const QString& id) const override { return names.contains(id); }
    std::optional<QString> contactName(const QString& id) const override
    {
        return names.contains(id) ? std::optional<QString>(names.value(id)) : std::nullopt;
    }
};

// The microphone's state as the test sets it; the call's feature bits ored together.
class MarkedFeatures final : public InCallState {
public:
    bool muted = false;
    int features = 0;
    bool isMuted() const override { return muted; }
    void markFeature(int bit) override { features |= bit; }
};

// No viewer window is open: each peer's transfer traffic goes to its host-side manager.
struct NoViewerTransfers final : transfer::ViewerTransfers {
    transfer::TossletManager* transfers(const peer::PeerID&) const override { return nullptr; }
};

} // namespace vornix::session::test
