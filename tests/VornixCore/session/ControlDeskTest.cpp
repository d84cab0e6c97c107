// The host's remote-control standing per peer over a fake consent panel: contacts granted at once,
// others through a card whose answer counts only for its own request, the replies on the control
// channel, and the gate in front of injected input.
#include "SessionPieces.h"

#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/session/ControlDesk.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/RecordingInputInjector.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::callflow::IncomingControl;
namespace HostInputGate = vornix::collaboration::HostInputGate;
using vornix::collaboration::HostInputVerdict;
namespace hc = vornix::collaboration::hostcontrol;
using vornix::platform::LogCapture;
using vornix::test::logged;

namespace {

class RecordingConsent final : public ControlConsent {
public:
    std::vector<vornix::collaboration::ControlConsentTicket> tickets;
    QStringList cards;
    void present(const vornix::collaboration::ControlConsentTicket& t, const QString& name, const QStringList&) override
    {
        tickets.push_back(t);
        cards.removeAll(t.peerId);
        cards << t.peerId;
        names << name;
    }
    bool removeModel(const QString& peerId) override { return cards.removeAll(peerId) > 0; }
    void dismissAll() override { cards.clear(); }
    QStringList names;
};

// Holds each key press in post() until let go, and says when one is held there.
class HoldingInjector final : public vornix::platform::InputInjector {
public:
    bool post(const vornix::platform::PostedEvent& event) override
    {
        std::unique_lock lock(m_lock);
        if (const auto* key = std::get_if<vornix::platform::KeyPost>(&event); key && key->down) {
            m_holding = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_letGo; });
            m_holding = false;
            ++m_finished;
        }
        return true;
    }
    void warp(const QPointF&) override {}
    void reassociate() override {}
    std::optional<QPointF> pointerLocation() override { return QPointF(0, 0); }

    bool waitUntilHolding()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_holding; });
    }
    void letGo()
    {
        std::lock_guard lock(m_lock);
        m_letGo = true;
        m_changed.notify_all();
    }
    int finished()
    {
        std::lock_guard lock(m_lock);
        return m_finished;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_letGo = false;
    int m_finished = 0;
};

// Keeps what the control and latency channels were given.
class ChannelClient final : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    QStringList control, latency;
    void sendData(const QByteArray& d) override { control << QString::fromUtf8(d); }
    void sendLatencyData(const QByteArray& d) override { latency << QString::fromUtf8(d); }
};

class ControlDeskTest : public SessionPieces {
protected:
    ControlDeskTest() { contacts.names.insert(QStringLiteral("2"), QStringLiteral("Ben")); }

    std::shared_ptr<ChannelClient> peer(const QString& id)
    {
        auto client = std::make_shared<ChannelClient>(id);
        peerStore->add(std::make_shared<vornix::callflow::PeerSession>(vornix::callflow::PeerID(id), client, id, true,
                                                                       vornix::callflow::PeerSession::State::connected,
                                                                       vornix::callflow::PeerIdentity::unknown()));
        return client;
    }
    IncomingControl standing(const QString& id) { return peerStore->session(id)->incomingControl; }

    RecordingConsent consent;
    SwitchedShare share;
    NameBook contacts;
    SwitchedInjection gate;
    ControlDesk desk{*peerStore, consent, share, contacts, gate, center, clock};
    bool& sharing = (share.sharing = true);
    bool& injection = gate.injection;
};

TEST_F(ControlDeskTest, AContactIsGrantedAtOnceAndAnUntrustedDisplayMakesTheViewerWait)
{
    auto ben = peer(QStringLiteral("2"));
    injection = false;
    LogCapture capture;
    desk.handleRemoteControlRequest(*ben, true);
    EXPECT_EQ(standing(QStringLiteral("2")), IncomingControl::granted);
    EXPECT_TRUE(consent.cards.isEmpty());
    EXPECT_EQ(ben->control, QStringList{QStringLiteral(R"({"type":"remote-control-state","state":"granted"})")});
    EXPECT_EQ(ben->latency, QStringList{QStringLiteral(R"({"type":"remote-control-permission","allowed":false})")});
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlGranted peer=2")));

    // The viewer holds a key down, then lets go: standing ends, the key comes up.
    injection = true;
    auto injector = std::make_shared<vornix::test::RecordingInputInjector>();
    vornix::collaboration::InputSimulator simulator(QRect(0, 0, 1920, 1080), injector, clock);
    desk.inputPath().setSimulator(&simulator);
    ASSERT_TRUE(desk.inputPath().receive(vornix::collaboration::InputEvent::KeyDown{38, 0}, QStringLiteral("2")));
    simulator.drain();
    desk.handleRemoteControlRequest(*ben, false);
    simulator.drain();
    desk.inputPath().setSimulator(nullptr);
    EXPECT_EQ(standing(QStringLiteral("2")), IncomingControl::none);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlRevoked peer=2")));
    const auto steps = injector->steps();
    ASSERT_FALSE(steps.empty());
    const auto* last = std::get_if<vornix::platform::KeyPost>(&steps.back());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->keyCode, 38);
    EXPECT_FALSE(last->down);
}

TEST_F(ControlDeskTest, AnyoneElseGetsACardWhoseAnswerCountsOnlyForItsOwnRequest)
{
    auto cyd = peer(QStringLiteral("3"));
    LogCapture capture;
    desk.handleRemoteControlRequest(*cyd, true);
    EXPECT_EQ(standing(QStringLiteral("3")), IncomingControl::pending);
    ASSERT_EQ(consent.tickets.size(), 1u);
    EXPECT_EQ(consent.names, QStringList{QStringLiteral("Someone")});
    EXPECT_EQ(cyd->control.last(), QStringLiteral(R"({"type":"remote-control-state","state":"pending"})"));
    const auto first = consent.tickets[0];

    // An older card of the same connection, and a card of a replaced connection: stale.
    auto older = first;
    older.generation -= 1;
    desk.answerConsent(hc::Allowed{}, older);
    auto otherConnection = first;
    otherConnection.clientSerial += 1000;
    desk.answerConsent(hc::Allowed{}, otherConnection);
    EXPECT_EQ(standing(QStringLiteral("3")), IncomingControl::pending);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] consent allowed for 3 gen=0 is stale — ignored")));

    desk.answerConsent(hc::Allowed{}, first);
    EXPECT_EQ(standing(QStringLiteral("3")), IncomingControl::granted);
    EXPECT_TRUE(consent.cards.isEmpty());
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlConsentClosed peer=3")));
    EXPECT_EQ(cyd->control.last(), QStringLiteral(R"({"type":"remote-control-state","state":"granted"})"));

    // Answering the same card again: no longer pending.
    desk.answerConsent(hc::Denied{}, first);
    EXPECT_EQ(standing(QStringLiteral("3")), IncomingControl::granted);
}

TEST_F(ControlDeskTest, InputIsInjectedOnlyForAGrantedPeerWhileSharingOnADisplayThatTakesIt)
{
    auto ben = peer(QStringLiteral("2"));
    peer(QStringLiteral("3"));
    desk.handleRemoteControlRequest(*ben, true);
    desk.handleRemoteControlRequest(*peerStore->session(QStringLiteral("3"))->client(), true); // pending

    struct Case {
        const char* peer;
        bool sharing;
        bool injection;
        HostInputVerdict verdict;
    };
    for (const auto& c :
         {Case{"2", true, true, HostInputVerdict::inject}, Case{"2", false, true, HostInputVerdict::notSharing},
          Case{"2", true, false, HostInputVerdict::unavailable}, Case{"3", true, true, HostInputVerdict::notGranted},
          Case{"9", true, true, HostInputVerdict::notGranted}}) {
        SCOPED_TRACE(c.peer);
        sharing = c.sharing;
        injection = c.injection;
        EXPECT_EQ(HostInputGate::check(desk.hostInputConditions(QString::fromUtf8(c.peer))), c.verdict);
    }
}

TEST_F(ControlDeskTest, ARequestWhileNotSharingIsRevokedAndControllingPeersAreListedById)
{
    sharing = false;
    auto ben = peer(QStringLiteral("2"));
    desk.handleRemoteControlRequest(*ben, true);
    EXPECT_EQ(standing(QStringLiteral("2")), IncomingControl::none);
    EXPECT_EQ(ben->control, QStringList{QStringLiteral(R"({"type":"remote-control-state","state":"revoked"})")});

    sharing = true;
    peerStore->add(std::make_shared<vornix::callflow::PeerSession>(
        vornix::callflow::PeerID(QStringLiteral("10")), std::make_shared<ChannelClient>(QStringLiteral("10")),
        QStringLiteral("x"), true, vornix::callflow::PeerSession::State::connected,
        vornix::callflow::PeerIdentity::unknown()));
    peerStore->session(QStringLiteral("10"))->incomingControl = IncomingControl::granted;
    desk.handleRemoteControlRequest(*ben, true);
    QStringList ids;
    for (const auto& s : desk.peersControllingMe()) {
        ids << s->peerId().rawValue;
    }
    EXPECT_EQ(ids, (QStringList{QStringLiteral("10"), QStringLiteral("2")}));

    vornix::test::FakeWebRTCClient stranger(QStringLiteral("2"));
    LogCapture capture;
    desk.handleRemoteControlRequest(stranger, true);
    EXPECT_TRUE(logged(capture, QStringLiteral("remoteControl=true from a connection that is no longer in the rack")));
}

// The end of a grant is marked by who ended it: the host, the viewer, or the connection; the
// gate's control ends with the last controlling peer.
TEST_F(ControlDeskTest, TheEndOfAGrantIsMarkedByWhoEndedIt)
{
    struct Case {
        const char* name;
        vornix::collaboration::HostControlEvent event;
        const char* marker;
    };
    const std::vector<Case> cases{
        {"host", hc::StoppedByHost{}, "[E2E] controlStoppedByHost peer=2"},
        {"viewer", hc::ReleasedByViewer{}, "[E2E] controlRevoked peer=2"},
        {"connection", hc::ConnectionEnded{true}, "[E2E] controlEnded peer=2"},
    };
    auto ben = peer(QStringLiteral("2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.handleRemoteControlRequest(*ben, true);
        ASSERT_EQ(standing(QStringLiteral("2")), IncomingControl::granted);
        const int endsBefore = gate.controlEnds;
        LogCapture capture;
        desk.applyHostControl(c.event, *peerStore->session(QStringLiteral("2")));
        EXPECT_EQ(standing(QStringLiteral("2")), IncomingControl::none);
        EXPECT_TRUE(logged(capture, QString::fromUtf8(c.marker)));
        EXPECT_EQ(capture.count(QStringLiteral("[E2E] control")), 1) << capture.dump().toStdString();
        EXPECT_EQ(gate.controlEnds, endsBefore + 1);
    }
}

// Input arriving on the control channel's thread is injected there only as the desk last allowed
// it on the main thread: the granted peer on the connection it was granted on, while a simulator
// is in place; a release or a revoke stops it before held keys come up.
TEST_F(ControlDeskTest, TheChannelThreadInjectsOnlyWhatTheDeskLastAllowed)
{
    using vornix::collaboration::InputEvent;
    auto ben = peer(QStringLiteral("2"));
    auto cyd = peer(QStringLiteral("3"));
    auto injector = std::make_shared<vornix::test::RecordingInputInjector>();
    vornix::collaboration::InputSimulator simulator(QRect(0, 0, 1920, 1080), injector, clock);
    desk.inputPath().setSimulator(&simulator);
    const auto onChannelThread = [&](const InputEvent& event, const QString& peerId, const auto* connection) {
        return std::async(std::launch::async,
                          [&] { return desk.inputPath().receiveOnChannelThread(event, peerId, connection->serial()); })
            .get();
    };
    const InputEvent down = InputEvent::KeyDown{38, 0};
    EXPECT_FALSE(onChannelThread(down, QStringLiteral("2"), ben.get())) << "nothing granted yet";

    desk.handleRemoteControlRequest(*ben, true);
    desk.handleRemoteControlRequest(*cyd, true); // a card, pending
    ASSERT_EQ(standing(QStringLiteral("2")), IncomingControl::granted);
    const ChannelClient otherConnection(QStringLiteral("2"));
    struct Case {
        const char* what;
        QString peerId;
        const vornix::media::WebRTCClientProtocol* connection;
        bool injected;
    };
    for (const auto& c : {Case{"granted peer", QStringLiteral("2"), ben.get(), true},
                          Case{"pending peer", QStringLiteral("3"), cyd.get(), false},
                          Case{"granted peer on another connection", QStringLiteral("2"), &otherConnection, false},
                          Case{"another peer on the granted connection", QStringLiteral("3"), ben.get(), false}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(onChannelThread(down, c.peerId, c.connection), c.injected);
    }
    EXPECT_EQ(injector->only<vornix::platform::KeyPost>().size(), 1u);

    // The viewer lets go of control: its held key comes up, and nothing it sends goes in after.
    desk.handleRemoteControlRequest(*ben, false);
    EXPECT_FALSE(onChannelThread(InputEvent::KeyDown{39, 0}, QStringLiteral("2"), ben.get()));
    simulator.drain();
    const auto keys = injector->only<vornix::platform::KeyPost>();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys.back().keyCode, 38);
    EXPECT_FALSE(keys.back().down);

    // Granted again, but the share's injector is gone.
    desk.handleRemoteControlRequest(*ben, true);
    desk.inputPath().setSimulator(nullptr);
    EXPECT_FALSE(onChannelThread(down, QStringLiteral("2"), ben.get()));
}

// A call's cards go with the call, and the channel thread injects nothing of it afterwards; the
// next call's requests start with no card of the last.
TEST_F(ControlDeskTest, TheCallsCardsAndGrantsGoWithItsControl)
{
    using vornix::collaboration::InputEvent;
    auto call = std::make_unique<CallControl>(desk);
    auto ben = peer(QStringLiteral("2"));
    auto cyd = peer(QStringLiteral("3"));
    desk.handleRemoteControlRequest(*ben, true); // granted, a contact
    desk.handleRemoteControlRequest(*cyd, true); // a card
    ASSERT_EQ(consent.cards, QStringList{QStringLiteral("3")});
    const auto onChannelThread = [&](const QString& peerId, const auto* connection) {
        return std::async(std::launch::async,
                          [&] {
                              return desk.inputPath().receiveOnChannelThread(InputEvent::MouseMove{0.5, 0.5, 0}, peerId,
                                                                             connection->serial());
                          })
            .get();
    };
    auto injector = std::make_shared<vornix::test::RecordingInputInjector>();
    vornix::collaboration::InputSimulator simulator(QRect(0, 0, 1920, 1080), injector, clock);
    desk.inputPath().setSimulator(&simulator);
    ASSERT_TRUE(onChannelThread(QStringLiteral("2"), ben.get()));

    // The teardown takes the call's peers out before its control ends.
    desk.inputPath().setSimulator(nullptr);
    peerStore->removeAll();
    call.reset();
    EXPECT_TRUE(consent.cards.isEmpty());
    desk.inputPath().setSimulator(&simulator);
    EXPECT_FALSE(onChannelThread(QStringLiteral("2"), ben.get())) << "nobody of the ended call is granted";
    desk.inputPath().setSimulator(nullptr);

    call = std::make_unique<CallControl>(desk);
    auto cydAgain = peer(QStringLiteral("3"));
    desk.handleRemoteControlRequest(*cydAgain, true);
    EXPECT_EQ(consent.cards, QStringList{QStringLiteral("3")});
    EXPECT_EQ(standing(QStringLiteral("3")), IncomingControl::pending);
}

// A revoke on the main thread returns only once an injection already under way on the channel
// thread has finished, so the held keys it then releases include that one's.
TEST_F(ControlDeskTest, ARevokeWaitsForAnInjectionUnderWayOnTheChannelThread)
{
    auto ben = peer(QStringLiteral("2"));
    auto injector = std::make_shared<HoldingInjector>();
    vornix::collaboration::InputSimulator simulator(QRect(0, 0, 1920, 1080), injector, clock);
    desk.inputPath().setSimulator(&simulator);
    desk.handleRemoteControlRequest(*ben, true);
    auto channel = std::async(std::launch::async, [&] {
        return desk.inputPath().receiveOnChannelThread(vornix::collaboration::InputEvent::KeyDown{38, 0},
                                                       QStringLiteral("2"), ben->serial());
    });
    ASSERT_TRUE(injector->waitUntilHolding());
    std::thread letGo([&] {
        // Lets the injection finish once the revoke below has published the narrower grants: from
        // there on it waits for the injection (the check holds whenever this lets go).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (desk.inputPath().allows(QStringLiteral("2"), ben->serial())
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        injector->letGo();
    });
    desk.handleRemoteControlRequest(*ben, false);
    EXPECT_EQ(injector->finished(), 1) << "the revoke returned while the injection was still under way";
    letGo.join();
    EXPECT_TRUE(channel.get());
    desk.inputPath().setSimulator(nullptr);
}

} // namespace
