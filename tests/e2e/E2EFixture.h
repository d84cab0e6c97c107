#pragma once
// End-to-end runs of the call road: the development service in the test, and real app processes
// that start signed out and sign in by the e-mailed code, driven only through their automation
// probes and the service's mailbox. Each person has an X server of their own (one pointer, one
// keyboard focus and one clipboard each, as two machines have): A's on the suite's Xvfb, B's and
// C's on servers the test starts. Apps share their real display.
//
// A failed test leaves every app's output and own log (with what it wrote to standard error) and a
// screenshot of every screen in build/test-output/e2e/<Suite>.<Test>/. With VORNIX_SCREENS_DIR
// set, `shot()` saves a PNG of each window every app shows at that step (scripts/screenshots).
#include "support/AppPairFixture.h"
#include "support/KeyringSession.h"
#include "support/X11Screen.h"
#include "support/XvfbFixture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace vornix::test {

// One visible window as the probe reports it.
struct ProbeWindow {
    QString id;
    QRect frame;
    bool frameless = false;
    QStringList cutItems; // items whose text does not fit without a "…"
    bool parked = false;  // kept mapped off every screen on purpose (the host's ink overlay between strokes)
};

// Whether two colours are the same to the eye (each channel within `tolerance`).
inline bool sameColour(QRgb a, QRgb b, int tolerance = 6)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The corners of a window drawn to its edges that are square on `screen`: a corner pixel that shows
// the window's own edge (or black, a clear corner nothing blends) while the pixel just outside the
// window shows something else. A window
// clear at its edge (an overlay) tells nothing, and neither does a corner another of the app's windows
// (`others`) covers or touches, such as a menu opened from the window.
inline QStringList squareCorners(const QImage& screen, const QRect& frame, const std::vector<QRect>& others = {})
{
    QStringList found;
    if (frame.width() < 40 || frame.height() < 40)
        return found;
    struct Corner {
        const char* name;
        QPoint corner;  // the window's corner pixel
        QPoint edge;    // on the same side, 16 px along from the corner
        QPoint outside; // just outside the corner, diagonally
    };
    const int l = frame.left(), r = frame.right(), t = frame.top(), b = frame.bottom();
    const Corner corners[] = {
        {"top-left", {l, t}, {l, t + 16}, {l - 1, t - 1}},
        {"top-right", {r, t}, {r, t + 16}, {r + 1, t - 1}},
        {"bottom-left", {l, b}, {l, b - 16}, {l - 1, b + 1}},
        {"bottom-right", {r, b}, {r, b - 16}, {r + 1, b + 1}},
    };
    for (const Corner& c : corners) {
        if (!screen.rect().contains(c.corner) || !screen.rect().contains(c.edge) || !screen.rect().contains(c.outside))
            continue;
        if (std::any_of(others.begin(), others.end(),
                        [&](const QRect& other) { return other.contains(c.corner) || other.contains(c.outside); }))
            continue;
        const QRgb edge = screen.pixel(c.edge);
        if (sameColour(edge, screen.pixel(c.outside)))
            continue;
        if (sameColour(screen.pixel(c.corner), edge))
            found << QString::fromLatin1(c.name);
        // A clear corner that no compositing manager blends shows black.
        else if (qRgb(0, 0, 0) == (screen.pixel(c.corner) | 0xff000000u) && !sameColour(edge, qRgb(0, 0, 0), 12)
                 && !sameColour(screen.pixel(c.outside), qRgb(0, 0, 0), 12))
            found << QString::fromLatin1(c.name) + QStringLiteral(" (black)");
    }
    return found;
}

class E2EFixture : public AppPairFixture {
protected:
    void SetUp() override
    {
        AppPairFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        benScreen = std::make_unique<XvfbServer>();
        ASSERT_TRUE(benScreen->isRunning()) << benScreen->error().toStdString();
    }

    void TearDown() override
    {
        AppPairFixture::TearDown(); // checks every app's quit, then leaves the artifacts of a failure
        keyrings.clear();           // each session ends, and its keyring daemon with it
    }

    void testFailed() override { leaveArtifacts(); }

    QString displayOf(const PanelApp& app) const
    {
        const auto it = displays.find(&app);
        return it == displays.end() ? display() : it->second;
    }

    // An app on `screen`, sharing its real display, its credentials in a keyring of its own (a
    // Secret Service in a private session bus, kept across launches of the same folder), as on a
    // person's desktop: signed out at first, restored from the keyring on a later launch. With
    // `app.wayland` set, the app runs on that Wayland desktop instead of `screen`, as its user, with
    // the desktop's own bus and the keyring on it.
    void launchApp(PanelApp& app, const QString& name, const QString& screen, const QStringList& extra = {})
    {
        ASSERT_NO_FATAL_FAILURE(app.makeFolders(scratch.path() + u'/' + name));
        displays[&app] = screen;
        QString bus;
        if (app.wayland != nullptr) {
            ASSERT_TRUE(app.wayland->startKeyring()) << app.wayland->error().toStdString();
            bus = app.wayland->busAddress();
        } else {
            ASSERT_NO_FATAL_FAILURE(startKeyring(app, bus));
        }

        app.freshProcess();
        app.outputFile = app.root + QStringLiteral("/output.log");
        ASSERT_NO_FATAL_FAILURE(
            app.launch(server->baseURL(), screen,
                       QStringList{QStringLiteral("--interactive-sign-in"), QStringLiteral("--real-capture")} + extra,
                       {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus}));
    }

    // Signs in as a person does: the address, then the code from the mail the service sent.
    void signInByCode(PanelApp& app, const QString& address)
    {
        ASSERT_TRUE(waitUntil([&] { return app.shows(QStringLiteral("signInAddressField")); }, 30000))
            << app.output().toStdString();
        const size_t before = mailTo(address).size();
        ASSERT_TRUE(app.type(QStringLiteral("signInAddressField"), address, true));
        ASSERT_TRUE(waitUntil([&] { return app.shows(QStringLiteral("codeInputField")); }, 20000))
            << app.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return mailTo(address).size() > before; }, 10000));
        const QString code = mailTo(address).back().code;
        ASSERT_EQ(code.size(), 6);
        ASSERT_TRUE(app.type(QStringLiteral("codeInputField"), code));
        ASSERT_TRUE(waitUntil([&] { return app.shows(QStringLiteral("accountMenuButton")); }, 20000))
            << app.output().toStdString();
    }

    // A on the suite's screen and B on its own, both signed in by code and each listing the other.
    void startSignedInPair()
    {
        ASSERT_NO_FATAL_FAILURE(launchApp(a, QStringLiteral("ada"), display()));
        ASSERT_NO_FATAL_FAILURE(launchApp(b, QStringLiteral("ben"), benScreen->displayName()));
        ASSERT_NO_FATAL_FAILURE(signInByCode(a, QStringLiteral("ada@vornix.test")));
        ASSERT_NO_FATAL_FAILURE(signInByCode(b, QStringLiteral("ben@vornix.test")));
        ASSERT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Ben")).isEmpty(); }, 30000)) << everything();
        ASSERT_TRUE(waitUntil([&] { return !contactRow(b, QStringLiteral("Ada")).isEmpty(); }, 30000)) << everything();
    }

    // `caller` calls the contact whose row names `calleeName` once it is online; true once
    // `callee`'s incoming card shows.
    bool ring(PanelApp& caller, PanelApp& callee, const QString& calleeName)
    {
        QString row;
        if (!waitUntil([&] { return !(row = contactRow(caller, calleeName)).isEmpty(); }, 30000))
            return false;
        const bool calling = waitUntil(
            [&] {
                caller.click(row);
                return caller.shows(QStringLiteral("callingIndicator"));
            },
            30000);
        return calling
               && waitUntil([&] { return !callee.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 15000);
    }

    // Rings `callee`, which accepts; returns once both show the connected call with open channels.
    void connectCall(PanelApp& caller, PanelApp& callee, const QString& calleeName)
    {
        const QString open = QStringLiteral("data channels open");
        const std::map<PanelApp*, qsizetype> opened{{&caller, caller.output().count(open)},
                                                    {&callee, callee.output().count(open)}};
        ASSERT_TRUE(ring(caller, callee, calleeName)) << everything();
        ASSERT_TRUE(callee.click(QStringLiteral("incomingCallAccept")));
        for (PanelApp* app : {&caller, &callee}) {
            ASSERT_TRUE(waitUntil([&] { return app->shows(QStringLiteral("connectedIndicator")); }, 30000))
                << everything();
            ASSERT_TRUE(waitUntil([&] { return app->output().count(open) > opened.at(app); }, 15000)) << everything();
        }
    }

    // The picture a named widget shows now; null when none shows.
    static QImage grab(const PanelApp& app, const QString& id)
    {
        const QJsonObject answer = app.probe(R"({"op":"grab","id":")" + id.toUtf8() + R"("})");
        if (!answer.value(QStringLiteral("ok")).toBool())
            return {};
        return QImage::fromData(QByteArray::fromBase64(answer.value(QStringLiteral("png")).toString().toLatin1()),
                                "PNG");
    }

    static std::vector<ProbeWindow> windows(const PanelApp& app)
    {
        std::vector<ProbeWindow> out;
        for (const auto& w : app.probe(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
            const auto o = w.toObject();
            QStringList cut;
            for (const auto& item : o.value(QStringLiteral("items")).toArray()) {
                if (item.toObject().value(QStringLiteral("cut")).toBool())
                    cut << item.toObject().value(QStringLiteral("id")).toString() + QStringLiteral(" \"")
                               + item.toObject().value(QStringLiteral("text")).toString() + u'"';
            }
            out.push_back({o.value(QStringLiteral("id")).toString(),
                           {o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                            o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt()},
                           o.value(QStringLiteral("frameless")).toBool(),
                           cut,
                           o.value(QStringLiteral("parked")).toBool()});
        }
        return out;
    }

    static QRect windowFrame(const PanelApp& app, const QString& id)
    {
        for (const auto& w : windows(app)) {
            if (w.id == id)
                return w.frame;
        }
        return {};
    }

    std::vector<devserver::MailMessage> mailTo(const QString& address) const { return mailsTo(*server, address); }

    // With VORNIX_SCREENS_DIR set: a PNG of each window every running app shows now, named after
    // the step, the app and the window; and a failure for each window drawn outside its screen,
    // each text cut without a "…" and each square corner of a window drawn to its edges.
    void shot(const QString& step)
    {
        const QString dir = qEnvironmentVariable("VORNIX_SCREENS_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        ++shotCount;
        std::vector<PanelApp*> apps{&a, &b};
        for (PanelApp* extra : extraApps())
            apps.push_back(extra);
        for (PanelApp* app : apps) {
            if (app->process->state() != QProcess::Running)
                continue;
            const QImage screen = grabScreen(displayOf(*app));
            const QString who = QFileInfo(app->root).fileName();
            const std::vector<ProbeWindow> shown = windows(*app);
            for (const auto& w : shown) {
                const std::string where = step.toStdString() + " " + who.toStdString() + " " + w.id.toStdString();
                if (w.parked) {
                    // Parked wholly off the screen, where nothing of it can show.
                    EXPECT_FALSE(screen.rect().intersects(w.frame))
                        << where << " is parked but shows at " << w.frame.x() << "," << w.frame.y();
                    continue;
                }
                EXPECT_TRUE(screen.rect().contains(w.frame))
                    << where << " is drawn outside the screen: " << w.frame.x() << "," << w.frame.y() << " "
                    << w.frame.width() << "x" << w.frame.height();
                EXPECT_TRUE(w.cutItems.isEmpty())
                    << where << " cuts " << w.cutItems.join(QStringLiteral(", ")).toStdString();
                if (w.frameless) {
                    std::vector<QRect> others;
                    for (const auto& other : shown) {
                        // A full-screen overlay over the window is clear there: it hides nothing.
                        if (other.frame != w.frame && !other.frame.contains(w.frame))
                            others.push_back(other.frame);
                    }
                    const QStringList square = squareCorners(screen, w.frame, others);
                    EXPECT_TRUE(square.isEmpty())
                        << where << " has square corners: " << square.join(QStringLiteral(", ")).toStdString();
                }
                const QImage part = screen.copy(w.frame.intersected(screen.rect()));
                if (part.isNull())
                    continue;
                part.save(dir
                          + QStringLiteral("/%1-%2-%3-%4.png")
                                .arg(shotCount, 2, 10, QLatin1Char('0'))
                                .arg(step, who, w.id.isEmpty() ? QStringLiteral("window") : w.id));
            }
        }
    }

    std::unique_ptr<XvfbServer> benScreen;
    std::map<const PanelApp*, QString> displays;

private:
    // The keyring of the app's folder: started at its first launch, kept across later ones.
    void startKeyring(const PanelApp& app, QString& bus)
    {
        auto& keyring = keyrings[app.root];
        if (!keyring || !keyring->isRunning()) {
            if (!KeyringSession::available())
                GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
            keyring = std::make_unique<KeyringSession>();
            ASSERT_NO_FATAL_FAILURE(keyring->start(app.root));
        }
        bus = keyring->busAddress();
    }

    // Each app's output and each screen, beside the test's other results.
    void leaveArtifacts()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString dir = qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/test-output/e2e/")
                            + QString::fromLatin1(info->test_suite_name()) + u'.' + QString::fromLatin1(info->name());
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        std::vector<PanelApp*> apps{&a, &b};
        for (PanelApp* extra : extraApps())
            apps.push_back(extra);
        std::set<QString> screens{display()};
        for (PanelApp* app : apps) {
            if (app->root.isEmpty())
                continue;
            const QString who = QFileInfo(app->root).fileName();
            QFile log(dir + u'/' + who + QStringLiteral(".log"));
            if (log.open(QIODevice::WriteOnly))
                log.write(app->output().toUtf8());
            if (app->wayland != nullptr) {
                // XWayland's root cannot be read: the Wayland desktop's own picture instead.
                app->wayland->saveScreenshot(dir + QStringLiteral("/wayland-") + who + QStringLiteral(".png"));
                continue;
            }
            screens.insert(displayOf(*app));
        }
        for (const QString& screen : screens) {
            QString name = screen;
            name.remove(u':');
            grabScreen(screen).save(dir + QStringLiteral("/screen-") + name + QStringLiteral(".png"));
        }
        std::fprintf(stderr, "[e2e] logs and screenshots in %s\n", qPrintable(dir));
    }

    int shotCount = 0;
    std::map<QString, std::unique_ptr<KeyringSession>> keyrings;
};

} // namespace vornix::test
