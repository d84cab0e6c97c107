// Ink and clicks that peers send: a stroke on this participant's own screen goes into the host's
// ink and on to the other peers (not back to its sender), a stroke on a watched screen into that
// window's ink, a stroke for a screen nobody here shows nowhere, a broken frame nowhere; the first
// message of a stroke is logged with its sender.
#include "SessionFakes.h"

#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/session/InkDesk.h"

#include "support/FakeWebRTCClient.h"
#include "support/LogCheck.h"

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
    session::InkDesk desk{store, hostInk, screens, account, share};
};

TEST_F(InkDeskTest, AStrokeOnMyScreenReachesMyInkAndTheOtherPeers)
{
    platform::LogCapture log;
    desk.receiveInk(QStringLiteral("ben"), beginFrame(QStringLiteral("ada")));
    EXPECT_EQ(hostInk.snapshot().size(), 1u);
    EXPECT_TRUE(cyInk.snapshot().empty());
    EXPECT_TRUE(ben->ink.empty()) << "never back to its sender";
    ASSERT_EQ(cy->ink.size(), 1u);
    EXPECT_TRUE(cy->ink[0].contains("\"screen\":\"ada\""));
    EXPECT_TRUE(test::logged(log, QStringLiteral("[Ink] stroke received from ben")));
}

TEST_F(InkDeskTest, AStrokeOnAWatchedScreenGoesToThatWindowOnly)
{
    desk.receiveInk(QStringLiteral("cy"), beginFrame(QStringLiteral("cy")));
    EXPECT_EQ(cyInk.snapshot().size(), 1u);
    EXPECT_TRUE(hostInk.snapshot().empty());
    EXPECT_TRUE(ben->ink.empty());
}

TEST_F(InkDeskTest, StrokesNobodyHereShowsAndBrokenFramesAreDropped)
{
    platform::LogCapture log;
    desk.receiveInk(QStringLiteral("ben"), beginFrame(QStringLiteral("zed")));
    desk.receiveInk(QStringLiteral("ben"), QByteArray("{\"type\":\"ink_begin\""));
    EXPECT_TRUE(hostInk.snapshot().empty());
    EXPECT_TRUE(cyInk.snapshot().empty());
    EXPECT_TRUE(cy->ink.empty());
    EXPECT_TRUE(test::notLogged(log, QStringLiteral("[Ink] stroke received")));
}

} // namespace
