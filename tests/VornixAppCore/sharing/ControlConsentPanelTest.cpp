// The consent panel with a capture exclusion whose requests the test answers: the window exists
// unmapped until the capture leaves it out, its cards arm only after that, answers go out as
// tickets, the panel sits at the top of the prompt column, and closing it takes it out of the filter.
#include <gtest/gtest.h>

#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/sharing/ControlConsentPanel.h"
#include "VornixAppCore/shell/AutomationProbe.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>

namespace vornix::test {
namespace {

using capture::CaptureFilterInstall;
using privacy::CaptureExclusion;
using sharing::ControlConsentCoordinator;
using sharing::ControlConsentModelPtr;
using sharing::ControlConsentPanel;

// The fixture is itself the share that the exclusion talks to. It stores each request and leaves
// it open, so a test decides when, how and whether the capture confirms.
class ControlConsentPanelTest : public ::testing::Test, public roles::ShareProtection {
protected:
    void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request) override
    {
        requests.push_back(ids);
        pending.push_back(request);
    }
    // Hands the stored request number back with the result, as a capture would when its filter is
    // in place. An index with no request throws from at().
    void answerPending(std::size_t i, const CaptureFilterInstall& result)
    {
        exclusion.protectionApplied(pending.at(i), result);
    }
    void stopScreenShareForPrivacy(const QString& reason) override
    {
        stops.push_back(reason);
        // Noted at the moment of the stop, because a check made afterwards could not tell whether
        // the panel was shown before or after it.
        visibleAtStop.push_back(panel.panel() && panel.panel()->isVisible());
    }

    // The order of the members matters: the panel is built on the exclusion, and the coordinator's
    // callback passes its models to the panel. That callback also names the coordinator itself, so
    // it must not run until construction is over.
    ControlConsentPanelTest()
        : exclusion(*this, clock)
        , panel(exclusion)
        , coordinator([this](const std::vector<ControlConsentModelPtr>& models) { panel.show(models, coordinator); },
                      clock)
    {
        coordinator.onAllow = [this](const collaboration::ControlConsentTicket& t) { allowed.push_back(t.peerId); };
        coordinator.onDeny = [this](const collaboration::ControlConsentTicket& t) { denied.push_back(t.peerId); };
    }

    // Looked up afresh on each call and null without a panel. With several cards it gives just the
    // first match, so the test with two cards searches for itself.
    QAbstractButton* button(const QString& name) const
    {
        return panel.panel() ? panel.panel()->findChild<QAbstractButton*>(name) : nullptr;
    }

    platform::LogCapture logs;
    platform::ManualClock clock;
    CaptureExclusion exclusion;
    ControlConsentPanel panel;
    ControlConsentCoordinator coordinator;
    std::vector<std::set<uint32_t>> requests;
    std::vector<std::uint64_t> pending; // the install requests, unanswered
    std::vector<QString> stops;
    std::vector<bool> visibleAtStop;
    QStringList allowed;
    QStringList denied;
};

TEST_F(ControlConsentPanelTest, TheCardStaysUnmappedUntilTheCaptureLeavesItOutThenArms)
{
    // The name ends in a right-to-left override character, which could turn round the text after
    // it. The title checked below must come out without it.
    coordinator.present({QStringLiteral("p1"), 0, 1}, QStringLiteral("Ana\u202E"), {QStringLiteral("Guest")});
    QWidget* window = panel.panel();
    ASSERT_NE(window, nullptr);
    // The request is not expected straight after present(); it may take a turn of the event loop.
    ASSERT_TRUE(waitUntil([&] { return !requests.empty(); }));
    const auto windowID = static_cast<uint32_t>(window->winId());
    EXPECT_EQ(requests[0], std::set<uint32_t>{windowID});
    EXPECT_TRUE(exclusion.isWaiting(windowID));

    // However long the capture takes (short of the limit), nothing of the panel is mapped or armed.
    clock.advance(4.5);
    // Lets queued work run first, so the checks below do not pass merely because a show was still
    // waiting in the queue.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(panel.revealed());
    // An unrevealed panel claims no space on the screen, though its window already exists.
    EXPECT_FALSE(panel.occupiedFrame().has_value());
    EXPECT_TRUE(notLogged(logs, QStringLiteral("panelShown")));
    EXPECT_TRUE(notLogged(logs, QStringLiteral("controlConsentArmed")));

    // No event loop runs between this answer and the next check: the panel is shown within the
    // call that confirms the filter.
    answerPending(0, CaptureFilterInstall::installed(1));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] panelShown kind=consent")));
    const auto* title = window->findChild<QLabel*>(QStringLiteral("controlConsentTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Ana wants to control this computer"));
    // Plain text keeps a viewer's name from being read as markup.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);

    ASSERT_NE(button(QStringLiteral("controlConsentAllow")), nullptr);
    // Still disabled although 4.5 seconds have gone by: the arming second counts from when the
    // card is shown, not from when the request came.
    EXPECT_FALSE(button(QStringLiteral("controlConsentAllow"))->isEnabled());
    clock.advance(1.0);
    ASSERT_TRUE(waitUntil([&] {
        // Fetched again on each poll, so no pointer is held to a button that an update of the
        // cards may have replaced.
        auto* allow = button(QStringLiteral("controlConsentAllow"));
        return allow && allow->isEnabled();
    }));
    button(QStringLiteral("controlConsentAllow"))->click();
    EXPECT_EQ(allowed, QStringList{QStringLiteral("p1")});
    EXPECT_TRUE(stops.empty());

    // Top of the prompt column.
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = window->geometry();
    EXPECT_EQ(frame.top(), visible.top() + ControlConsentPanel::topMargin);
    // QRect::right() is left + width - 1, so 1 is added on both sides to compare true edges. A
    // screen 1920 wide starting at 0 has right() 1919 and its edge at 1920.
    EXPECT_EQ(frame.right() + 1, visible.right() + 1 - ControlConsentPanel::rightMargin);
    EXPECT_EQ(frame.width(), ControlConsentPanel::cardWidth);
    EXPECT_EQ(panel.occupiedFrame(), frame);
}

TEST_F(ControlConsentPanelTest, DenyWorksBeforeArmingAndTheLastCardClosesThePanelAndLeavesTheFilter)
{
    coordinator.present({QStringLiteral("p1"), 0, 1}, QStringLiteral("Ana"), {});
    ASSERT_TRUE(waitUntil([&] { return !pending.empty(); }));
    const auto windowID = static_cast<uint32_t>(panel.panel()->winId());
    // With no capture running there is nothing to be left out of, so this answer reveals the panel
    // just as an installed filter does.
    answerPending(0, CaptureFilterInstall::noCapture());
    ASSERT_TRUE(panel.revealed());
    // The clock has not moved since the card appeared: refusing needs no arming, unlike allowing.
    button(QStringLiteral("controlConsentDeny"))->click();
    EXPECT_EQ(denied, QStringList{QStringLiteral("p1")});

    // The fixture's onDeny just records the answer, so the test takes the card away itself. It was
    // the last one, and the panel goes with it.
    coordinator.dismiss(QStringLiteral("p1"));
    EXPECT_EQ(panel.panel(), nullptr);
    EXPECT_FALSE(panel.revealed());
    // Runs what is due now without moving the time on; the shortened list of windows is sent from
    // there.
    clock.runDue();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].count(windowID)) << "the closed panel is no longer left out";
}

TEST_F(ControlConsentPanelTest, APanelTheCaptureCannotConfirmStopsTheShareBeforeItShows)
{
    coordinator.present({QStringLiteral("p1"), 0, 1}, QStringLiteral("Ana"), {});
    ASSERT_TRUE(waitUntil([&] { return !pending.empty(); }));
    QWidget* window = panel.panel();
    // The request is left unanswered for the whole limit. The exclusion then gives up and ends the
    // share, and only after that may the panel appear, since no picture is being sent any more.
    clock.advance(CaptureExclusion::timeLimitSeconds);
    // The stop came first, then the panel.
    EXPECT_EQ(stops, std::vector<QString>{QStringLiteral("install did not arrive")});
    EXPECT_EQ(visibleAtStop, std::vector<bool>{false});
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] captureProtectionFailed reason=install did not arrive")));
}

// End-to-end runs tell the cards apart through the automation probe: each card carries its peer's
// cleaned name, and a click can be aimed at the card of one peer.
TEST_F(ControlConsentPanelTest, TheProbeReadsEachCardsNameAndAnswersOnePeersCard)
{
    // Sends one request through the probe as an end-to-end run would. A reply that is not a JSON
    // object becomes an empty one, whose missing "ok" reads as false.
    const auto ask = [](const QByteArray& request) {
        return QJsonDocument::fromJson(shell::AutomationProbe::answer(request)).object();
    };
    coordinator.present({QStringLiteral("p1"), 0, 1}, QStringLiteral("Ana\u202E"), {});
    // The line break must vanish from the name, which gives "BoBo" in the title below.
    coordinator.present({QStringLiteral("p2"), 0, 2}, QStringLiteral("Bo\nBo"), {});
    ASSERT_TRUE(waitUntil([&] { return !pending.empty(); }));
    // One answer is enough for both cards, because they share a single window.
    answerPending(0, CaptureFilterInstall::installed(1));
    ASSERT_TRUE(panel.revealed());
    clock.advance(1.0);
    ASSERT_TRUE(waitUntil([&] {
        const auto buttons = panel.panel()->findChildren<QAbstractButton*>(QStringLiteral("controlConsentAllow"));
        return buttons.size() == 2 && buttons[0]->isEnabled() && buttons[1]->isEnabled();
    }));

    // The probe lists a window once the platform has shown it, which can be a turn after show().
    QStringList names;
    // The result of the wait is not checked here: if it runs out, the comparison below fails and
    // prints the names that were found.
    waitUntil([&] {
        // Each poll starts from an empty list, or names from earlier polls would pile up and the
        // size could pass 2.
        names.clear();
        for (const auto& w : ask(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
            if (w.toObject().value(QStringLiteral("id")).toString() != QLatin1String("controlConsentPanel"))
                continue;
            for (const auto& item : w.toObject().value(QStringLiteral("items")).toArray()) {
                if (item.toObject().value(QStringLiteral("id")).toString() == QLatin1String("controlConsentPrompt"))
                    names << item.toObject().value(QStringLiteral("name")).toString();
            }
        }
        return names.size() == 2;
    });
    // Sorted so that the check does not depend on which card the probe lists first.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Ana wants to control this computer"),
                                  QStringLiteral("BoBo wants to control this computer")}));

    // Aimed at Bo's card: only Bo is allowed, whichever card lies first.
    EXPECT_TRUE(ask(R"({"op":"click","id":"controlConsentAllow","in":"controlConsentPrompt","named":"BoBo wants"})")
                    .value(QStringLiteral("ok"))
                    .toBool());
    EXPECT_EQ(allowed, QStringList{QStringLiteral("p2")});
    // No card carries this name. The probe must report failure instead of falling back to another
    // card's Deny, and the empty list below confirms that nobody was refused.
    EXPECT_FALSE(ask(R"({"op":"click","id":"controlConsentDeny","in":"controlConsentPrompt","named":"Cy"})")
                     .value(QStringLiteral("ok"))
                     .toBool());
    EXPECT_TRUE(denied.isEmpty());
}

} // namespace
} // namespace vornix::test
