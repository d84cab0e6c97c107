// Three session controllers over the development service with real peer connections on loopback:
// Ada and Ben in a call, Ada adds Cleo. Every pair connects exactly once, a share that runs before
// Cleo joins reaches her too, and when Ada leaves, Ben and Cleo go on together. (The three share
// one process and so one voice path here; each hearing the others is checked between three apps
// in the end-to-end suite.)
#include "DevServiceUsers.h"

#include "VornixCore/media/WebRTCClient.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::callflow::CallState;
using vornix::callflow::Friend;
using vornix::platform::LogCapture;
using vornix::test::waitUntil;

namespace {

class DevServiceRoom : public DevServiceCalls {
protected:
    void SetUp() override
    {
        DevServiceCalls::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        server->store().connect(1, 3); // Cleo is Ada's contact, not Ben's
        vornix::media::WebRTCClient::installAsDefaultMaker();
    }

    void TearDown() override
    {
        settle({ada.get(), ben.get(), cleo.get()});
        cleo.reset();
        DevServiceCalls::TearDown();
        vornix::media::WebRTCClientFactory::setMaker({});
    }

    // Ada and Ben connected over real peer connections, Cleo signed in and online for Ada.
    void connectPairAndCleo()
    {
        ASSERT_NO_FATAL_FAILURE(signInBoth({}, {}, true));
        const QString token = signIn(QStringLiteral("cleo@vornix.test"), QStringLiteral("cleo-dev-password"));
        cleo = std::make_unique<User>(server->baseURL(), token, clock, std::nullopt, true);
        cleo->restoreSession();
        ASSERT_TRUE(waitUntil(
            [&] {
                return cleo->connected() && ada->sees(cleo->id(), Friend::Status::online)
                       && ada->controller->contactName(cleo->id());
            },
            60000));
        ASSERT_NO_FATAL_FAILURE(adaCallsBen());
        ben->controller->acceptIncomingCall();
        ASSERT_TRUE(
            waitUntil([&] { return connectedToAll(*ada, {ben.get()}) && connectedToAll(*ben, {ada.get()}); }, 60000));
    }

    // Ada adds Cleo, whose app rings; Cleo accepts and everyone reaches everyone.
    void addCleo()
    {
        ada->controller->addPeerToRoom(cleo->id());
        ASSERT_TRUE(waitUntil([&] { return cleo->state().isRinging(); }, 60000));
        cleo->controller->acceptIncomingCall();
        ASSERT_TRUE(waitUntil(
            [&] {
                return connectedToAll(*ada, {ben.get(), cleo.get()}) && connectedToAll(*ben, {ada.get(), cleo.get()})
                       && connectedToAll(*cleo, {ada.get(), ben.get()});
            },
            30000))
            << ada->state().description().toStdString() << " / " << ben->state().description().toStdString() << " / "
            << cleo->state().description().toStdString();
    }

    // `user` is in a connected call and holds open channels to each of `peers`.
    bool connectedToAll(User& user, const std::vector<User*>& peers)
    {
        clock.runDue(); // the connected sequence runs on a later turn of the call clock
        if (user.state().kind() != CallState::Kind::connected) {
            return false;
        }
        for (const User* peer : peers) {
            const auto session = user.controller->peerStore().session(peer->id());
            if (!session || !session->client()->controlChannelReady() || !session->client()->latencyChannelReady()) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<User> cleo;
};

TEST_F(DevServiceRoom, AnAddedPeerConnectsOnceToEachMemberAndTheOthersGoOnWhenTheAdderLeaves)
{
    ASSERT_NO_FATAL_FAILURE(connectPairAndCleo());
    LogCapture capture;
    ASSERT_NO_FATAL_FAILURE(addCleo());

    // One connection per pair: Ada offers to Cleo once (on the accept), Ben once (on the
    // announcement), and Cleo answers each once.
    EXPECT_EQ(capture.lines().filter(QStringLiteral("setupOfferingPeer %1 ").arg(cleo->id())).size(), 2)
        << capture.dump().toStdString();
    EXPECT_EQ(capture.lines().filter(QStringLiteral("setupAnsweringPeer %1 ").arg(ada->id())).size(), 1)
        << capture.dump().toStdString();
    EXPECT_EQ(capture.lines().filter(QStringLiteral("setupAnsweringPeer %1 ").arg(ben->id())).size(), 1)
        << capture.dump().toStdString();
    EXPECT_TRUE(cleo->controller->peerStore().session(ada->id())
                && !cleo->controller->peerStore().session(ada->id())->isHost());
    EXPECT_TRUE(ben->controller->peerStore().session(cleo->id())
                && ben->controller->peerStore().session(cleo->id())->isHost());

    // Ada leaves: Ben and Cleo go on together, each without Ada, until Ben ends the call.
    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    EXPECT_TRUE(ada->state().isIdle());
    EXPECT_TRUE(waitUntil(
        [&] {
            return !ben->controller->peerStore().session(ada->id())
                   && !cleo->controller->peerStore().session(ada->id());
        },
        60000));
    EXPECT_TRUE(connectedToAll(*ben, {cleo.get()}));
    EXPECT_TRUE(connectedToAll(*cleo, {ben.get()}));
    ben->controller->endSession(QStringLiteral("user_button_hangup"));
    EXPECT_TRUE(waitUntil([&] { return cleo->state().isIdle(); }, 60000)) << cleo->state().description().toStdString();
}

TEST_F(DevServiceRoom, APeerAddedDuringAShareWatchesIt)
{
    ASSERT_NO_FATAL_FAILURE(connectPairAndCleo());
    ASSERT_TRUE(ada->controller->startScreenShare());
    ASSERT_TRUE(waitUntil([&] { return ben->screens.frames(ada->id()) >= 5; }, 60000));
    LogCapture capture;
    ASSERT_NO_FATAL_FAILURE(addCleo());

    ASSERT_TRUE(waitUntil([&] { return cleo->screens.hasViewer(ada->id()); }, 60000)) << capture.dump().toStdString();
    EXPECT_EQ(cleo->screens.log, QStringList{QStringLiteral("open %1 Ada").arg(ada->id())});
    EXPECT_TRUE(waitUntil([&] { return cleo->screens.frames(ada->id()) >= 5; }, 60000)) << capture.dump().toStdString();
    // Ben keeps watching, and nobody opens a window for Ben, who shares nothing.
    const int benFrames = ben->screens.frames(ada->id());
    EXPECT_TRUE(waitUntil([&] { return ben->screens.frames(ada->id()) >= benFrames + 5; }, 60000));
    EXPECT_FALSE(cleo->screens.hasViewer(ben->id()));

    // Ada leaves: both windows of her screen close.
    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    EXPECT_TRUE(
        waitUntil([&] { return !ben->screens.hasViewer(ada->id()) && !cleo->screens.hasViewer(ada->id()); }, 60000));
    ben->controller->endSession(QStringLiteral("user_button_hangup"));
    EXPECT_TRUE(waitUntil([&] { return cleo->state().isIdle(); }, 60000));
}

} // namespace
