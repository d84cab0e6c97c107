// Relayed signalling messages through the session's router, as a run of frames over a call whose
// local side the input also steers. A frame is one line; a line starting with "!" is the local
// user or time instead ("!invite 2", "!accept", "!reject", "!end", "!peer 2", "!tick 5", "!meeting"),
// and "$SID" in a frame is the call's session id.
// What must hold: no offer, answer or candidate from someone who is not a peer of the call reaches
// the negotiation, a client or the candidate store; and a message whose sender does not match its
// type (a relayed service type, an unstamped peer type, a type not in the table) changes nothing
// at all: not the call, the negotiation, the knock queue or the candidates. Each frame reaches the
// router whether the signalling client's parser would have passed it or not, so the router's own
// check of the type table is what is fuzzed.
#include "FuzzSupport.h"

#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/session/SignalRouter.h"
#include "VornixCore/signaling/ServiceOrigin.h"
#include "VornixCore/signaling/SignalingMessageParser.h"
#include "support/FakeWebRTCClient.h"
#include "support/ManualClock.h"
#include "support/MultiPeerSwitch.h"

#include <algorithm>

using namespace vornix;
using vornix::fuzz::check;

namespace {

struct Negotiation final : session::PeerNegotiation {
    QStringList from; // who reached it with an offer or an answer
    void handlePeerOffer(const QString& f, const QString&, const std::vector<signaling::ICECandidateItem>&,
                         const std::optional<callflow::PeerIdentity>&) override
    {
        from << f;
    }
    void handlePeerAnswer(const QString& f, const QString&, const std::vector<signaling::ICECandidateItem>&,
                          const std::optional<callflow::PeerIdentity>&) override
    {
        from << f;
    }
    void setupOfferingPeer(const QString&, const std::optional<QString>&, bool, const callflow::PeerIdentity&) override
    {
        ++setups;
    }
    void removePeerFromRoom(const QString&, const QString&) override { ++removals; }
    void handleRenegotiationRequest(const media::WebRTCClientProtocol&, const QString&) override {}
    int setups = 0;
    int removals = 0;
};

struct Windows final : session::CallWindows {
    void showTimeout(const QString&, const std::optional<QString>&) override {}
    void showRejection(const std::optional<QString>&, const QString&, const std::optional<QString>&) override {}
    void showWentOffline(const QString&, const QString&) override {}
    void showConnectionLost(const QString&, const QString&) override {}
    void showCouldNotConnect(const QString&, const QString&) override {}
    void showPeerLeft(const QString&, const QString&) override {}
    void dismissIncomingCall() override {}
    void setBadgeLabel(const QString&) override {}
};

struct Link final : callflow::CallFlowSignaling {
    void sendCallInvite(const QString&, const QString&, const QString&) override {}
    void sendCallAccept(const QString&, const QString&) override {}
    void sendCallReject(const QString&, const std::optional<QString>&, const std::optional<QString>&) override {}
    void sendCallAdd(const QString&, const QString&, const QString&, const QString&, const Participants&) override {}
    void send(const nlohmann::json&) override {}
};

struct Silence final : platform::SoundOutput {
    std::unique_ptr<platform::SoundPlayback> play(const platform::SoundRequest&, QString* error) override
    {
        if (error) {
            *error = QStringLiteral("no sound here");
        }
        return nullptr;
    }
};

// Who sent an offer, an answer or a candidate carrying one; none for other messages.
struct Sent {
    enum class Kind { description, candidate } kind;
    QString from;
};

std::optional<Sent> sentByPeer(const signaling::WireDict& message)
{
    const auto decoded = signaling::SignalingMessage::fromWireDict(message);
    if (!decoded) {
        return std::nullopt;
    }
    if (const auto* o = decoded->as<signaling::OfferPayload>()) {
        return Sent{Sent::Kind::description, o->from.value_or(QString())};
    }
    if (const auto* a = decoded->as<signaling::AnswerPayload>()) {
        return Sent{Sent::Kind::description, a->from.value_or(QString())};
    }
    if (const auto* c = decoded->as<signaling::ICECandidatePayload>(); c && !c->sdp.isEmpty()) {
        return Sent{Sent::Kind::candidate, c->from.value_or(QString())};
    }
    return std::nullopt;
}

class Call {
public:
    Call()
    {
        callFlow.setSignaling(link);
        callFlow.setMembership(peerStore);
        callFlow.setMyUserId(QStringLiteral("1"));
        presence.mergeFetchedFriends({{QStringLiteral("2"), QStringLiteral("Ben"), std::nullopt},
                                      {QStringLiteral("3"), QStringLiteral("Cyd"), std::nullopt}});
    }

    void local(const QString& line)
    {
        const QString verb = line.section(u' ', 0, 0);
        const QString arg = line.section(u' ', 1, 1).left(16);
        if (verb == QLatin1String("!invite")) {
            callFlow.inviteUser(arg, QStringLiteral("Ada"), arg);
        } else if (verb == QLatin1String("!accept")) {
            callFlow.acceptIncomingCall();
        } else if (verb == QLatin1String("!reject")) {
            callFlow.rejectIncomingCall();
        } else if (verb == QLatin1String("!end")) {
            callFlow.reset(std::nullopt);
            peerStore->removeAll();
        } else if (verb == QLatin1String("!connected")) {
            callFlow.markConnected();
        } else if (verb == QLatin1String("!meeting")) {
            callFlow.enterMeetingRoom(QStringLiteral("room-1"), QStringLiteral("S1"), {arg});
        } else if (verb == QLatin1String("!peer") && !arg.isEmpty() && peerStore->count() < 8) {
            // A session as the negotiation adds one: only ever for someone the router let through.
            if (router.isCallPeer(arg)) {
                auto client = std::make_shared<test::FakeWebRTCClient>(arg);
                clients.push_back(client);
                peerStore->add(std::make_shared<callflow::PeerSession>(callflow::PeerID(arg), client, arg, true,
                                                                       callflow::PeerSession::State::connecting,
                                                                       callflow::PeerIdentity{}));
            }
        } else if (verb == QLatin1String("!tick")) {
            clock.advance(std::clamp(arg.toDouble(), 0.0, 600.0));
        }
    }

    void relayed(QByteArray frame)
    {
        // "$SID" stands for the call's own session id, which the machine makes up at random.
        frame.replace("$SID", callFlow.sessionId().value_or(QString()).toUtf8());
        const auto root = nlohmann::json::parse(frame.constData(), frame.constData() + frame.size(), nullptr, false);
        if (!root.is_object() || !root.contains("message") || !root["message"].is_object()) {
            return;
        }
        const signaling::WireDict& message = root["message"];
        const auto event = parser.parseChannelMessage(message);
        if (event && event->kind != signaling::SignalingEvent::Kind::signalingMessage
            && event->kind != signaling::SignalingEvent::Kind::refused) {
            return; // presence, contacts and pong never reach the router
        }
        if (signaling::ServiceOrigin::refusal(message)) {
            check(!event || event->kind == signaling::SignalingEvent::Kind::refused,
                  "the parser refuses what the router's table refuses");
            const QString stateBefore = callFlow.callState().description();
            const auto sessionBefore = callFlow.sessionId();
            const qsizetype reached = negotiation.from.size();
            const int setups = negotiation.setups;
            const int removals = negotiation.removals;
            const int knocksBefore = knocks;
            const std::size_t added = candidatesAdded();
            router.receive(message);
            clock.runDue();
            vornix::fuzz::check(callFlow.callState().description() == stateBefore
                                    && callFlow.sessionId() == sessionBefore && negotiation.from.size() == reached
                                    && negotiation.setups == setups && negotiation.removals == removals
                                    && knocks == knocksBefore && candidatesAdded() == added,
                                "a message whose sender does not match its type changed something");
            return;
        }
        const auto sent = sentByPeer(message);
        const bool fromCallPeer = sent && router.isCallPeer(sent->from);
        const qsizetype reachedBefore = negotiation.from.size();
        const std::size_t addedBefore = candidatesAdded();
        const std::size_t stashedBefore = sent ? stashed(sent->from) : 0;

        router.receive(message);
        clock.runDue();

        if (negotiation.from.size() > reachedBefore) {
            vornix::fuzz::check(sent && sent->kind == Sent::Kind::description && fromCallPeer
                                    && negotiation.from.size() == reachedBefore + 1
                                    && negotiation.from.last() == sent->from,
                                "only an offer or answer from a peer of the call reaches the negotiation");
        }
        if (sent && !fromCallPeer) {
            vornix::fuzz::check(candidatesAdded() == addedBefore && stashed(sent->from) == stashedBefore,
                                "a candidate from outside the call reached a client or the store");
        }
    }

private:
    std::size_t candidatesAdded() const
    {
        std::size_t n = 0;
        for (const auto& c : clients) {
            n += c->addedCandidates.size();
        }
        return n;
    }
    // Draining is the store's only read of a stash: take it and put it back in order.
    std::size_t stashed(const QString& id)
    {
        const auto held = peerStore->drainPendingICE(id);
        for (const auto& c : held) {
            peerStore->bufferCandidate(c, id);
        }
        return held.size();
    }

public:
    platform::ManualClock clock;
    platform::NotificationCenter center;
    Negotiation negotiation;
    Windows windows;
    Silence sounds;
    struct NoSoundFiles final : session::RingtonePlayer::Files {
        std::optional<QString> ringtone() const override { return std::nullopt; }
        std::optional<QString> systemSound(const QString&) const override { return std::nullopt; }
    } soundFiles;
    session::RingtonePlayer ringtone{sounds, soundFiles};
    std::shared_ptr<Link> link = std::make_shared<Link>();
    test::MultiPeerSwitch multiPeer;
    callflow::CallFlowMachine callFlow{multiPeer, clock};
    std::shared_ptr<callflow::PeerSessionStore> peerStore = std::make_shared<callflow::PeerSessionStore>();
    callflow::PresenceManager presence{QStringLiteral("1"), center};
    int knocks = 0;
    struct Knocks final : session::RoomKnockNotices {
        int& heard;
        explicit Knocks(int& count) : heard(count) {}
        void handleRoomKnock(const signaling::RoomKnockPayload&) override { ++heard; }
        void handleRoomKnockResolved(const signaling::RoomKnockResolvedPayload&) override { ++heard; }
        void handleKnockError(const signaling::ErrorPayload&) override { ++heard; }
    } knockNotices{knocks};
    session::SignalRouter router{callFlow, *peerStore,   presence, negotiation, ringtone,
                                 windows,  knockNotices, clock,    center};
    const signaling::SignalingMessageParser parser{};
    std::vector<std::shared_ptr<test::FakeWebRTCClient>> clients;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Call call;
    const QByteArray input = vornix::fuzz::bytesOf(data, size);
    int frames = 0;
    for (const QByteArray& line : input.split('\n')) {
        if (++frames > 64) {
            break; // long runs add nothing the fuzzer cannot reach with short ones
        }
        if (line.startsWith('!')) {
            call.local(QString::fromUtf8(line));
            continue;
        }
        call.relayed(line);
    }
    return 0;
}
