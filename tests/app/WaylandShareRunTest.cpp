// A shares from a GNOME Wayland desktop (the test bed: mutter, PipeWire, the desktop portals) while
// B watches on its own X server. The portal's dialog is A's permission: refused, the share is told
// in A's panel and B hears of no share; allowed, B's viewer shows a Wayland-native window that no
// X11 capture can see; the kept grant starts the next share without a dialog. Before the desktop
// is asked, A's own sheet says every window will be seen and names the hidden applications open.
// On a GNOME Shell desktop (whose dialog lists windows) A shares one window: B sees it alone.
#include "support/AppPairFixture.h"

#include "Platform/InputInjector.h"
#include "support/WaylandDesktop.h"
#include "support/X11Screen.h"

#include <QElapsedTimer>
#include <QImage>

namespace {

using vornix::test::PanelApp;
using vornix::test::PortalDialogAnswer;
using vornix::test::waitUntil;
using vornix::test::WaylandDesktop;

constexpr uint32_t kNative = 0x8020C0; // the Wayland-native window's colour (found nowhere else on either screen)
constexpr uint32_t kInk = 0x007AFF;    // the viewer's first ink colour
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

    // A on the Wayland desktop (capturing it for real) calls B on Xvfb; both have their channels
    // and A has found the desktop's screen-cast portal.
    void startCallFromTheDesktop()
    {
        ASSERT_NO_FATAL_FAILURE(launchOnDesktop(a, QStringLiteral("a"), 1, {QStringLiteral("--real-capture")}));
        ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
        ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
        for (PanelApp* app : {&a, &b}) {
            ASSERT_TRUE(waitUntil([&] { return app->output().contains(QStringLiteral("data channels open")); }, 30000))
                << trace();
        }
        ASSERT_TRUE(hasLine(a, QStringLiteral("[Capture] screen-cast portal version"), 30000)) << trace();
    }

    // B's click at `target` on its screen, where `shown` is the native window in B's viewer, came
    // to the Wayland-native window as its `count`th press, at the same place of the window.
    void expectClickLanded(const vornix::test::WaylandTestWindow& native, size_t count, QPointF target, QRect shown)
    {
        ASSERT_TRUE(native.waitForClicks(count, 30000)) << native.events().join(u'\n').toStdString() << trace();
        const QPoint got = native.clicks().at(count - 1);
        // The same fraction of the window on both sides; the viewer's scaling costs a few pixels.
        const QPointF want((target.x() - shown.x()) / shown.width() * kNativePlace.width(),
                           (target.y() - shown.y()) / shown.height() * kNativePlace.height());
        EXPECT_LT(std::abs(got.x() - want.x()), 12) << got.x() << "," << got.y();
        EXPECT_LT(std::abs(got.y() - want.y()), 12) << got.x() << "," << got.y();
    }

    // Pixels far from the native window's colour where the viewer's picture shows the pointer
    // whose tip is at `tip` on A's screen (the arrow lies right of and below its tip).
    int pointerPixelsNear(const QImage& picture, QPoint tip)
    {
        const double sx = double(picture.width()) / desktop().screenSize().width();
        const double sy = double(picture.height()) / desktop().screenSize().height();
        const QRect box = QRect(int(tip.x() * sx) - 2, int(tip.y() * sy) - 2, int(16 * sx) + 4, int(24 * sy) + 4)
                              .intersected(picture.rect());
        const int r = int((kNative >> 16) & 0xFF), g = int((kNative >> 8) & 0xFF), b = int(kNative & 0xFF);
        int count = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = box.left(); x <= box.right(); ++x) {
                if (std::abs(qRed(row[x]) - r) + std::abs(qGreen(row[x]) - g) + std::abs(qBlue(row[x]) - b) > 150)
                    ++count;
            }
        }
        return count;
    }

    // The host's pointer, moved on A's desktop, moves in B's viewer: the compositor draws it into
    // the stream, and no pointer of A's is drawn apart over the picture (one of XWayland's would
    // stay where the pointer last left an X window).
    void expectHostPointerFollows()
    {
        const QPoint first = kNativePlace.topLeft() + QPoint(480, 300);
        const QPoint second = kNativePlace.topLeft() + QPoint(60, 320);
        int atFirst = 0;
        int atSecond = 0;
        const auto shows = [&](QPoint here, QPoint notThere) {
            const QImage picture = viewerPicture();
            atFirst = picture.isNull() ? 0 : pointerPixelsNear(picture, here);
            atSecond = picture.isNull() ? 0 : pointerPixelsNear(picture, notThere);
            return atFirst >= 8 && atSecond <= 2;
        };
        ASSERT_TRUE(desktop().movePointer(first));
        ASSERT_TRUE(waitUntil([&] { return shows(first, second); }, 30000))
            << atFirst << " pointer pixels where it is, " << atSecond << " where it is not" << trace();
        ASSERT_TRUE(desktop().movePointer(second));
        ASSERT_TRUE(waitUntil([&] { return shows(second, first); }, 30000))
            << atFirst << " pointer pixels where it is, " << atSecond << " where it was" << trace();
        EXPECT_TRUE(a.output().contains(
            QStringLiteral("[Cursor] the host pointer is not shared: on a Wayland desktop the pointer is drawn")));
        EXPECT_FALSE(a.output().contains(QStringLiteral("[Cursor] sharing the host pointer over")));
    }

    // Where B's screen shows the native window (inside B's viewer), once it shows it whole; none
    // when it does not.
    std::optional<QRect> nativeOnBensScreen()
    {
        QRect shown;
        const bool whole = waitUntil(
            [&] {
                shown = colourBox(vornix::test::grabScreen(display()), kNative);
                // The whole window, scaled as the viewer shows it (its sides keep their ratio).
                const double ratio = double(kNativePlace.width()) / kNativePlace.height();
                return shown.width() > 20 && shown.height() > 20
                       && std::abs(double(shown.width()) / shown.height() - ratio) < 0.2;
            },
            30000);
        return whole ? std::optional(shown) : std::nullopt;
    }

    // B draws a stroke across the native window in its viewer: A draws it over the screen it
    // shares, so the stroke comes back to B in the picture itself.
    void expectInkInThePicture()
    {
        const auto whole = nativeOnBensScreen();
        ASSERT_TRUE(whole) << trace();
        const QRect shown = *whole;
        vornix::platform::InjectionSupport support;
        const auto hands = vornix::platform::systemInputInjector(display(), &support);
        ASSERT_TRUE(hands) << support.reason.toStdString();
        ASSERT_TRUE(b.click(QStringLiteral("viewerDrawButton"))) << trace();
        ASSERT_TRUE(hasLine(b, QStringLiteral("[E2E] scribbleToggled on=true"), 5000)) << trace();
        namespace mt = vornix::platform::mousetype;
        const auto on = [&](double fx, double fy) {
            return QPointF(shown.x() + fx * shown.width(), shown.y() + fy * shown.height()).toPoint();
        };
        hands->post(vornix::platform::MousePost{mt::moved, on(0.2, 0.3)});
        EXPECT_TRUE(vornix::test::waitForPointer(display(), on(0.2, 0.3), false));
        hands->post(vornix::platform::MousePost{mt::leftDown, on(0.2, 0.3), 0, 1});
        // Each step waits for B's server to have moved the pressed pointer there, so the viewer
        // takes every point of the stroke whatever the machine's load.
        for (int i = 1; i <= 20; ++i) {
            const QPoint at = on(0.2 + 0.03 * i, 0.3 + 0.02 * i);
            hands->post(vornix::platform::MousePost{mt::leftDragged, at, 0});
            EXPECT_TRUE(vornix::test::waitForPointer(display(), at, true));
        }
        hands->post(vornix::platform::MousePost{mt::leftUp, on(0.8, 0.7), 0, 1});
        ASSERT_TRUE(hasLine(a, QStringLiteral("[Ink] stroke received from"))) << trace();
        // Where the stroke lies on A's screen: across the same part of the native window.
        const QRect stroke(kNativePlace.x() + int(0.15 * kNativePlace.width()),
                           kNativePlace.y() + int(0.25 * kNativePlace.height()), int(0.7 * kNativePlace.width()),
                           int(0.5 * kNativePlace.height()));
        int inked = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                const QImage picture = viewerPicture();
                inked = picture.isNull() ? 0 : pixelsNear(picture, kInk, stroke, desktop().screenSize());
                return inked > 100;
            },
            30000))
            << inked << " pixels of ink in the picture" << trace();
        ASSERT_TRUE(b.click(QStringLiteral("viewerDrawButton"))) << trace();
        ASSERT_TRUE(hasLine(b, QStringLiteral("[E2E] scribbleToggled on=false"), 5000)) << trace();
    }

    // A's sheet before a share: it shows before the desktop is asked (no portal request, no
    // dialog), then `button` answers it.
    void answerShareSheet(const QString& button)
    {
        ASSERT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("shareScopeSheet")).isEmpty(); }, 15000))
            << trace();
        EXPECT_FALSE(desktop().portalDialogShown()) << "the sheet comes before the desktop's dialog";
        ASSERT_TRUE(a.click(button)) << trace();
        ASSERT_TRUE(waitUntil([&] { return a.windowItems(QStringLiteral("shareScopeSheet")).isEmpty(); }, 15000))
            << trace();
    }

    // A program of the desktop's user named as an application hidden by default ("thunderbird"),
    // running until the test ends.
    std::unique_ptr<QProcess> runHiddenApp()
    {
        const QString folder = scratch.path() + QStringLiteral("/hidden-app");
        QDir().mkpath(folder);
        const QString program = folder + QStringLiteral("/thunderbird");
        QFile::remove(program);
        if (!QFile::copy(QStringLiteral("/bin/sleep"), program)
            || !QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                   | QFileDevice::ExeOther)
            || !WaylandDesktop::giveToUser(folder, scratch.path()))
            return nullptr;
        auto process = std::make_unique<QProcess>();
        WaylandDesktop::runAsUser(*process);
        process->start(program, {QStringLiteral("600")});
        if (!process->waitForStarted(10000))
            return nullptr;
        return process;
    }
};

TEST_F(WaylandShareRun, TheDesktopsDialogIsThePermissionAndTheStreamShowsWaylandWindows)
{
    auto native = desktop().openWindow(kNativePlace, kNative, QStringLiteral("native"));
    ASSERT_TRUE(native);
    ASSERT_TRUE(native->waitShown()) << desktop().log().toStdString();

    ASSERT_NO_FATAL_FAILURE(startCallFromTheDesktop());
    ASSERT_TRUE(allAlive());

    // Before the desktop is asked, A's sheet says that every window will be seen and names the
    // hidden application that is open; cancelled there, nothing is asked and nothing reaches B.
    const auto hiddenApp = runHiddenApp();
    ASSERT_TRUE(hiddenApp);
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton"))) << trace();
    ASSERT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("shareScopeSheet")).isEmpty(); }, 15000))
        << trace();
    const auto sheet = a.windowItems(QStringLiteral("shareScopeSheet"));
    EXPECT_TRUE(sheet.value(QStringLiteral("shareScopeDetail")).contains(QStringLiteral("every window")))
        << sheet.value(QStringLiteral("shareScopeDetail")).toStdString();
    EXPECT_EQ(sheet.value(QStringLiteral("shareScopeHiddenApps")),
              QStringLiteral("thunderbird is open and will be seen."));
    ASSERT_NO_FATAL_FAILURE(answerShareSheet(QStringLiteral("shareScopeCancel")));
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] screenShareCancelled"))) << trace();
    EXPECT_FALSE(a.output().contains(QStringLiteral("asking the screen-cast portal"))) << trace();
    EXPECT_FALSE(desktop().portalDialogShown());

    // Refused in the dialog: the panel says so in Linux words, and nothing reaches B.
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("screenShareButton")); }, 10000)) << trace();
    ASSERT_NO_FATAL_FAILURE(answerShareSheet(QStringLiteral("shareScopeScreen")));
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
    ASSERT_NO_FATAL_FAILURE(answerShareSheet(QStringLiteral("shareScopeScreen")));
    PortalDialogAnswer share;
    share.remember = true;
    ASSERT_TRUE(desktop().answerPortalDialog(share)) << desktop().error().toStdString() << everythingAndDesktop();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] realCaptureStarted"), 30000)) << trace();
    ASSERT_TRUE(hasLine(b, QStringLiteral("received sharingStatus: started=true"), 30000)) << trace();
    // A's ink layer and its drawing of B's pointer are in the stream of the whole screen: A says
    // so, and B's window leaves to the picture what of its own ink the picture shows.
    ASSERT_TRUE(hasLine(b, QStringLiteral("[E2E] viewerOverlaysInPicture=true peer="))) << trace();
    EXPECT_FALSE(b.output().contains(QStringLiteral("[E2E] viewerOverlaysInPicture=false")));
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
    // B's own ink is in the picture: B's window leaves it to the picture once the picture shows it.
    ASSERT_NO_FATAL_FAILURE(expectInkInThePicture());
    ASSERT_TRUE(allAlive());
    // A's panel says what B sees.
    ASSERT_TRUE(waitUntil(
        [&] {
            return a.panelItems()
                .value(QStringLiteral("sharePrivacyStatus"))
                .startsWith(QLatin1String("Your entire screen is shared: every window"));
        },
        15000))
        << a.panelItems().value(QStringLiteral("sharePrivacyStatus")).toStdString() << trace();
    ASSERT_TRUE(allAlive());

    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000)) << trace();
    ASSERT_TRUE(waitUntil([&] { return b.windowItems(QStringLiteral("viewerWindow")).isEmpty(); }, 15000)) << trace();

    // The kept grant: the next share starts with no dialog at all.
    const qsizetype started = a.output().count(QStringLiteral("[E2E] realCaptureStarted"));
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("screenShareButton")); }, 10000)) << trace();
    ASSERT_NO_FATAL_FAILURE(answerShareSheet(QStringLiteral("shareScopeScreen")));
    ASSERT_TRUE(hasLine(a, QStringLiteral("asking the screen-cast portal (screen, kept grant)"))) << trace();
    ASSERT_TRUE(
        waitUntil([&] { return a.output().count(QStringLiteral("[E2E] realCaptureStarted")) > started; }, 30000))
        << trace();
    EXPECT_FALSE(desktop().portalDialogShown());
    ASSERT_TRUE(waitUntil([&] { return nativePixelsInViewer() > 0; }, 60000)) << trace();
    EXPECT_FALSE(a.output().contains(QStringLiteral("restoreToken"))) << "the grant is never logged";
    ASSERT_TRUE(allAlive());

    // Control: granted to a contact; the desktop asks its user at the first event ("Allow remote
    // interaction"), then B's click lands in the Wayland-native window and B's keys type into it,
    // the first one included.
    ASSERT_TRUE(b.click(QStringLiteral("viewerControlButton"))) << trace();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] controlGranted peer="))) << trace();
    vornix::platform::InjectionSupport support;
    const auto hands = vornix::platform::systemInputInjector(display(), &support);
    ASSERT_TRUE(hands) << support.reason.toStdString();
    const auto whole = nativeOnBensScreen();
    ASSERT_TRUE(whole) << trace();
    const QRect shown = *whole;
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
    // B's click lands in the window where B clicked in its viewer (A's drawing of B's pointer,
    // right at that place, lets it through).
    const size_t clicked = native->clicks().size() + 1;
    clickThere();
    ASSERT_NO_FATAL_FAILURE(expectClickLanded(*native, clicked, target, shown));
    for (const uint16_t key : {uint16_t(5) /* g */, uint16_t(3) /* f */}) {
        hands->post(vornix::platform::KeyPost{key, true});
        hands->post(vornix::platform::KeyPost{key, false});
    }
    EXPECT_TRUE(native->waitForText(QStringLiteral("gf"))) << native->events().join(u'\n').toStdString() << trace();
    ASSERT_TRUE(allAlive());

    ASSERT_NO_FATAL_FAILURE(expectHostPointerFollows());
    ASSERT_TRUE(allAlive());

    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000)) << trace();
    ASSERT_TRUE(allAlive());
}

// The same on a GNOME Shell desktop, whose dialog lists windows (bare mutter lists none).
class WaylandWindowShareRun : public WaylandShareRun {
protected:
    static void SetUpTestSuite()
    {
        AppPairFixture::SetUpTestSuite();
        WaylandDesktop::Options options;
        options.shell = true;
        WaylandDesktop::startSuite(options);
    }
};

TEST_F(WaylandWindowShareRun, OneWindowIsSharedAloneAndThePanelSaysTheRestStaysPrivate)
{
    constexpr uint32_t kOther = 0x20B040; // another Wayland-native window, never in a window share
    const QRect otherPlace(1000, 500, 600, 400);
    // One at a time: the shell places a new window where it likes, and the harness moves it where
    // asked only while all of it shows.
    auto other = desktop().openWindow(otherPlace, kOther, QStringLiteral("other"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->waitShown()) << desktop().log().toStdString();
    auto native = desktop().openWindow(kNativePlace, kNative, QStringLiteral("native"));
    ASSERT_TRUE(native);
    ASSERT_TRUE(native->waitShown()) << desktop().log().toStdString();

    ASSERT_NO_FATAL_FAILURE(startCallFromTheDesktop());

    // The whole picture's pixels of a colour.
    const auto countIn = [](const QImage& picture, uint32_t rgb) {
        return pixelsNear(picture, rgb, QRect(QPoint(0, 0), picture.size()), picture.size());
    };
    const auto shares = [&] { return a.output().count(QStringLiteral("[E2E] realCaptureStarted")); };
    // A window's pixels in a picture scaled from the monitor's size (the desktop's window stream
    // is the monitor's size, the window on black), less the stream's blur at its edges.
    const auto enoughOf = [&](const QImage& picture, const QRect& place) {
        const double scale = double(picture.width()) / desktop().screenSize().width();
        return int(place.width() * place.height() * scale * scale * 0.5);
    };
    // Pixels that are neither black nor of the colour `rgb`.
    const auto elsewhere = [](const QImage& picture, uint32_t rgb) {
        const QColor colour(QRgb(0xFF000000u | rgb));
        int count = 0;
        for (int y = 0; y < picture.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                const bool black = qRed(row[x]) < 40 && qGreen(row[x]) < 40 && qBlue(row[x]) < 40;
                const bool window = std::abs(qRed(row[x]) - colour.red()) < 40
                                    && std::abs(qGreen(row[x]) - colour.green()) < 40
                                    && std::abs(qBlue(row[x]) - colour.blue()) < 40;
                count += black || window ? 0 : 1;
            }
        }
        return count;
    };

    // "Share One Window": the desktop's dialog offers windows alone and the user picks the first
    // (the shell's order of the two is its own: whichever it is, that one alone is seen).
    const qsizetype before = shares();
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("screenShareButton")); }, 10000)) << trace();
    ASSERT_NO_FATAL_FAILURE(answerShareSheet(QStringLiteral("shareScopeWindow")));
    ASSERT_TRUE(hasLine(a, QStringLiteral("asking the screen-cast portal (window, no kept grant)"))) << trace();
    PortalDialogAnswer pick;
    pick.window = true;
    pick.row = 0;
    ASSERT_TRUE(desktop().answerPortalDialog(pick)) << desktop().error().toStdString() << everythingAndDesktop();
    ASSERT_TRUE(waitUntil([&] { return shares() > before; }, 30000)) << trace();
    ASSERT_TRUE(hasLine(a, QStringLiteral(", window"), 1000)) << "the desktop granted a window" << trace();
    // The window alone is sent: A's overlays are not in it, and B draws its own ink as on X11.
    ASSERT_TRUE(hasLine(b, QStringLiteral("[E2E] viewerOverlaysInPicture=false peer="), 30000)) << trace();
    EXPECT_FALSE(b.output().contains(QStringLiteral("[E2E] viewerOverlaysInPicture=true")));
    // The desktop sends a window's pictures when it changes: a click into each window (its focus
    // redraws it) now and then gives the stream a picture whichever one was picked.
    QImage picture;
    int nudges = 0;
    QElapsedTimer sinceNudge;
    sinceNudge.start();
    const bool shown = waitUntil(
        [&] {
            if (sinceNudge.elapsed() > 4000) {
                desktop().click((++nudges % 2 ? otherPlace : kNativePlace).center());
                sinceNudge.restart();
            }
            picture = viewerPicture();
            return !picture.isNull()
                   && (countIn(picture, kNative) > enoughOf(picture, kNativePlace)
                       || countIn(picture, kOther) > enoughOf(picture, otherPlace));
        },
        60000);
    if (!shown && !picture.isNull())
        picture.save(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/test-output/app/window-share.png"));
    ASSERT_TRUE(shown) << picture.width() << "x" << picture.height() << ", " << countIn(picture, kNative) << " native, "
                       << countIn(picture, kOther) << " other" << trace();
    const bool nativePicked = countIn(picture, kNative) > enoughOf(picture, kNativePlace);
    const uint32_t picked = nativePicked ? kNative : kOther;
    const uint32_t left = nativePicked ? kOther : kNative;
    // That window alone: nothing of the other window, and nothing of A's own (its glow, its ink
    // layer, its panel) over it or around it: all else is black, but for the stream's blur at the
    // window's edges.
    EXPECT_EQ(countIn(picture, left), 0);
    EXPECT_LT(elsewhere(picture, picked) * 20, countIn(picture, picked))
        << elsewhere(picture, picked) << " pixels neither black nor the window's, " << countIn(picture, picked)
        << " of the window's";
    ASSERT_TRUE(waitUntil(
        [&] {
            return a.panelItems()
                .value(QStringLiteral("sharePrivacyStatus"))
                .startsWith(QLatin1String("Only the window you picked is shared"));
        },
        15000))
        << a.panelItems().value(QStringLiteral("sharePrivacyStatus")).toStdString() << trace();
    ASSERT_TRUE(allAlive());
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000)) << trace();
    ASSERT_TRUE(waitUntil([&] { return b.windowItems(QStringLiteral("viewerWindow")).isEmpty(); }, 15000)) << trace();
    EXPECT_FALSE(a.panelItems().contains(QStringLiteral("sharePrivacyStatus")));

    // "Share Screen Anyway": the dialog offers screens alone; B sees both windows.
    const qsizetype windowShares = shares();
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("screenShareButton")); }, 10000)) << trace();
    ASSERT_NO_FATAL_FAILURE(answerShareSheet(QStringLiteral("shareScopeScreen")));
    ASSERT_TRUE(hasLine(a, QStringLiteral("asking the screen-cast portal (screen, no kept grant)"))) << trace();
    PortalDialogAnswer screen;
    screen.remember = false;
    ASSERT_TRUE(desktop().answerPortalDialog(screen)) << desktop().error().toStdString() << everythingAndDesktop();
    ASSERT_TRUE(waitUntil([&] { return shares() > windowShares; }, 30000)) << trace();
    ASSERT_TRUE(hasLine(b, QStringLiteral("[E2E] viewerOverlaysInPicture=true peer="), 30000)) << trace();
    ASSERT_TRUE(waitUntil(
        [&] {
            picture = viewerPicture();
            return !picture.isNull() && pixelsNear(picture, kNative, kNativePlace, desktop().screenSize()) > 0
                   && pixelsNear(picture, kOther, otherPlace, desktop().screenSize()) > 0;
        },
        60000))
        << trace();
    ASSERT_TRUE(waitUntil(
        [&] {
            return a.panelItems()
                .value(QStringLiteral("sharePrivacyStatus"))
                .startsWith(QLatin1String("Your entire screen is shared"));
        },
        15000))
        << trace();
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000)) << trace();
    ASSERT_TRUE(allAlive());
}

} // namespace
