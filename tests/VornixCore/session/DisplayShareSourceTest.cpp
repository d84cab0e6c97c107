// A share's start where the desktop asks its user first: the host chooses the whole screen or one
// window before the desktop is asked, and each kind keeps its own grant.
#include "SessionFakes.h"

#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/RunningHiddenApps.h"
#include "VornixCore/session/DisplayShareSource.h"
#include "support/ScriptedScreenCast.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QUuid>

using namespace vornix::session;
using vornix::platform::ScreenCastAsk;
using vornix::platform::ScreenCastSource;
using vornix::platform::ScreenCastStream;
using vornix::test::ScriptedScreenCast;

namespace {

class ScriptedChooser final : public ShareScopeChooser {
public:
    std::optional<ShareScopeQuestion> shown;
    std::uint64_t ask = 0;
    ShareScopeAnswers* answers = nullptr;
    int drops = 0;
    void chooseShareScope(std::uint64_t number, const ShareScopeQuestion& question, ShareScopeAnswers& to) override
    {
        shown = question;
        ask = number;
        answers = &to;
    }
    void dropShareScopeQuestion() override
    {
        ++drops;
        shown.reset();
    }
    void choose(std::optional<ShareScope> scope) { answers->shareScopeChosen(ask, scope); }
};

class FixedHiddenApps final : public vornix::capture::HiddenAppsRunning {
public:
    QStringList names{QStringLiteral("Thunderbird Mail")};
    QStringList runningHiddenAppNames() override { return names; }
    std::set<QString> hiddenApplicationIds() override { return {QStringLiteral("thunderbird")}; }
};

class NoPanels final : public PanelProtection {
public:
    int captureEnds = 0;
    void filterInstalled(const std::set<uint32_t>&) override {}
    void captureEnded() override { ++captureEnds; }
    void protectionApplied(std::uint64_t, const vornix::capture::CaptureFilterInstall&) override {}
};

// The share a start reports to: what the posted start's outcome was, and on which thread.
class RecordingClient final : public ShareCaptureClient {
public:
    std::optional<ShareStarted> ended;
    const vornix::capture::ScreenCaptureManager* endedManager = nullptr;
    bool endedOnMainThread = false;
    std::set<uint32_t> protectedWindowIDs() const override { return {}; }
    void motionStateChanged(bool) override {}
    void captureFilterFailed(const vornix::capture::ScreenCaptureManager&, const QString&) override {}
    void captureStartEnded(const vornix::capture::ScreenCaptureManager& manager, ShareStarted outcome) override
    {
        endedOnMainThread = vornix::platform::MainQueue::isMainThread();
        endedManager = &manager;
        ended = std::move(outcome);
    }
};

const vornix::capture::ScreenCaptureManager* managerOf(const ShareStarted& started)
{
    auto* managed = dynamic_cast<ManagerCaptureControl*>(started.control.get());
    return managed ? &managed->manager() : nullptr;
}

class RecordingAsker final : public ShareConsentAnswers {
public:
    QStringList heard;
    void shareConsentGiven(std::uint64_t ask) override { heard << QStringLiteral("given %1").arg(ask); }
    void shareConsentRefused(std::uint64_t ask, bool denied) override
    {
        heard << QStringLiteral("refused %1 %2").arg(ask).arg(denied ? "denied" : "unavailable");
    }
    void shareAskWithdrawn(std::uint64_t ask) override { heard << QStringLiteral("withdrawn %1").arg(ask); }
};

class DisplayShareSourceTest : public ::testing::Test {
protected:
    const QString account = QStringLiteral("42");
    vornix::platform::UserDefaults& defaults = vornix::platform::UserDefaults::suite(
        QStringLiteral("test.displayShare.") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    ScriptedScreenCast desktop;
    ScriptedChooser chooser;
    FixedHiddenApps hiddenApps;
    NoPanels panels;
    RecordingAsker asker;
    DisplayShareSource source{std::make_shared<test::SilentSink>(), panels, desktop, defaults, chooser, hiddenApps};

    QString kept(ScreenCastSource kind) const
    {
        return defaults.stringValue(DisplayShareSource::restoreTokenKey(account, kind)).value_or(QString());
    }
};

TEST_F(DisplayShareSourceTest, TheHostChoosesBeforeTheDesktopIsAskedAndACancelAsksNothing)
{
    ASSERT_TRUE(source.askFirst(1, account, asker));
    ASSERT_TRUE(chooser.shown);
    EXPECT_EQ(chooser.shown->runningHiddenApps, QStringList{QStringLiteral("Thunderbird Mail")});
    EXPECT_TRUE(desktop.asks.empty()) << "the desktop is not asked before the host chose";

    chooser.choose(std::nullopt);
    EXPECT_EQ(asker.heard, QStringList{QStringLiteral("withdrawn 1")});
    EXPECT_TRUE(desktop.asks.empty());
}

TEST_F(DisplayShareSourceTest, EachKindOfSourceKeepsItsOwnGrant)
{
    defaults.setString(DisplayShareSource::restoreTokenKey(account, ScreenCastSource::monitor),
                       QStringLiteral("screen-grant"));

    // One window: asked as a window, without the screen's grant; its own grant is kept apart.
    ASSERT_TRUE(source.askFirst(1, account, asker));
    chooser.choose(ShareScope::oneWindow);
    ASSERT_EQ(desktop.asks.size(), 1u);
    EXPECT_EQ(desktop.asks[0].source, ScreenCastSource::window);
    EXPECT_TRUE(desktop.asks[0].restoreToken.isEmpty());
    desktop.grant(ScreenCastSource::window, QStringLiteral("window-grant"));
    EXPECT_EQ(asker.heard.last(), QStringLiteral("given 1"));
    EXPECT_EQ(kept(ScreenCastSource::window), QStringLiteral("window-grant"));
    EXPECT_EQ(kept(ScreenCastSource::monitor), QStringLiteral("screen-grant"));

    // The whole screen: its own grant.
    ASSERT_TRUE(source.askFirst(2, account, asker));
    chooser.choose(ShareScope::wholeScreen);
    ASSERT_EQ(desktop.asks.size(), 2u);
    EXPECT_EQ(desktop.asks[1].source, ScreenCastSource::monitor);
    EXPECT_EQ(desktop.asks[1].restoreToken, QStringLiteral("screen-grant"));
}

TEST_F(DisplayShareSourceTest, AGrantOfTheOtherKindNeverStartsTheShare)
{
    // A kept grant that brings back a window where the screen was chosen: it goes, and the
    // desktop's dialog is asked for again.
    defaults.setString(DisplayShareSource::restoreTokenKey(account, ScreenCastSource::monitor),
                       QStringLiteral("odd-grant"));
    ASSERT_TRUE(source.askFirst(1, account, asker));
    chooser.choose(ShareScope::wholeScreen);
    desktop.grant(ScreenCastSource::window, {});
    EXPECT_TRUE(asker.heard.isEmpty());
    EXPECT_TRUE(kept(ScreenCastSource::monitor).isEmpty());
    ASSERT_EQ(desktop.asks.size(), 2u);
    EXPECT_EQ(desktop.asks[1].source, ScreenCastSource::monitor);
    EXPECT_TRUE(desktop.asks[1].restoreToken.isEmpty());

    // Without a kept grant the wrong kind is refused outright.
    desktop.grant(ScreenCastSource::window, {});
    EXPECT_EQ(asker.heard, QStringList{QStringLiteral("refused 1 unavailable")});
    EXPECT_EQ(desktop.asks.size(), 2u);
}

TEST_F(DisplayShareSourceTest, ARefusedDialogDropsOnlyThatKindsGrant)
{
    defaults.setString(DisplayShareSource::restoreTokenKey(account, ScreenCastSource::monitor),
                       QStringLiteral("screen-grant"));
    defaults.setString(DisplayShareSource::restoreTokenKey(account, ScreenCastSource::window),
                       QStringLiteral("window-grant"));
    ASSERT_TRUE(source.askFirst(1, account, asker));
    chooser.choose(ShareScope::oneWindow);
    EXPECT_EQ(desktop.asks.at(0).restoreToken, QStringLiteral("window-grant"));
    desktop.answers->screenCastRefused(1, {vornix::platform::ScreenCastRefusal::Kind::denied, {}});
    EXPECT_EQ(asker.heard, QStringList{QStringLiteral("refused 1 denied")});
    EXPECT_TRUE(kept(ScreenCastSource::window).isEmpty());
    EXPECT_EQ(kept(ScreenCastSource::monitor), QStringLiteral("screen-grant"));
}

TEST_F(DisplayShareSourceTest, AnAskDroppedWhileTheHostChoosesTakesTheQuestionAway)
{
    ASSERT_TRUE(source.askFirst(1, account, asker));
    source.dropAsk();
    EXPECT_EQ(chooser.drops, 1);
    chooser.choose(ShareScope::wholeScreen); // a click that raced the drop
    EXPECT_TRUE(desktop.asks.empty());
    EXPECT_TRUE(asker.heard.isEmpty());
}

TEST_F(DisplayShareSourceTest, WhereTheCaptureLeavesWindowsOutNothingIsChosen)
{
    desktop.leavesWindowsOut = true;
    ASSERT_TRUE(source.askFirst(1, account, asker));
    EXPECT_FALSE(chooser.shown);
    ASSERT_EQ(desktop.asks.size(), 1u);
    EXPECT_EQ(desktop.asks[0].source, ScreenCastSource::monitor);
}

// A start is posted to the capture's queue: the caller goes on at once, and whatever becomes of
// the start reaches the share on the main thread, a failure included.
TEST_F(DisplayShareSourceTest, AStartThatFailsOnTheCapturesQueueIsStillToldToTheShare)
{
    struct Case {
        const char* name;
        bool desktopStream; // the desktop granted a stream that cannot be read; else the X display is unreachable
    };
    for (const Case& c : {Case{"the desktop's stream cannot be read", true}, Case{"no X display", false}}) {
        SCOPED_TRACE(c.name);
        RecordingClient client;
        const QByteArray display = qgetenv("DISPLAY");
        if (c.desktopStream) {
            desktop.leavesWindowsOut = true;
            ASSERT_TRUE(source.askFirst(1, account, asker));
            desktop.grant(ScreenCastSource::monitor, QString(), [](QString* error) {
                *error = QStringLiteral("the stream ended");
                return std::unique_ptr<vornix::platform::ScreenGrabber>();
            });
            ASSERT_EQ(asker.heard, QStringList{QStringLiteral("given 1")});
        } else {
            qputenv("DISPLAY", ":4093"); // no server there
        }
        ShareStarted started = source.start(std::nullopt, client);
        ASSERT_TRUE(started.pending);
        ASSERT_TRUE(started.control);
        EXPECT_FALSE(client.ended) << "the outcome comes on a later turn of the main thread";

        ASSERT_TRUE(vornix::test::waitUntil([&] { return client.ended.has_value(); }));
        if (!c.desktopStream) {
            qputenv("DISPLAY", display);
        }
        EXPECT_TRUE(client.endedOnMainThread);
        EXPECT_EQ(client.endedManager, managerOf(started));
        EXPECT_FALSE(client.ended->control) << "the share holds the capture already";
        EXPECT_FALSE(client.ended->refusal);
        if (c.desktopStream) {
            // Nothing stands in for the desktop's stream: the share fails.
            EXPECT_TRUE(client.ended->failed);
            EXPECT_FALSE(client.ended->synthetic);
            EXPECT_FALSE(started.control->hasDelegate());
        } else {
            // The test picture stands in, and the host is told why.
            EXPECT_FALSE(client.ended->failed);
            EXPECT_TRUE(client.ended->synthetic);
            ASSERT_TRUE(client.ended->fallbackReason);
            EXPECT_FALSE(client.ended->fallbackReason->isEmpty());
            EXPECT_EQ(panels.captureEnds, 1) << "no filter will come: the panels waiting for one show";
            started.control->detachDelegate();
        }
        started.control->stopCapture();
        asker.heard.clear();
    }
}

TEST_F(DisplayShareSourceTest, AStartWhoseShareLetGoOfItTellsNobody)
{
    RecordingClient client;
    desktop.leavesWindowsOut = true;
    ASSERT_TRUE(source.askFirst(1, account, asker));
    desktop.grant(ScreenCastSource::monitor, QString(),
                  [](QString*) { return std::unique_ptr<vornix::platform::ScreenGrabber>(); });
    ShareStarted started = source.start(std::nullopt, client);
    ASSERT_TRUE(started.pending);
    // The share stopped before the outcome came: it let go of the capture's frames first.
    started.control->detachDelegate();
    started.control->stopCapture();                // returns once the capture's queue is past the start
    ASSERT_TRUE(vornix::test::mainQueueBarrier()); // and the main thread past its outcome
    EXPECT_FALSE(client.ended);
}

} // namespace
