#pragma once
// Real app processes as the app-process and end-to-end tests start them: PanelApp is one person's
// app (its folders, its desktop session, the one way it is launched, its probe and output), and
// AppPairFixture two of them under a private X server, each signed in as one of the development
// service's demo accounts (the service runs in the test), driven through the automation probe.
// Every app a test starts must stay alive through each step (allAlive()), quit with exit code 0
// and leave no crash report; the fixture checks the last two when the test ends.
#include "VornixCore/api/KeychainHelper.h"
#include "support/AppProcessChecks.h"
#include "support/DevServerFixture.h"
#include "support/ProbeClient.h"
#include "support/TestUtil.h"
#include "support/WaylandDesktop.h"
#include "support/XvfbFixture.h"
#include "tools/devserver/lib/SignalingEndpoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace vornix::test {

// One signed-in app process with folders of its own.
struct PanelApp {
    QString root;
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray printed;
    // Set: the process prints into this file instead of a pipe. A pipe that the test does not
    // drain while it waits on a probe answer fills up, and the app then stops at its next print.
    QString outputFile;
    // The test quit this app itself (stop()); a new launch clears it.
    bool quitByTest = false;
    // Variables the test sets in this person's desktop session (a desktop's name, a PATH with a
    // program of the test's own), over the defaults.
    QMap<QString, QString> environment;
    // Set: this person's desktop is that Wayland desktop (tests/support/WaylandDesktop.h). The app
    // then runs as the desktop's user with the desktop's session (its display, XWayland, bus,
    // runtime folder; Qt's platform left to the app), its folders given to that user; its own
    // folders stay the ones below. Set before the launch.
    WaylandDesktop* wayland = nullptr;

    QString dataDir() const { return root + QStringLiteral("/data"); }

    // This person's own empty folders below `folder`: home, the app's data, and the desktop's
    // runtime, state, data, config and cache folders.
    void makeFolders(const QString& folder)
    {
        root = folder;
        for (const char* name : {"home", "data", "runtime", "state", "share", "config", "cache"})
            ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(name)));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_NO_FATAL_FAILURE(giveFoldersToDesktopUser());
    }

    // On a Wayland desktop: the app's folders (and what the test wrote into them) belong to the
    // desktop's user, who may pass through the folder they are in. Call again after writing files
    // into them.
    void giveFoldersToDesktopUser() const
    {
        if (wayland != nullptr) {
            ASSERT_TRUE(WaylandDesktop::giveToUser(root, QFileInfo(root).absolutePath())) << root.toStdString();
        }
    }

    // Starts `program` as this person's desktop starts it: as the desktop's user on a Wayland desktop.
    void startProcess(const QString& program, const QStringList& arguments)
    {
        if (wayland != nullptr)
            WaylandDesktop::runAsUser(*process);
        process->start(program, arguments);
    }

    // The environment of this person's desktop session on the X server `screen`, in these folders.
    QProcessEnvironment desktopEnvironment(const QString& screen) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.insert(QStringLiteral("DISPLAY"), screen);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // An X11 session, whatever desktop the tests themselves run on.
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        // Every launched app shares one media plugin registry: in a fresh cache folder each would
        // scan every plugin again (seconds of CPU per launch, for the same answer).
        const QString build = env.value(QStringLiteral("VORNIX_BINARY_DIR"));
        if (!env.contains(QStringLiteral("GST_REGISTRY")) && !build.isEmpty())
            env.insert(QStringLiteral("GST_REGISTRY"), build + QStringLiteral("/app-gst-registry.bin"));
        // A main thread stalled this long writes its stack into the app's output, which a failed
        // run prints.
        if (!env.contains(QStringLiteral("VORNIX_STALL_WATCH_MS")))
            env.insert(QStringLiteral("VORNIX_STALL_WATCH_MS"), QStringLiteral("5000"));
        if (wayland != nullptr)
            env = wayland->clientEnvironment(env);
        for (auto it = environment.begin(); it != environment.end(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    // Starts the app in this person's desktop session on the X server `screen` (on `wayland`'s desktop
    // when that is set), against the service at `serverUrl`, as the desktop starts a program:
    // `arguments` follow the service's address and the data folder, and `variables` ("NAME=value")
    // go over the session's environment (the test run's credential store is left out unless they
    // name one). The output goes to `outputFile` when that is set, else to a pipe output() reads.
    // Use with ASSERT_NO_FATAL_FAILURE.
    void launch(const QString& serverUrl, const QString& screen, const QStringList& arguments,
                const QStringList& variables = {})
    {
        QProcessEnvironment env = desktopEnvironment(screen);
        env.remove(QString::fromLatin1(api::KeychainHelper::kTestRunnerVariable));
        for (const QString& entry : variables)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        quitByTest = false;
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        if (!outputFile.isEmpty())
            process->setStandardOutputFile(outputFile);
        startProcess(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"),
                     QStringList{QStringLiteral("--server-url"), serverUrl, QStringLiteral("--data-dir"), dataDir()}
                         + arguments);
        ASSERT_TRUE(process->waitForStarted(10000)) << process->errorString().toStdString();
    }

    // A new process and no output yet, for a launch that starts afresh (a finished process keeps
    // what it printed and how it ended).
    void freshProcess()
    {
        process = std::make_unique<QProcess>();
        printed.clear();
    }

    // Quits as the desktop asks a program to and waits for it to be gone; it must have been
    // running until then and exit 0.
    void stop()
    {
        if (!process || process->state() == QProcess::NotRunning)
            return;
        quitByTest = true;
        quitAsDesktop(*process);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << name() << " crashed on quit";
        EXPECT_EQ(process->exitCode(), 0) << name() << " did not exit 0 on quit";
    }
    std::string name() const { return QFileInfo(root).fileName().toStdString(); }
    // This app as the process checks see it.
    StartedApp started() { return {process.get(), root, name(), quitByTest}; }

    // Why the last request was refused or not answered; empty when it was answered without error.
    mutable QString lastProbeFailure;

    QJsonObject probe(const QByteArray& request, int limitMs = probeAnswerLimitMs) const
    {
        QJsonObject answer = askProbe(dataDir(), request, limitMs);
        if (answer.isEmpty())
            lastProbeFailure = QStringLiteral("no answer within %1 ms").arg(limitMs);
        else
            lastProbeFailure = answer.value(QStringLiteral("error")).toString();
        return answer;
    }

    // The panel's visible items by identifier (the last of a name wins), with their texts.
    QMap<QString, QString> panelItems() const
    {
        QMap<QString, QString> items;
        for (const auto& w : probe(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
            if (w.toObject().value(QStringLiteral("id")).toString() != QLatin1String("menuBarPanel"))
                continue;
            for (const auto& item : w.toObject().value(QStringLiteral("items")).toArray())
                items[item.toObject().value(QStringLiteral("id")).toString()] =
                    item.toObject().value(QStringLiteral("text")).toString();
        }
        return items;
    }
    bool shows(const QString& id) const { return panelItems().contains(id); }
    // The items of the visible window of that identifier; empty when none shows.
    QMap<QString, QString> windowItems(const QString& windowId) const
    {
        QMap<QString, QString> items;
        for (const auto& w : probe(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
            if (w.toObject().value(QStringLiteral("id")).toString() != windowId)
                continue;
            items[QString()] = windowId; // the window itself shows, even without items
            for (const auto& item : w.toObject().value(QStringLiteral("items")).toArray())
                items[item.toObject().value(QStringLiteral("id")).toString()] =
                    item.toObject().value(QStringLiteral("text")).toString();
        }
        return items;
    }
    bool click(const QString& id) const
    {
        return probe(R"({"op":"click","id":")" + id.toUtf8() + R"("})").value(QStringLiteral("ok")).toBool();
    }
    // Types `text` into the field, pressing Return after it when `submit`.
    bool type(const QString& id, const QString& text, bool submit = false) const
    {
        const QJsonObject request{{QStringLiteral("op"), QStringLiteral("type")},
                                  {QStringLiteral("id"), id},
                                  {QStringLiteral("text"), text},
                                  {QStringLiteral("submit"), submit}};
        return probe(QJsonDocument(request).toJson(QJsonDocument::Compact)).value(QStringLiteral("ok")).toBool();
    }
    // Everything this process printed (its log lines and standard error), captured per process.
    QString output()
    {
        if (outputFile.isEmpty()) {
            printed += process->readAll();
        } else if (QFile file(outputFile); file.open(QIODevice::ReadOnly) && file.seek(printed.size())) {
            printed += file.readAll();
        }
        return QString::fromUtf8(printed);
    }
};

class AppPairFixture : public vornix::test::XvfbFixture {
protected:
    void SetUp() override
    {
        XvfbFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(scratch.isValid());
        ASSERT_NO_FATAL_FAILURE(vornix::test::startSeededDevServer(server));
        vornix::devserver::registerSignalingEndpoint(*server);
    }

    void TearDown() override
    {
        // Every app the test started lived through its last step, quits cleanly and left no crash
        // report; a crash after the last step fails the test too.
        if (!IsSkipped()) {
            for (PanelApp* app : launchedApps())
                expectCleanQuit(app->started());
        }
        if (HasFailure())
            testFailed();
        std::vector<PanelApp*> all{&a, &b};
        for (PanelApp* extra : extraApps())
            all.push_back(extra);
        for (PanelApp* app : all) {
            if (app->process && app->process->state() != QProcess::NotRunning) {
                app->process->kill();
                app->process->waitForFinished(5000);
            }
        }
    }

    // Apps beyond A and B that a test starts (checked like them).
    virtual std::vector<PanelApp*> extraApps() { return {}; }
    // What a failed test leaves behind, once its apps have quit.
    virtual void testFailed() {}

    // A, B and the extra apps, those that were started.
    std::vector<PanelApp*> launchedApps()
    {
        std::vector<PanelApp*> apps{&a, &b};
        for (PanelApp* extra : extraApps())
            apps.push_back(extra);
        std::erase_if(apps, [](PanelApp* app) { return app->root.isEmpty() || !app->process; });
        return apps;
    }

    // Every launched app still runs; use after each step of a test.
    ::testing::AssertionResult allAlive()
    {
        std::vector<StartedApp> apps;
        for (PanelApp* app : launchedApps())
            apps.push_back(app->started());
        return appsAlive(apps, everything());
    }

    // The crash reports an app's crash handler wrote.
    static QStringList crashReports(const PanelApp& app) { return crashReportsUnder(app.root); }

    // Signed in as the account through a stored token, as an automated run keeps it. `environment`
    // ("NAME=value" entries) changes the desktop's environment for this app.
    void launch(PanelApp& app, const QString& name, qint64 accountId, const QStringList& extra = {},
                const QStringList& environment = {})
    {
        ASSERT_NO_FATAL_FAILURE(app.makeFolders(scratch.path() + u'/' + name));
        const QString home = app.root + QStringLiteral("/home");
        ASSERT_TRUE(QDir(home).mkpath(QStringLiteral(".vornix")));
        // The run's defaults suite is named after its data folder.
        ASSERT_TRUE(vornix::api::KeychainHelper::writeFile(
            home + QStringLiteral("/.vornix/credentials-vornix.data.json"),
            {{QStringLiteral("apiToken"), server->store().issueToken(accountId)}}));
        ASSERT_NO_FATAL_FAILURE(app.giveFoldersToDesktopUser());
        ASSERT_NO_FATAL_FAILURE(app.launch(server->baseURL(), display(), extra, environment));
    }

    QString contactRow(PanelApp& app, const QString& namePart)
    {
        const auto items = app.panelItems();
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it.key().startsWith(QLatin1String("friendRow_")) && it.value().contains(namePart))
                return it.key();
        }
        return {};
    }

    // Whether `app` prints `text` within `timeoutMs`. The app writes its lines on a thread of its
    // own, so a line can reach the output after the probe has shown what it tells of: a line that
    // must be there is waited for, never read at once.
    static bool hasLine(PanelApp& app, const QString& text, int timeoutMs = 15000)
    {
        return waitUntil([&] { return app.output().contains(text); }, timeoutMs);
    }

    // Both apps' output, for a failure's message.
    std::string trace() { return ("A:\n" + a.output() + "\nB:\n" + b.output()).toStdString(); }
    // Every app's output, for a failure's message.
    virtual std::string everything()
    {
        std::string out = trace();
        for (PanelApp* app : extraApps())
            out += "\n" + QFileInfo(app->root).fileName().toStdString() + ":\n" + app->output().toStdString();
        return out;
    }

    // A calls Ben (B) from its contact row and B accepts from its incoming-call card; returns once
    // both show the connected call. Use with ASSERT_NO_FATAL_FAILURE.
    void callBenAndConnect()
    {
        ASSERT_NO_FATAL_FAILURE(callBenAndAccept());
        for (PanelApp* app : {&a, &b}) {
            ASSERT_TRUE(waitUntil([&] { return app->shows(QStringLiteral("connectedIndicator")); }, 30000)) << trace();
        }
    }

    // The same up to B's accept, without waiting for the connection.
    void callBenAndAccept()
    {
        QString benRow;
        ASSERT_TRUE(waitUntil([&] { return !(benRow = contactRow(a, QStringLiteral("Ben"))).isEmpty(); }, 30000))
            << trace();
        ASSERT_TRUE(waitUntil(
            [&] {
                a.click(benRow);
                return a.shows(QStringLiteral("callingIndicator"));
            },
            30000))
            << trace();
        ASSERT_TRUE(waitUntil([&] { return b.shows(QStringLiteral("incomingCallAccept")); }, 15000)) << trace();
        ASSERT_TRUE(b.click(QStringLiteral("incomingCallAccept")));
    }

    QTemporaryDir scratch;
    std::unique_ptr<vornix::devserver::DevServer> server;
    PanelApp a;
    PanelApp b;
};

} // namespace vornix::test
