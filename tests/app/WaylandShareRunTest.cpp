// A shares from a GNOME Wayland desktop (the test bed: mutter, PipeWire, the desktop portals) while
// B watches on its own X server. The portal's dialog is A's permission: refused, the share is told
// in A's panel and B hears of no share; allowed, B's viewer shows a Wayland-native window that no
// X11 capture can see; the kept grant starts the next share without a dialog.
#include "AppPairFixture.h"

#include "Platform/InputInjector.h"
#include "support/WaylandDesktop.h"
#include "support/X11Screen.h"

#include <QImage>

namespace {

using vornix::test::PanelApp;
using vornix::test::PortalDialogAnswer;
using vornix::test::waitUntil;
using vornix::test::WaylandDesktop;

constexpr uint32_t kNative = 0x8020C0; // the Wayland-native window's colour (found nowhere else on either screen)
const QRect kNativePlace(200, 150, 640, 400);

// Pixels of a colour near `rgb` after the stream's encoding, where the picture shows `place` of a
// screen of `screen`'s size, whatever the scaling.
int pixelsNear(const QImage& picture, uint32_t rgb, const QRect& place, const QSize& screen)
{
    const int r = int((rgb >> 16) & 0xFF), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    const double sx = double(picture.width()) / screen.width(), sy = double(picture.height()) / screen.height();
    const QRect area =
        QRect(int(place.x() * sx), int(place.y() * sy), int(place.width() * sx), int(place.height() * sy))
            .intersected(picture.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (std::abs(qRed(row[x]) - r) < 40 && std::abs(qGreen(row[x]) - g) < 40
                && std::abs(qBlue(row[x]) - b) < 40)
                ++count;
        }
    }
    return count;
}

// The bounding box of the pixels of exactly `rgb` (within a little) on `screen`.
QRect colourBox(const QImage& screen, uint32_t rgb)
{
    QRect box;
    const QImage image = screen.convertToFormat(QImage::Format_RGB32);
    const QColor want(QRgb(0xFF000000u | rgb));
    for (int y = 0; y < image.height(); y += 2) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2) {
            if (std::abs(qRed(row[x]) - want.red()) < 30 && std::abs(qGreen(row[x]) - want.green()) < 30
                && std::abs(qBlue(row[x]) - want.blue()) < 30)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

class WaylandShareRun : public vornix::test::AppPairFixture {
protected:
    // B's X server, and A's desktop.
    static void SetUpTestSuite()
    {
        AppPairFixture::SetUpTestSuite();
        WaylandDesktop::startSuite();
    }
    static void TearDownTestSuite()
    {
        WaylandDesktop::stopSuite();
        AppPairFixture::TearDownTestSuite();
    }

    void SetUp() override
    {
        if (!WaylandDesktop::missing().isEmpty())
            GTEST_SKIP() << "the Wayland test bed is not installed: " << WaylandDesktop::missing().toStdString();
        ASSERT_NE(WaylandDesktop::suite(), nullptr) << WaylandDesktop::suiteProblem().toStdString();
        AppPairFixture::SetUp();
    }

    static WaylandDesktop& desktop() { return *WaylandDesktop::suite(); }

    // A's desktop as it was, beside the test's other results.
    void testFailed() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString dir = qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/test-output/app/")
                            + QString::fromLatin1(info->test_suite_name()) + u'.' + QString::fromLatin1(info->name());
        QDir().mkpath(dir);
        if (WaylandDesktop::suite() != nullptr && desktop().saveScreenshot(dir + QStringLiteral("/desktop.png")))
            std::fprintf(stderr, "[wayland] the desktop's last picture is in %s\n", qPrintable(dir));
    }

    // `app` signed in as the account, a client of the Wayland desktop as a person's app is there
    // (its windows on XWayland, the portals on the desktop's bus), run as the desktop's user.
    void launchOnDesktop(PanelApp& app, const QString& name, qint64 accountId, const QStringList& extra)
    {
        ASSERT_NO_FATAL_FAILURE(app.makeFolders(scratch.path() + u'/' + name));
        const QString home = app.root + QStringLiteral("/home");
        ASSERT_TRUE(QDir(home).mkpath(QStringLiteral(".vornix")));
        ASSERT_TRUE(vornix::api::KeychainHelper::writeFile(
            home + QStringLiteral("/.vornix/credentials-vornix.data.json"),
            {{QStringLiteral("apiToken"), server->store().issueToken(accountId)}}));
        QProcessEnvironment env = app.desktopEnvironment(desktop().x11Display());
        env.remove(QString::fromLatin1(vornix::api::KeychainHelper::kTestRunnerVariable));
        const auto client = desktop().clientVariables();
        for (auto it = client.begin(); it != client.end(); ++it)
            env.insert(it.key(), it.value());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        ASSERT_TRUE(WaylandDesktop::giveToUser(app.root, scratch.path()));
        app.quitByTest = false;
        app.process->setProcessEnvironment(env);
        app.process->setProcessChannelMode(QProcess::MergedChannels);
        WaylandDesktop::runAsUser(*app.process);
        app.process->start(
            qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"),
            QStringList{QStringLiteral("--server-url"), server->baseURL(), QStringLiteral("--data-dir"), app.dataDir()}
                + extra);
        ASSERT_TRUE(app.process->waitForStarted(10000)) << app.process->errorString().toStdString();
    }

    // What B's viewer shows now; a null picture when it shows no viewer.
    QImage viewerPicture()
    {
        const QJsonObject answer = b.probe(R"({"op":"grab","id":"viewerVideo"})");
        if (!answer.value(QStringLiteral("ok")).toBool())
            return {};
        QImage picture;
        picture.loadFromData(QByteArray::fromBase64(answer.value(QStringLiteral("png")).toString().toLatin1()), "PNG");
        return picture.convertToFormat(QImage::Format_RGB32);
    }

    int nativePixelsInViewer()
    {
        const QImage picture = viewerPicture();
        return picture.isNull() ? 0 : pixelsNear(picture, kNative, kNativePlace, desktop().screenSize());
    }

    std::string everythingAndDesktop() { return trace() + "\nDesktop:\n" + desktop().log().toStdString(); }
};

TEST_F(WaylandShareRun, TheDesktopsDialogIsThePermissionAndTheStreamShowsWaylandWindows)
{
    auto native = desktop().openWindow(kNativePlace, kNative, QStringLiteral("native"));
    ASSERT_TRUE(native);
    ASSERT_TRUE(native->waitShown()) << desktop().log().toStdString();

    ASSERT_NO_FATAL_FAILURE(launchOnDesktop(a, QStringLiteral("a"), 1, {QStringLiteral("--real-capture")}));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil([&] { return app->output().contains(QStringLiteral("data channels open")); }, 30000))
            << trace();
    }
    ASSERT_TRUE(hasLine(a, QStringLiteral("[Capture] screen-cast portal version"), 30000)) << trace();
    ASSERT_TRUE(allAlive());

    // Refused in the dialog: the panel says so in Linux words, and nothing reaches B.
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton"))) << trace();
    ASSERT_TRUE(hasLine(a, QStringLiteral("asking the screen-cast portal (screen, no kept grant)"))) << trace();
    PortalDialogAnswer refuse;
    refuse.share = false;
    ASSERT_TRUE(desktop().answerPortalDialog(refuse)) << desktop().error().toStdString() << everythingAndDesktop();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] screenShareRefused denied=true"))) << trace();
    ASSERT_TRUE(waitUntil(
        [&] {
            return a.panelItems().value(QStringLiteral("screenRecordingBannerTitle"))
                   == QLatin1String("Screen Recording permission required");
        },
        15000))
        << trace();
    EXPECT_TRUE(a.panelItems().value(QStringLiteral("screenRecordingBannerDetail")).startsWith("Nothing was shared"));
    EXPECT_FALSE(a.output().contains(QStringLiteral("[E2E] screenShareStarted")));
    EXPECT_FALSE(b.output().contains(QStringLiteral("received sharingStatus"))) << "nothing was sent";
    EXPECT_TRUE(b.windowItems(QStringLiteral("viewerWindow")).isEmpty());
    ASSERT_TRUE(allAlive());

    // Allowed, with the choice remembered: B's viewer shows the Wayland-native window.
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("screenShareButton")); }, 10000)) << trace();
    PortalDialogAnswer share;
    share.remember = true;
    ASSERT_TRUE(desktop().answerPortalDialog(share)) << desktop().error().toStdString() << everythingAndDesktop();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] realCaptureStarted"), 30000)) << trace();
    ASSERT_TRUE(hasLine(b, QStringLiteral("received sharingStatus: started=true"), 30000)) << trace();
    // Scaled for the viewer's window, but most of the window is there (an X11 capture shows none).
    const auto enough = [&](const QImage& picture) {
        const double scale = double(picture.width()) / desktop().screenSize().width();
        return int(kNativePlace.width() * kNativePlace.height() * scale * scale * 0.5);
    };
    int seen = 0;
    QImage picture;
    ASSERT_TRUE(waitUntil(
        [&] {
            picture = viewerPicture();
            seen = picture.isNull() ? 0 : pixelsNear(picture, kNative, kNativePlace, desktop().screenSize());
            return !picture.isNull() && seen > enough(picture);
        },
        60000))
        << seen << " pixels of the window in the viewer" << trace();
    ASSERT_TRUE(allAlive());

    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000)) << trace();
    ASSERT_TRUE(waitUntil([&] { return b.windowItems(QStringLiteral("viewerWindow")).isEmpty(); }, 15000)) << trace();

    // The kept grant: the next share starts with no dialog at all.
    const qsizetype started = a.output().count(QStringLiteral("[E2E] realCaptureStarted"));
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("screenShareButton")); }, 10000)) << trace();
    ASSERT_TRUE(hasLine(a, QStringLiteral("asking the screen-cast portal (screen, kept grant)"))) << trace();
    ASSERT_TRUE(
        waitUntil([&] { return a.output().count(QStringLiteral("[E2E] realCaptureStarted")) > started; }, 30000))
        << trace();
    EXPECT_FALSE(desktop().portalDialogShown());
    ASSERT_TRUE(waitUntil([&] { return nativePixelsInViewer() > 0; }, 60000)) << trace();
    EXPECT_FALSE(a.output().contains(QStringLiteral("restoreToken"))) << "the grant is never logged";
    ASSERT_TRUE(allAlive());

    // Control: granted to a contact; the desktop asks its user at the first event ("Allow remote
    // interaction"), then B's keys type into the Wayland-native window, the first one included.
    ASSERT_TRUE(b.click(QStringLiteral("viewerControlButton"))) << trace();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] controlGranted peer="))) << trace();
    vornix::platform::InjectionSupport support;
    const auto hands = vornix::platform::systemInputInjector(display(), &support);
    ASSERT_TRUE(hands) << support.reason.toStdString();
    // Where B's screen shows the native window (inside B's viewer).
    QRect shown;
    ASSERT_TRUE(waitUntil(
        [&] {
            shown = colourBox(vornix::test::grabScreen(display()), kNative);
            // The whole window, scaled as the viewer shows it (its sides keep their ratio).
            const double ratio = double(kNativePlace.width()) / kNativePlace.height();
            return shown.width() > 20 && shown.height() > 20
                   && std::abs(double(shown.width()) / shown.height() - ratio) < 0.2;
        },
        30000))
        << trace();
    const QPointF target = QRectF(shown).center();
    const QPoint at = target.toPoint();
    const auto clickThere = [&] {
        namespace mt = vornix::platform::mousetype;
        hands->post(vornix::platform::MousePost{mt::moved, at});
        EXPECT_TRUE(vornix::test::waitForPointer(display(), at, false));
        hands->post(vornix::platform::MousePost{mt::leftDown, at, 0, 1});
        EXPECT_TRUE(vornix::test::waitForPointer(display(), at, true));
        hands->post(vornix::platform::MousePost{mt::leftUp, at, 0, 1});
    };
    clickThere();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[Input] asking the remote-desktop portal"), 30000)) << trace();
    PortalDialogAnswer allow;
    allow.remember.reset();
    allow.allowRemoteInteraction = true;
    ASSERT_TRUE(desktop().answerPortalDialog(allow)) << desktop().error().toStdString() << everythingAndDesktop();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[Input] remote-desktop portal granted"), 30000)) << trace();
    // The window takes B's keys once it has the desktop's focus (the dialog took it): the
    // harness gives it back (away from where B's pointer is drawn on A's screen), and a click of
    // B's in its viewer gives the viewer B's keyboard.
    const size_t before = native->clicks().size();
    bool focused = false;
    for (int attempt = 0; attempt < 5 && !focused; ++attempt)
        focused = desktop().click(kNativePlace.topLeft() + QPoint(60, 60)) && native->waitForClicks(before + 1, 3000);
    ASSERT_TRUE(focused) << native->events().join(u',').toStdString();
    clickThere();
    for (const uint16_t key : {uint16_t(5) /* g */, uint16_t(3) /* f */}) {
        hands->post(vornix::platform::KeyPost{key, true});
        hands->post(vornix::platform::KeyPost{key, false});
    }
    EXPECT_TRUE(native->waitForText(QStringLiteral("gf"))) << native->events().join(u'\n').toStdString() << trace();
    ASSERT_TRUE(allAlive());

    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000)) << trace();
    ASSERT_TRUE(allAlive());
}

} // namespace
