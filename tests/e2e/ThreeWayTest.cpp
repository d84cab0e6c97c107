// A call of three, each person at a screen of their own: A and B are in a call and A shares its
// screen, which B watches; A adds C, a contact who is online, from its panel; C's card rings, C
// accepts, all three receive each other's voice and C watches the share that was already running.
// C shares next on a screen that takes no injected input: A's control waits on C's prompt, and B's
// request brings C's consent card above it.
// A leaves with the End button of its call card; B and C go on together until B ends, and both are
// asked to rate the call.
#include "ThreePersonFixture.h"

namespace vornix::test {
namespace {

constexpr uint32_t kTargetColour = 0xe0109c;
const QRect kTargetRect(160, 120, 480, 320);

class ThreeWay : public ThreePersonFixture {
protected:
    // C's screen takes no injected input (no XTest), so the control C grants waits on a prompt.
    XvfbServer::Options cleoScreenOptions() const override
    {
        XvfbServer::Options options;
        options.extraArguments = {QStringLiteral("-extension"), QStringLiteral("XTEST")};
        return options;
    }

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

    // C shares instead. A, C's contact, is granted control at once, but C's screen takes no
    // injected input: C's prompt asks to turn it on. Then B, no contact of C's, asks: C's consent
    // card comes at the top of the column and the prompt moves below it, where the card's final
    // size leaves room; neither cuts a text.
    ASSERT_TRUE(a.click(QStringLiteral("stopScreenShareButton"))) << everything();
    for (PanelApp* app : {&b, &c}) {
        EXPECT_TRUE(waitUntil([&] { return grab(*app, QStringLiteral("viewerVideo")).isNull(); }, 15000))
            << everything();
    }
    ASSERT_TRUE(waitUntil([&] { return c.click(QStringLiteral("screenShareButton")); }, 15000)) << everything();
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("viewerControlButton")); }, 30000)) << everything();
    ASSERT_TRUE(hasLine(c, QStringLiteral("[E2E] accessibilityPromptShown"), 30000)) << everything();
    ASSERT_TRUE(
        waitUntil([&] { return !windowFrame(c, QStringLiteral("remoteControlPermissionPrompt")).isEmpty(); }, 15000))
        << everything();
    ASSERT_TRUE(waitUntil([&] { return b.click(QStringLiteral("viewerControlButton")); }, 30000)) << everything();
    ASSERT_TRUE(hasLine(c, QStringLiteral("[E2E] panelShown kind=consent"), 30000)) << everything();
    // The card is made again when it arms (a second after it showed): its final size counts.
    const auto allowArmed = [&] {
        for (const auto& w : c.probe(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
            for (const auto& item : w.toObject().value(QStringLiteral("items")).toArray()) {
                const auto o = item.toObject();
                if (o.value(QStringLiteral("id")).toString() == QLatin1String("controlConsentAllow"))
                    return !o.value(QStringLiteral("disabled")).toBool();
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(allowArmed, 15000)) << everything();
    QRect card;
    QRect prompt;
    const auto promptBelowCard = [&] {
        card = windowFrame(c, QStringLiteral("controlConsentPanel"));
        prompt = windowFrame(c, QStringLiteral("remoteControlPermissionPrompt"));
        return !card.isEmpty() && !prompt.isEmpty() && prompt.top() == card.bottom() + 1 + 8;
    };
    EXPECT_TRUE(waitUntil(promptBelowCard, 10000))
        << "card " << card.y() << "+" << card.height() << ", prompt at " << prompt.y() << "\n"
        << everything();
    EXPECT_EQ(prompt.right(), card.right());
    for (const auto& w : windows(c)) {
        if (w.id == QLatin1String("controlConsentPanel") || w.id == QLatin1String("remoteControlPermissionPrompt")) {
            EXPECT_TRUE(w.cutItems.isEmpty()) << w.id.toStdString() << " cuts " << w.cutItems.join(u',').toStdString();
        }
    }
    shot(QStringLiteral("three-consent-and-prompt"));
    ASSERT_TRUE(waitUntil([&] { return c.click(QStringLiteral("controlConsentDeny")); }, 10000)) << everything();
    EXPECT_TRUE(waitUntil([&] { return windowFrame(c, QStringLiteral("controlConsentPanel")).isEmpty(); }, 10000));
    ASSERT_TRUE(c.click(QStringLiteral("stopScreenShareButton"))) << everything();
    EXPECT_TRUE(
        waitUntil([&] { return windowFrame(c, QStringLiteral("remoteControlPermissionPrompt")).isEmpty(); }, 15000))
        << everything();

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
    // Everyone is asked about the call. B's call began with A, who left: with no one person to
    // name, B is asked about "them"; C about B, who left last.
    // The panel closes by itself after a while: a failure names the last question it showed.
    QString asked;
    const auto question = [&](PanelApp& app) {
        const QString shown =
            app.windowItems(QStringLiteral("postCallRatingPanel")).value(QStringLiteral("ratingQuestion"));
        asked = shown.isEmpty() ? asked : shown;
        return shown;
    };
    EXPECT_TRUE(waitUntil([&] { return question(b) == QLatin1String("How was your call with them?"); }, 30000))
        << "last asked: " << asked.toStdString() << "\n"
        << everything();
    asked.clear();
    EXPECT_TRUE(waitUntil([&] { return question(c).startsWith(QLatin1String("How was your call with Ben")); }, 30000))
        << "last asked: " << asked.toStdString() << "\n"
        << everything();
    EXPECT_TRUE(hasLine(b, QStringLiteral("[E2E] ratingPanelShown sessionId=")));
}

} // namespace
} // namespace vornix::test
