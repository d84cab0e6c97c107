// A call of three, each person at a screen of their own: A and B are in a call and A shares its
// screen, which B watches; A adds C, a contact who is online, from its panel; C's card rings, C
// accepts, all three receive each other's voice and C watches the share that was already running.
// A leaves with the End button of its call card; B and C go on together until B ends.
#include "ThreePersonFixture.h"

namespace vornix::test {
namespace {

constexpr uint32_t kTargetColour = 0xe0109c;
const QRect kTargetRect(160, 120, 480, 320);

class ThreeWay : public ThreePersonFixture {
protected:
    void SetUp() override
    {
        ThreePersonFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server->store().connect(1, 3); // Cleo is Ada's contact
    }
};

TEST_F(ThreeWay, AHostAddsAThirdPersonAndBothOthersWatchItsShare)
{
    XTestWindow window(display(), kTargetRect, kTargetColour);
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());
    ASSERT_NO_FATAL_FAILURE(startCleo());
    ASSERT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Cleo")).isEmpty(); }, 30000)) << everything();

    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));

    // A shares before C is there: B watches.
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton")));
    EXPECT_TRUE(waitUntil([&] { return seesAdasWindow(b, kTargetColour); }, 30000)) << everything();

    // A adds C from C's row (one click, once it shows); C's card names the caller; C accepts.
    ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("addToCallButton_3")); }, 15000)) << everything();
    ASSERT_TRUE(a.click(QStringLiteral("addToCallButton_3"))) << everything();
    ASSERT_TRUE(waitUntil([&] { return !c.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 15000))
        << everything();
    EXPECT_TRUE(c.windowItems(QStringLiteral("incomingCallCard"))
                    .value(QStringLiteral("incomingCallTitle"))
                    .contains(QStringLiteral("Ada")))
        << everything();
    shot(QStringLiteral("three-ringing"));
    ASSERT_TRUE(c.click(QStringLiteral("incomingCallAccept")));
    ASSERT_TRUE(waitUntil([&] { return c.shows(QStringLiteral("connectedIndicator")); }, 30000)) << everything();

    // Everyone is connected to both others and receives their voice.
    EXPECT_TRUE(connectedTo(a, QStringLiteral("3"))) << everything();
    EXPECT_TRUE(connectedTo(c, QStringLiteral("1"))) << everything();
    EXPECT_TRUE(connectedTo(c, QStringLiteral("2"))) << everything();
    EXPECT_TRUE(connectedTo(b, QStringLiteral("3"))) << everything();
    for (PanelApp* app : {&a, &b, &c})
        EXPECT_TRUE(hearsBothOthers(*app)) << "each hears the two others\n" << everything();

    // C joined during the share and watches it; B still does.
    EXPECT_TRUE(waitUntil([&] { return seesAdasWindow(c, kTargetColour); }, 30000)) << everything();
    EXPECT_TRUE(seesAdasWindow(b, kTargetColour)) << everything();
    shot(QStringLiteral("three-watching"));

    // A leaves with its card's End button: A's call is over and both viewers close; B and C stay
    // in the call with each other until B ends it.
    ASSERT_TRUE(a.click(QStringLiteral("endCallButton"))) << everything();
    EXPECT_TRUE(waitUntil([&] { return !a.shows(QStringLiteral("connectedIndicator")); }, 15000)) << everything();
    for (PanelApp* app : {&b, &c}) {
        EXPECT_TRUE(waitUntil([&] { return grab(*app, QStringLiteral("viewerVideo")).isNull(); }, 15000))
            << everything();
        EXPECT_TRUE(app->shows(QStringLiteral("connectedIndicator"))) << everything();
    }
    ASSERT_TRUE(b.click(QStringLiteral("endCallButton"))) << everything();
    for (PanelApp* app : {&b, &c}) {
        EXPECT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000))
            << everything();
    }
}

} // namespace
} // namespace vornix::test
