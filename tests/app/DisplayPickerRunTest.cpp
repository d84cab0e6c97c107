// Two real app processes on a private X server split into two monitors of different widths with
// `xrandr --setmonitor`, so each capture's size tells which one it shows; A captures the real screen. In a call, A's
// Share offers the display picker with a device per monitor, drawn whole in the call card; A picks the left one and B's
// viewer opens on it; A stops, shares again and picks the right one, and the share starts over on that monitor with B
// watching again.
#include "support/AppPairFixture.h"

#include "VornixCore/capture/ScreenCaptureManager.h"

#include <algorithm>

namespace {

using vornix::test::PanelApp;
using vornix::test::waitUntil;

class DisplayPickerRun : public vornix::test::AppPairFixture {
protected:
    void TearDown() override
    {
        AppPairFixture::TearDown();
        vornix::test::XvfbFixture::server().run(QStringLiteral("xrandr"),
                                                {QStringLiteral("--delmonitor"), QStringLiteral("LEFT")});
        vornix::test::XvfbFixture::server().run(QStringLiteral("xrandr"),
                                                {QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")});
    }

    bool viewerOpen() { return !b.windowItems(QStringLiteral("viewerWindow")).isEmpty(); }

    // The panel's items whose text does not fit their place.
    static QStringList cutPanelItems(const PanelApp& app)
    {
        QStringList cut;
        for (const auto& w : app.probe(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
            if (w.toObject().value(QStringLiteral("id")).toString() != QLatin1String("menuBarPanel"))
                continue;
            for (const auto& item : w.toObject().value(QStringLiteral("items")).toArray()) {
                if (item.toObject().value(QStringLiteral("cut")).toBool())
                    cut << item.toObject().value(QStringLiteral("id")).toString();
            }
        }
        return cut;
    }
};

TEST_F(DisplayPickerRun, TheShareStartsOnThePickedMonitorAndAgainOnTheOther)
{
    ASSERT_EQ(vornix::test::XvfbFixture::server().run(QStringLiteral("xrandr"),
                                                      {QStringLiteral("--setmonitor"), QStringLiteral("LEFT"),
                                                       QStringLiteral("800/212x1080/286+0+0"), QStringLiteral("none")}),
              0);
    ASSERT_EQ(vornix::test::XvfbFixture::server().run(
                  QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
                                             QStringLiteral("1120/296x1080/286+800+0"), QStringLiteral("none")}),
              0);
    uint32_t left = 0;
    uint32_t right = 0;
    for (const auto& d : vornix::capture::ScreenCaptureManager::availableDisplays(display())) {
        if (d.frame == QRect(0, 0, 800, 1080))
            left = d.id;
        if (d.frame == QRect(800, 0, 1120, 1080))
            right = d.id;
    }
    ASSERT_TRUE(left != 0 && right != 0);
    const QString leftChoice = QStringLiteral("displayChoice_%1").arg(left);
    const QString rightChoice = QStringLiteral("displayChoice_%1").arg(right);

    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1, {QStringLiteral("--real-capture")}));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil([&] { return app->output().contains(QStringLiteral("data channels open")); }, 15000))
            << trace();
    }
    ASSERT_TRUE(allAlive());

    // Share: the picker, a device per monitor; the left one.
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton")));
    ASSERT_TRUE(waitUntil([&] { return a.shows(leftChoice) && a.shows(rightChoice); }, 15000)) << trace();
    EXPECT_FALSE(a.shows(QStringLiteral("stopScreenShareButton"))) << "nothing shared before the choice";
    // The picker in the call card at its full size: the devices whole and every text whole.
    for (const QString& choice : {leftChoice, rightChoice}) {
        const QJsonObject picture = a.probe(R"({"op":"grab","id":")" + choice.toUtf8() + R"("})");
        EXPECT_GE(picture.value(QStringLiteral("height")).toInt(), 60) << choice.toStdString() << " drawn whole";
    }
    EXPECT_EQ(cutPanelItems(a), QStringList{}) << trace();
    ASSERT_TRUE(a.click(leftChoice)) << trace();
    ASSERT_TRUE(
        waitUntil([&] { return a.output().contains(QStringLiteral("[E2E] realCaptureStarted 800x1080")); }, 15000))
        << trace();
    ASSERT_TRUE(waitUntil([&] { return viewerOpen(); }, 30000)) << trace();
    EXPECT_TRUE(waitUntil([&] { return b.output().contains(QStringLiteral("Fit to source: 800x1080px")); }, 10000))
        << trace();
    EXPECT_FALSE(a.shows(leftChoice)) << "the picker goes with the choice";
    // Both copies of the status carry the same real number (milliseconds since 1970): the
    // second is dropped, and the share is received once.
    EXPECT_TRUE(waitUntil([&] { return b.output().contains(QStringLiteral("sharingStatus ignored: seq=")); }, 10000))
        << trace();
    EXPECT_EQ(b.output().count(QStringLiteral("[E2E] screenShareReceived")), 1) << trace();
    {
        const QString out = b.output();
        const QString mark = QStringLiteral("sharingStatus ignored: seq=");
        const int at = int(out.indexOf(mark)) + int(mark.size());
        const qint64 seq = out.mid(at, out.indexOf(u' ', at) - at).toLongLong();
        EXPECT_GT(seq, qint64(1'600'000'000'000)) << "the number is the time in milliseconds";
    }
    // The host's own overlays are left out by the application id its windows carry: the share
    // keeps running rather than stopping for privacy.
    EXPECT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("stopScreenShareButton")); }, 10000)) << trace();
    EXPECT_FALSE(a.output().contains(QStringLiteral("captureProtectionFailed"))) << trace();
    ASSERT_TRUE(allAlive());

    // Stop, share again, the right one: the share starts over there and B watches it.
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000)) << trace();
    ASSERT_TRUE(waitUntil([&] { return !viewerOpen(); }, 15000)) << trace();
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("screenShareButton")); }, 10000)) << trace();
    ASSERT_TRUE(waitUntil([&] { return a.shows(rightChoice); }, 15000)) << trace();
    ASSERT_TRUE(a.click(rightChoice)) << trace();
    ASSERT_TRUE(
        waitUntil([&] { return a.output().contains(QStringLiteral("[E2E] realCaptureStarted 1120x1080")); }, 15000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return viewerOpen(); }, 30000)) << trace();
    EXPECT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("stopScreenShareButton")); }, 10000));
    EXPECT_FALSE(a.output().contains(QStringLiteral("captureProtectionFailed"))) << trace();
    ASSERT_TRUE(allAlive());
}

// The shared monitor goes away mid-call: whichever of the capture's own stop and the display watch
// comes first, the call ends for both with "display_disconnected" and the host is told why.
TEST_F(DisplayPickerRun, RemovingTheSharedMonitorEndsTheCall)
{
    ASSERT_EQ(vornix::test::XvfbFixture::server().run(QStringLiteral("xrandr"),
                                                      {QStringLiteral("--setmonitor"), QStringLiteral("LEFT"),
                                                       QStringLiteral("800/212x1080/286+0+0"), QStringLiteral("none")}),
              0);
    ASSERT_EQ(vornix::test::XvfbFixture::server().run(
                  QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
                                             QStringLiteral("1120/296x1080/286+800+0"), QStringLiteral("none")}),
              0);
    uint32_t left = 0;
    for (const auto& d : vornix::capture::ScreenCaptureManager::availableDisplays(display())) {
        if (d.frame == QRect(0, 0, 800, 1080))
            left = d.id;
    }
    ASSERT_NE(left, 0u);
    const QString leftChoice = QStringLiteral("displayChoice_%1").arg(left);

    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1, {QStringLiteral("--real-capture")}));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil([&] { return app->output().contains(QStringLiteral("data channels open")); }, 15000))
            << trace();
    }
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton")));
    ASSERT_TRUE(waitUntil([&] { return a.shows(leftChoice); }, 15000)) << trace();
    ASSERT_TRUE(a.click(leftChoice)) << trace();
    ASSERT_TRUE(waitUntil([&] { return viewerOpen(); }, 30000)) << trace();

    ASSERT_EQ(vornix::test::XvfbFixture::server().run(QStringLiteral("xrandr"),
                                                      {QStringLiteral("--delmonitor"), QStringLiteral("LEFT")}),
              0);
    EXPECT_TRUE(waitUntil(
        [&] { return a.output().contains(QStringLiteral("[E2E] callEnded reason=display_disconnected")); }, 20000))
        << trace();
    EXPECT_TRUE(a.output().contains(QStringLiteral("[Session] Captured display disconnected mid-call, ending session")))
        << trace();
    EXPECT_FALSE(a.output().contains(QStringLiteral("System stopped screen capture"))) << trace();
    // The host watched nobody: it is told by a notice, shown as a toast without a notification
    // service (the test's desktop has none).
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto toast = a.windowItems(QStringLiteral("toast"));
            return std::any_of(toast.begin(), toast.end(), [](const QString& text) {
                return text.contains(QStringLiteral("Display disconnected"));
            });
        },
        10000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return b.output().contains(QStringLiteral("[E2E] callEnded")); }, 20000)) << trace();
    EXPECT_TRUE(waitUntil([&] { return !viewerOpen(); }, 15000)) << trace();
    ASSERT_TRUE(allAlive());
}

} // namespace
