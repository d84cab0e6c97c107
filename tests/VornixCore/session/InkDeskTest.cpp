// Ink and clicks that peers send: a stroke on this participant's own screen goes into the host's
// ink and on to the other peers (not back to its sender), a stroke on a watched screen into that
// window's ink, a stroke for a screen nobody here shows nowhere, a broken frame nowhere; the first
// message of a stroke is logged with its sender, and each sender's first ink and each of its routes
// once a call.
#include "SessionFakes.h"

#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/session/InkDesk.h"

#include "support/FakeWebRTCClient.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace vornix;

namespace {

class InkClient final : public test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    std::vector<QByteArray> ink;
    void sendInkData(const QByteArray& d) override { ink.push_back(d); }
};

QByteArray beginFrame(const std::optional<QString>& screen)
{
    collaboration::InkBegin begin;
    begin.id = QStringLiteral("S1");
    begin.width = 0.004;
    begin.color = collaboration::InkColor::red();
    begin.ts = 800000000;
    begin.screen = screen;
    return *collaboration::InkMessage(begin).toJSON();
}

// Cy's screen shows in a window here, with its own ink.
class InkScreens final : public session::SharedScreenWindows {
public:
    explicit InkScreens(collaboration::InkManager& cyInk) : m_cyInk(cyInk) {}
    bool hasViewer(const QString& id) const override { return id == QLatin1String("cy"); }
    vornix::session::ViewerOpening openViewer(const QString&, const QString&, const media::WebRTCClientPtr&,
                                              const media::VideoTrackPtr&) override
    {
        return vornix::session::ViewerOpening::built;
    }
    void closeViewer(const QString&, const QString&) override {}
    int openViewerCount() const override { return 1; }
    void applyControlPhase(const QString&, callflow::ViewerControlPhase) override {}
    void showRemoteMuted(const QString&, bool) override {}
    collaboration::InkManager* viewerInk(const QString& owner) override
    {
        return owner == QLatin1String("cy") ? &m_cyInk : nullptr;
    }

private:
    collaboration::InkManager& m_cyInk;
};

class InkDeskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        account.user.id = QStringLiteral("ada");
        share.sharing = true;
        for (auto* c : {&ben, &cy}) {
            const QString id = c == &ben ? QStringLiteral("ben") : QStringLiteral("cy");
            *c = std::make_shared<InkClient>(id);
            store.add(std::make_shared<callflow::PeerSession>(
                callflow::PeerID(id), *c, id, true, callflow::PeerSession::State::connected, callflow::PeerIdentity{}));
        }
    }

    callflow::PeerSessionStore store;
    std::shared_ptr<InkClient> ben, cy;
    collaboration::InkManager hostInk;
    collaboration::InkManager cyInk;
    InkScreens screens{cyInk};
    session::test::FakeAccount account;
    session::test::SwitchedShare share;
    platform::ManualClock clock;
    session::RunningCallChannels calls;
    std::optional<session::CallChannels> call{std::in_place, calls, clock};
    session::InkDesk desk{store, hostInk, screens, account, share, calls};

    // As the control channel hands ink over: decoded off the main thread, a frame that is not ink
    // dropped there.
    void receive(const QString& sender, const QByteArray& frame)
    {
        if (const auto message = collaboration::InkMessage::fromJSON(frame))
            desk.receiveInk(sender, *message, frame);
    }
};

TEST_F(InkDeskTest, AStrokeOnMyScreenReachesMyInkAndTheOtherPeers)
{
    platform::LogCapture log;
    receive(QStringLiteral("ben"), beginFrame(QStringLiteral("ada")));
    EXPECT_EQ(hostInk.snapshot().size(), 1u);
    EXPECT_TRUE(cyInk.snapshot().empty());
    EXPECT_TRUE(ben->ink.empty()) << "never back to its sender";
    ASSERT_EQ(cy->ink.size(), 1u);
    EXPECT_TRUE(cy->ink[0].contains("\"screen\":\"ada\""));
    EXPECT_TRUE(test::logged(log, QStringLiteral("[Ink] stroke received from ben")));
}

TEST_F(InkDeskTest, AStrokeOnAWatchedScreenGoesToThatWindowOnly)
{
    receive(QStringLiteral("cy"), beginFrame(QStringLiteral("cy")));
    EXPECT_EQ(cyInk.snapshot().size(), 1u);
    EXPECT_TRUE(hostInk.snapshot().empty());
    EXPECT_TRUE(ben->ink.empty());
}

TEST_F(InkDeskTest, StrokesNobodyHereShowsAndBrokenFramesAreDropped)
{
    platform::LogCapture log;
    receive(QStringLiteral("ben"), beginFrame(QStringLiteral("zed")));
    receive(QStringLiteral("ben"), QByteArray("{\"type\":\"ink_begin\""));
    EXPECT_TRUE(hostInk.snapshot().empty());
    EXPECT_TRUE(cyInk.snapshot().empty());
    EXPECT_TRUE(cy->ink.empty());
    EXPECT_TRUE(test::notLogged(log, QStringLiteral("[Ink] stroke received")));
}

// The markers automated runs read: a sender's first ink of the call, and each route its ink takes,
// once a call each; the next call writes them again, and no call writes nothing.
TEST_F(InkDeskTest, TheFirstInkOfEachSenderAndEachRouteIsMarkedOnceACall)
{
    const QString myScreen = QStringLiteral("[E2E] inkRouted from=ben route=myScreen");
    const QString drop = QStringLiteral("[E2E] inkRouted from=ben route=drop");
    const auto received = [](const QString& sender) { return QStringLiteral("[E2E] drawingReceived from=") + sender; };
    {
        platform::LogCapture log;
        receive(QStringLiteral("ben"), beginFrame(QStringLiteral("ada")));
        receive(QStringLiteral("ben"), beginFrame(QStringLiteral("ada")));
        receive(QStringLiteral("ben"), beginFrame(QStringLiteral("zed")));
        receive(QStringLiteral("cy"), beginFrame(QStringLiteral("cy")));
        receive(QStringLiteral("cy"), QByteArray("{\"type\":\"ink_begin\""));
        EXPECT_EQ(log.count(received(QStringLiteral("ben"))), 1) << log.dump().toStdString();
        EXPECT_EQ(log.count(myScreen), 1);
        EXPECT_EQ(log.count(drop), 1);
        EXPECT_EQ(log.count(received(QStringLiteral("cy"))), 1);
        EXPECT_EQ(log.count(QStringLiteral("[E2E] inkRouted from=cy route=watching owner=cy")), 1);
        EXPECT_EQ(log.count(QStringLiteral("[E2E] inkRouted from=cy")), 1) << "a broken frame routes nowhere";
    }
    call.reset();
    {
        platform::LogCapture log;
        const auto drawn = hostInk.snapshot().size();
        receive(QStringLiteral("ben"), beginFrame(QStringLiteral("ada")));
        EXPECT_EQ(hostInk.snapshot().size(), drawn + 1) << "drawn all the same";
        EXPECT_TRUE(test::notLogged(log, QStringLiteral("[E2E] ")));
    }
    call.emplace(calls, clock);
    {
        platform::LogCapture log;
        receive(QStringLiteral("ben"), beginFrame(QStringLiteral("ada")));
        EXPECT_TRUE(test::logged(log, received(QStringLiteral("ben"))));
        EXPECT_TRUE(test::logged(log, myScreen));
    }
}

// Every click that can be read is marked, wherever it goes; a broken one is not.
TEST_F(InkDeskTest, EveryReadableClickIsMarked)
{
    platform::LogCapture log;
    const auto click = [&](const std::optional<QString>& screen) {
        return *collaboration::ClickMessage::make(collaboration::ClickMessage::Kind::left, 0.5, 0.5, screen, clock)
                    .toJSON();
    };
    desk.receiveClick(click(QStringLiteral("cy")));
    desk.receiveClick(click(QStringLiteral("ada")));
    desk.receiveClick(QByteArray("{\"type\":\"click\""));
    EXPECT_EQ(log.count(QStringLiteral("[E2E] clickReceived")), 2) << log.dump().toStdString();
}

} // namespace
