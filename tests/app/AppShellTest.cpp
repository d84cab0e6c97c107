// The real app process under a private X server, driven through its automation probe: the panel
// at start where no tray exists, the application id on every window, one instance per profile,
// and an orderly quit.
#include "support/ProbeClient.h"

#include "support/AppProcessChecks.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <map>
#include <memory>

namespace {

struct WindowClass {
    unsigned long id;
    QString instance;
    QString className;
    QSize size;
};

// WM_CLASS of every mapped top-level window (no window manager runs, so they are the root's
// children).
std::vector<WindowClass> mappedWindowClasses(const QString& display)
{
    std::vector<WindowClass> result;
    Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
    if (!dpy)
        return result;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(dpy, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            XClassHint hint{};
            WindowClass w{children[i], {}, {}, QSize(attributes.width, attributes.height)};
            if (XGetClassHint(dpy, children[i], &hint)) {
                w.instance = QString::fromLatin1(hint.res_name);
                w.className = QString::fromLatin1(hint.res_class);
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            result.push_back(w);
        }
        XFree(children);
    }
    XCloseDisplay(dpy);
    return result;
}

class AppShell : public vornix::test::XvfbFixture {
protected:
    void SetUp() override
    {
        XvfbFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(scratch.isValid());
        for (const char* folder : {"data", "runtime", "state"})
            ASSERT_TRUE(QDir(scratch.path()).mkpath(QString::fromLatin1(folder)));
        QFile::setPermissions(scratch.path() + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void TearDown() override
    {
        // Every launch lived through the last step, quits with exit code 0 and left no crash report.
        if (!IsSkipped()) {
            for (std::size_t i = 0; i < apps.size(); ++i)
                vornix::test::expectCleanQuit({apps[i].get(), scratch.path(), "launch " + std::to_string(i + 1)});
        }
        for (auto& app : apps) {
            if (app->state() != QProcess::NotRunning) {
                app->kill();
                app->waitForFinished(5000);
            }
        }
    }

    QString dataDir() const { return scratch.path() + QStringLiteral("/data"); }
    QString runtimeDir() const { return scratch.path() + QStringLiteral("/runtime"); }

    QProcess& launch(const QStringList& extra = {})
    {
        auto app = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("XDG_STATE_HOME"), scratch.path() + QStringLiteral("/state"));
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::MergedChannels);
        // An unreachable service: start-up must not depend on it.
        app->start(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"),
                   QStringList{QStringLiteral("--server-url"), QStringLiteral("http://127.0.0.1:9"),
                               QStringLiteral("--data-dir"), dataDir()}
                       + extra);
        apps.push_back(std::move(app));
        return *apps.back();
    }

    // One probe request; the parsed answer (empty when the probe does not answer).
    QJsonObject probe(const QByteArray& request) const { return vornix::test::askProbe(dataDir(), request); }

    std::optional<QJsonObject> visibleWindow(const QString& id) const
    {
        for (const auto& w : probe(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
            if (w.toObject().value(QStringLiteral("id")).toString() == id)
                return w.toObject();
        }
        return std::nullopt;
    }

    // Every launch that should still run does; use after each step.
    ::testing::AssertionResult allAlive(std::initializer_list<QProcess*> running)
    {
        std::vector<vornix::test::StartedApp> watched;
        for (QProcess* app : running)
            watched.push_back({app, scratch.path(), "the app"});
        return vornix::test::appsAlive(watched);
    }

    bool waitForPanel(QProcess& app)
    {
        return vornix::test::waitUntil(
            [&] {
                return app.state() == QProcess::Running && visibleWindow(QStringLiteral("menuBarPanel")).has_value();
            },
            30000);
    }

    // Everything this test's launch of the app has printed so far: its log lines, captured per
    // process rather than read back from a log file.
    QString output(QProcess& app)
    {
        outputs[&app] += app.readAll();
        return QString::fromUtf8(outputs[&app]);
    }

    QTemporaryDir scratch;
    std::vector<std::unique_ptr<QProcess>> apps;
    std::map<const QProcess*, QByteArray> outputs;
};

TEST_F(AppShell, WithoutATrayThePanelOpensAtStartAndEveryWindowCarriesTheApplicationId)
{
    QProcess& app = launch();
    ASSERT_TRUE(waitForPanel(app)) << output(app).toStdString();
    const auto panel = *visibleWindow(QStringLiteral("menuBarPanel"));
    EXPECT_EQ(panel.value(QStringLiteral("width")).toInt(), 340);
    EXPECT_EQ(panel.value(QStringLiteral("height")).toInt(), 480);

    bool sawPanel = false;
    int named = 0;
    for (const WindowClass& w : mappedWindowClasses(display())) {
        if (w.className.isEmpty())
            continue; // the X server's own helper windows say nothing
        ++named;
        EXPECT_EQ(w.className, QStringLiteral("com.vornix.app")) << "window 0x" << std::hex << w.id;
        EXPECT_EQ(w.instance, QStringLiteral("com.vornix.app")) << "window 0x" << std::hex << w.id;
        sawPanel = sawPanel || w.size == QSize(340, 480);
    }
    EXPECT_GE(named, 1);
    EXPECT_TRUE(sawPanel) << "the panel is among the windows read from the server";
    // The line follows the panel; wait for it to come through the process's output.
    EXPECT_TRUE(vornix::test::waitUntil(
        [&] { return output(app).contains(QStringLiteral("[App] Vornix launched (automated)")); }, 10000))
        << output(app).toStdString();
    EXPECT_TRUE(allAlive({&app}));
}

TEST_F(AppShell, ASecondLaunchHandsItsLinkToTheRunningInstanceAndExits)
{
    QProcess& first = launch();
    ASSERT_TRUE(waitForPanel(first)) << output(first).toStdString();
    ASSERT_TRUE(allAlive({&first}));

    QProcess& second =
        launch({QStringLiteral("--"), QStringLiteral("vornix://meeting?slug=abcd1234&note=k33pthis0ut")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    ASSERT_TRUE(vornix::test::waitUntil(
        [&] { return output(first).contains(QStringLiteral("[App] link from a relaunch: vornix://meeting")); }, 10000))
        << output(first).toStdString();
    EXPECT_FALSE(output(first).contains(QStringLiteral("k33pthis0ut"))) << "a link is never logged whole";
    EXPECT_FALSE(output(second).contains(QStringLiteral("k33pthis0ut"))) << "a link is never logged whole";
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(output(first).count(QStringLiteral("[App] Vornix launched")), 1);
    EXPECT_FALSE(output(second).contains(QStringLiteral("[App] Vornix launched"))) << "the relaunch never started up";
    EXPECT_TRUE(allAlive({&first}));
}

TEST_F(AppShell, ClosingThePanelKeepsTheAppRunningAndARelaunchBringsItBack)
{
    QProcess& app = launch();
    ASSERT_TRUE(waitForPanel(app)) << output(app).toStdString();
    EXPECT_TRUE(probe(R"({"op":"close","id":"menuBarPanel"})").value(QStringLiteral("ok")).toBool());
    // The probe answering after the close is the barrier: the process outlived its only window.
    ASSERT_TRUE(vornix::test::waitUntil([&] { return !visibleWindow(QStringLiteral("menuBarPanel")).has_value(); }));
    EXPECT_TRUE(probe(R"({"op":"windows"})").contains(QStringLiteral("windows")));
    ASSERT_TRUE(allAlive({&app}));

    QProcess& again = launch();
    ASSERT_TRUE(again.waitForFinished(20000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_TRUE(waitForPanel(app)) << "the running instance shows its panel again";
    EXPECT_TRUE(allAlive({&app}));
}

TEST_F(AppShell, TerminationEndsTheSessionAndLeavesTheProfileFreeForTheNextLaunch)
{
    QProcess& app = launch();
    ASSERT_TRUE(waitForPanel(app)) << output(app).toStdString();
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(output(app).contains(QStringLiteral("reason=app_terminate"))) << output(app).toStdString();
    // The instance lock's file may stay (the kernel let its lock go with the process); the relaunch
    // socket may not.
    QStringList left = QDir(runtimeDir()).entryList(QDir::System | QDir::Files);
    left.removeIf([](const QString& name) { return name.endsWith(QStringLiteral(".lock")); });
    EXPECT_TRUE(left.isEmpty()) << "the relaunch socket is removed: " << left.join(u' ').toStdString();

    QProcess& next = launch();
    EXPECT_TRUE(waitForPanel(next)) << "a new launch becomes the running instance";
    EXPECT_TRUE(allAlive({&next}));
}

// The X server goes away under a running app (the desktop session ended): the app ends promptly
// by itself, hanging in none of its connections' close, and leaves no crash report.
TEST_F(AppShell, AnAppWhoseDisplayGoesAwayEndsPromptly)
{
    auto own = std::make_unique<vornix::test::XvfbServer>();
    ASSERT_TRUE(own->isRunning()) << own->error().toStdString();
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), own->displayName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("XDG_STATE_HOME"), scratch.path() + QStringLiteral("/state"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"),
              {QStringLiteral("--server-url"), QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--data-dir"),
               dataDir()});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitForPanel(app)) << output(app).toStdString();
    // The OpenGL check and the media start-up run on their own connections and threads by now.
    ASSERT_TRUE(vornix::test::waitUntil(
        [&] { return output(app).contains(QStringLiteral("[Startup] OpenGL probe started")); }, 15000))
        << output(app).toStdString();

    own.reset(); // the server is killed
    const bool ended = app.waitForFinished(30000);
    if (!ended) {
        app.kill();
        app.waitForFinished(5000);
    }
    EXPECT_TRUE(ended) << "the app still ran 30 s after its display went away\n" << output(app).toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output(app).toStdString();
    EXPECT_TRUE(vornix::test::crashReportsUnder(scratch.path()).isEmpty()) << output(app).toStdString();
}

} // namespace
