// Two real app processes in a call under a private X server, driven through their probes: the
// call's statistics show live figures on both sides, and A's camera (a test pattern: the machine
// has none) goes from the panel into A's preview, live to B, whose webcam panel opens with A's
// picture playing, and off again.
#include "support/AppPairFixture.h"

namespace {

using vornix::test::PanelApp;
using vornix::test::waitUntil;

class WebcamRun : public vornix::test::AppPairFixture {
protected:
    // A figure of the statistics popover that is no longer the empty placeholder.
    static bool hasFigure(const PanelApp& app, const QString& key)
    {
        const QString value = app.windowItems(QStringLiteral("statsPopover")).value(key);
        return !value.isEmpty() && value != QStringLiteral("—") && value != QStringLiteral("--");
    }
    // The frame monitor of the webcam panel counts frames of the peer's camera.
    static bool playsPeerCamera(PanelApp& app)
    {
        const QString out = app.output();
        qsizetype at = 0;
        while ((at = out.indexOf(QStringLiteral("[WebcamWindow] frameMonitor: frames="), at)) >= 0) {
            at += 36;
            bool ok = false;
            const int frames = out.mid(at, out.indexOf(QLatin1Char(' '), at) - at).toInt(&ok);
            if (ok && frames > 0) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(WebcamRun, StatisticsAndTheWebcamPanelWorkBetweenTwoApps)
{
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
    ASSERT_TRUE(allAlive());

    // Statistics on both sides: the popover opens from the call's signal bars with live figures.
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(app->click(QStringLiteral("callStatsButton"))) << trace();
        ASSERT_TRUE(waitUntil([&] { return !app->windowItems(QStringLiteral("statsPopover")).isEmpty(); }, 10000))
            << trace();
        EXPECT_TRUE(waitUntil([&] { return hasFigure(*app, QStringLiteral("rtt")); }, 20000))
            << app->windowItems(QStringLiteral("statsPopover")).value(QStringLiteral("rtt")).toStdString() << trace();
        ASSERT_TRUE(app->click(QStringLiteral("callStatsButton"))); // and closed again
        ASSERT_TRUE(waitUntil([&] { return app->windowItems(QStringLiteral("statsPopover")).isEmpty(); }, 10000));
    }
    ASSERT_TRUE(allAlive());

    // A's camera from the panel: a preview only A sees.
    ASSERT_TRUE(a.click(QStringLiteral("webcamButton"))) << trace();
    ASSERT_TRUE(waitUntil(
        [&] { return a.windowItems(QStringLiteral("webcamWindow")).contains(QStringLiteral("activateVideo")); }, 15000))
        << trace();
    EXPECT_EQ(a.windowItems(QStringLiteral("webcamWindow")).value(QStringLiteral("webcamPreviewBadge")),
              QStringLiteral("PREVIEW"));
    ASSERT_TRUE(allAlive());

    // Live: B's panel opens in its own preview with A's camera playing in it.
    ASSERT_TRUE(a.click(QStringLiteral("activateVideo"))) << trace();
    ASSERT_TRUE(waitUntil([&] { return a.output().contains(QStringLiteral("[E2E] webcamEnabled")); }, 10000))
        << trace();
    ASSERT_TRUE(waitUntil([&] { return !b.windowItems(QStringLiteral("webcamWindow")).isEmpty(); }, 20000)) << trace();
    // The preview was A's alone: B heard of A's camera first from the prompt A sent as it went live,
    // and opened its panel for that. The control channel keeps order, so a prompt A had sent while
    // previewing would have come before it.
    ASSERT_TRUE(hasLine(b, QStringLiteral("[E2E] webcamPromptApplied"))) << trace();
    // B's output arrives through a pipe in pieces: the line after the prompt may not be read yet.
    ASSERT_TRUE(waitUntil([&] { return b.output().contains(QStringLiteral("[Session] toggleWebcam")); }, 15000))
        << trace();
    const QString heard = b.output();
    EXPECT_EQ(heard.count(QStringLiteral("[Session] Remote activated webcam")), 1) << trace();
    EXPECT_GT(heard.indexOf(QStringLiteral("[Session] toggleWebcam")),
              heard.indexOf(QStringLiteral("[E2E] webcamPromptApplied")))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return playsPeerCamera(b); }, 30000)) << trace();
    EXPECT_TRUE(hasLine(b, QStringLiteral("[E2E] webcamTrackReceived"))) << trace();
    ASSERT_TRUE(allAlive());

    // Off from A's panel: B hears it.
    ASSERT_TRUE(a.click(QStringLiteral("webcamButton"))) << trace();
    EXPECT_TRUE(waitUntil([&] { return a.output().contains(QStringLiteral("[E2E] webcamDisabled")); }, 10000))
        << trace();
    EXPECT_TRUE(
        waitUntil([&] { return b.output().contains(QStringLiteral("[Session] Remote stopped webcam")); }, 15000))
        << trace();
    ASSERT_TRUE(allAlive());

    // The end of the call closes both panels.
    ASSERT_TRUE(a.click(QStringLiteral("endCallButton")));
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(waitUntil([&] { return app->windowItems(QStringLiteral("webcamWindow")).isEmpty(); }, 15000))
            << trace();
    }
    ASSERT_TRUE(allAlive());
}

} // namespace
