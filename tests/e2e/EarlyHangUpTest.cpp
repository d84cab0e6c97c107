// A callee that hangs up at once: B accepts A's call and ends it straight away, before its
// connection exists, while it is being made, and the moment it is made. A leaves the call on B's
// word (its call-end), not by its own timers half a minute later; and A giving up just as B accepts
// ends B's call the same way. Both apps live through every call and exit 0.
#include "E2EFixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <atomic>
#include <memory>

namespace vornix::test {
namespace {

// Where B's side of the call has got to when B hangs up: the line B has just printed (none:
// at once after accepting).
struct Point {
    const char* name;
    const char* reached;
};
const Point kPoints[] = {
    {"right after accepting", nullptr},
    {"as A's offer arrives", "[Session] setupAnsweringPeer 1 "},
    {"once B's answer went out", "[Session] setupAnsweringPeer answer sent"},
    {"while ICE and DTLS are being made", "[WebRTC] ICE state: checking"},
    {"as ICE connects", "[WebRTC] ICE state: connected"},
    {"right after the call connected", "[E2E] callConnected"},
};

class EarlyHangUp : public E2EFixture {
protected:
    static qsizetype ends(PanelApp& app) { return app.output().count(QStringLiteral("[E2E] callEnded reason=")); }

    // The reason of the app's latest teardown.
    static QString lastEndReason(PanelApp& app)
    {
        static const QRegularExpression marker(QStringLiteral(R"(\[E2E\] callEnded reason=(\S+))"));
        QString reason;
        auto it = marker.globalMatch(app.output());
        while (it.hasNext())
            reason = it.next().captured(1);
        return reason;
    }

    // Rings B once the card of B's last call is gone: a card still fading out answers nothing.
    ::testing::AssertionResult ringBen()
    {
        if (!waitUntil([&] { return b.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 15000))
            return ::testing::AssertionFailure() << "the last incoming card stays\n" << everything();
        if (!ring(a, b, QStringLiteral("Ben")))
            return ::testing::AssertionFailure() << "B does not ring\n" << everything();
        return ::testing::AssertionSuccess();
    }

    // The hang-up a person makes on their panel: the pill's cross while the call connects, the red
    // button once it is connected.
    static bool hangUp(PanelApp& app)
    {
        return app.click(QStringLiteral("cancelCallButton")) || app.click(QStringLiteral("endCallButton"));
    }

    // A calls; B accepts and hangs up once its side of the call reached `point`.
    void benAcceptsAndHangsUpAt(const Point& point)
    {
        const QString reached = point.reached ? QString::fromLatin1(point.reached) : QString();
        const qsizetype reachedBefore = reached.isEmpty() ? 0 : b.output().count(reached);
        ASSERT_TRUE(ringBen());
        ASSERT_TRUE(b.click(QStringLiteral("incomingCallAccept"))) << everything();
        if (!reached.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return b.output().count(reached) > reachedBefore; }, 30000)) << everything();
        }
        ASSERT_TRUE(waitUntil([&] { return hangUp(b); }, 10000)) << everything();
    }

    // `app` ends its call within `ms` (far below the 30 s connection timers) and is back at its
    // panel with its teardown finished; the reason it ended for is returned through `reason`.
    ::testing::AssertionResult leftTheCall(PanelApp& app, qsizetype endsBefore, QString& reason, int ms = 20000)
    {
        if (!waitUntil([&] { return ends(app) > endsBefore; }, ms))
            return ::testing::AssertionFailure() << app.name() << " is still in the call\n" << everything();
        reason = lastEndReason(app);
        const QString finished = QStringLiteral("[Teardown] clearEndingFlag");
        if (!waitUntil([&] { return app.output().count(finished) > endsBefore; }, 20000))
            return ::testing::AssertionFailure() << app.name() << " did not finish its teardown\n" << everything();
        const bool atPanel = waitUntil(
            [&] {
                return !app.shows(QStringLiteral("connectedIndicator"))
                       && !app.shows(QStringLiteral("connectingIndicator"))
                       && !app.shows(QStringLiteral("callingIndicator"));
            },
            15000);
        if (!atPanel)
            return ::testing::AssertionFailure() << app.name() << " still shows a call\n" << everything();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(EarlyHangUp, ACalleeThatHangsUpAtOnceEndsTheCallersCallAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());

    for (const auto& c : kPoints) {
        SCOPED_TRACE(c.name);
        const qsizetype aEnds = ends(a);
        const qsizetype bEnds = ends(b);
        ASSERT_NO_FATAL_FAILURE(benAcceptsAndHangsUpAt(c));

        QString bReason;
        QString aReason;
        ASSERT_TRUE(leftTheCall(b, bEnds, bReason));
        ASSERT_TRUE(leftTheCall(a, aEnds, aReason));
        // A ends on B's word, not because its connection went quiet or never came.
        EXPECT_EQ(aReason, QStringLiteral("remote_peer_ended")) << everything();
        ASSERT_TRUE(allAlive());
    }

    // A gives up just as B accepts: B's call ends on A's word too.
    const qsizetype aEnds = ends(a);
    const qsizetype bEnds = ends(b);
    ASSERT_TRUE(ringBen());
    ASSERT_TRUE(b.click(QStringLiteral("incomingCallAccept"))) << everything();
    ASSERT_TRUE(waitUntil([&] { return hangUp(a); }, 10000)) << everything();
    QString aReason;
    QString bReason;
    ASSERT_TRUE(leftTheCall(a, aEnds, aReason));
    // B had accepted, so it was in the call: it leaves it on A's word (A's call-end, or the one A
    // answers B's late accept with).
    ASSERT_TRUE(leftTheCall(b, bEnds, bReason));
    EXPECT_EQ(bReason, QStringLiteral("remote_peer_ended")) << everything();
    ASSERT_TRUE(allAlive());

    // And a call after all of that connects and ends as usual.
    ASSERT_TRUE(waitUntil([&] { return b.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 15000));
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    const qsizetype lastEnds = ends(a);
    ASSERT_TRUE(b.click(QStringLiteral("endCallButton"))) << everything();
    ASSERT_TRUE(leftTheCall(a, lastEnds, aReason));
    EXPECT_EQ(aReason, QStringLiteral("remote_peer_ended")) << everything();
    ASSERT_TRUE(allAlive());
}

// B's first call-end of each call is lost on its way. A still leaves on B's word: B sends its
// call-end again when A's connection traffic for the call reaches it after it left (A's offer
// when B left before it came; A's offer that re-makes a connection that went quiet once B left
// it connected). A's own timers (the 30 s connecting and disconnection timers) never end it.
TEST_F(EarlyHangUp, ACalleeWhoseCallEndIsLostStillEndsTheCallersCall)
{
    const Point points[] = {kPoints[0], kPoints[4], kPoints[5]};
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());
    auto loseNext = std::make_shared<std::atomic<bool>>(false);
    devserver::signalingHub(*server)->setLostRelays([loseNext](const QString& sender, const QString& type) {
        return sender == QLatin1String("2") && type == QLatin1String("call-end") && loseNext->exchange(false);
    });
    for (const auto& c : points) {
        SCOPED_TRACE(c.name);
        const qsizetype aEnds = ends(a);
        const qsizetype bEnds = ends(b);
        *loseNext = true;
        ASSERT_NO_FATAL_FAILURE(benAcceptsAndHangsUpAt(c));
        QElapsedTimer waited;
        waited.start();
        QString bReason;
        QString aReason;
        ASSERT_TRUE(leftTheCall(b, bEnds, bReason));
        // Past the disconnection timer's time, so that an end by it shows in the reason.
        ASSERT_TRUE(leftTheCall(a, aEnds, aReason, 50000));
        EXPECT_FALSE(*loseNext) << "B's call-end went out";
        // B's word: its call-end sent again, or the close of channels that had opened.
        EXPECT_TRUE(aReason == QLatin1String("remote_peer_ended")
                    || aReason == QLatin1String("peer_ended_webrtc_closed"))
            << aReason.toStdString() << " after " << waited.elapsed() << " ms\n"
            << everything();
        ASSERT_TRUE(allAlive());
    }
}

} // namespace
} // namespace vornix::test
