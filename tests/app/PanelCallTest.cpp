// Two real app processes under a private X server, signed in as the two demo accounts of the
// development service running in this test, driven only through their panels: A sees B online and
// calls B from B's row, B's row rings and B accepts, both panels show the in-call card with the
// other's name and a running duration, A mutes and unmutes, and A ends the call from the card.
#include "VornixCore/api/KeychainHelper.h"
#include "tools/devserver/lib/SignalingEndpoint.h"
#include "support/DevServerFixture.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using vornix::test::waitUntil;

// One signed-in app process with folders of its own.
struct PanelApp {
    QString root;
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray printed;

    QString dataDir() const { return root + QStringLiteral("/data"); }

    QJsonObject probe(const QByteArray& request) const
    {
        QLocalSocket socket;
        socket.connectToServer(dataDir() + QStringLiteral("/automation.sock"));
        if (!socket.waitForConnected(1000))
            return {};
        socket.write(request + '\n');
        if (!socket.waitForBytesWritten(1000))
            return {};
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(3000))
                return {};
        }
        return QJsonDocument::fromJson(socket.readLine()).object();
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
    bool click(const QString& id) const
    {
        return probe(R"({"op":"click","id":")" + id.toUtf8() + R"("})").value(QStringLiteral("ok")).toBool();
    }
    // The app log, where standard error goes (crash messages, library warnings).
    QString appLog() const
    {
        QDirIterator it(root + QStringLiteral("/state"), {QStringLiteral("Vornix.log")}, QDir::Files,
                        QDirIterator::Subdirectories);
        if (!it.hasNext())
            return {};
        QFile f(it.next());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
    }
    QString output()
    {
        printed += process->readAll();
        return QString::fromUtf8(printed);
    }
};

class PanelCall : public vornix::test::XvfbFixture {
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
        for (PanelApp* app : {&a, &b}) {
            if (app->process->state() != QProcess::NotRunning) {
                app->process->kill();
                app->process->waitForFinished(5000);
            }
        }
    }

    // Signed in as the account through a stored token, as an automated run keeps it.
    void launch(PanelApp& app, const QString& name, qint64 accountId)
    {
        app.root = scratch.path() + u'/' + name;
        for (const char* folder : {"home", "data", "runtime", "state", "share", "config", "cache"})
            ASSERT_TRUE(QDir(app.root).mkpath(QString::fromLatin1(folder)));
        QFile::setPermissions(app.root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString home = app.root + QStringLiteral("/home");
        ASSERT_TRUE(QDir(home).mkpath(QStringLiteral(".vornix")));
        // The run's defaults suite is named after its data folder.
        ASSERT_TRUE(vornix::api::KeychainHelper::writeFile(
            home + QStringLiteral("/.vornix/credentials-vornix.data.json"),
            {{QStringLiteral("apiToken"), server->store().issueToken(accountId)}}));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QString::fromLatin1(vornix::api::KeychainHelper::kTestRunnerVariable));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("DISPLAY"), display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), app.root + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), app.root + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), app.root + QStringLiteral("/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), app.root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), app.root + QStringLiteral("/cache"));
        app.process->setProcessEnvironment(env);
        app.process->setProcessChannelMode(QProcess::MergedChannels);
        app.process->start(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"),
                           {QStringLiteral("--server-url"), server->baseURL(), QStringLiteral("--data-dir"),
                            app.dataDir()});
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

    QTemporaryDir scratch;
    std::unique_ptr<vornix::devserver::DevServer> server;
    PanelApp a;
    PanelApp b;
};

TEST_F(PanelCall, ACallPlacedAcceptedAndEndedFromThePanels)
{
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    // On failure: what each printed, and the end of each app log (standard error goes there).
    const auto trace = [&] {
        return ("A:\n" + a.output() + a.appLog() + "\nB:\n" + b.output() + b.appLog()).toStdString();
    };

    // Both signed in: each lists the other.
    QString benRow;
    ASSERT_TRUE(waitUntil([&] { return !(benRow = contactRow(a, QStringLiteral("Ben"))).isEmpty(); }, 30000))
        << trace();
    ASSERT_TRUE(waitUntil([&] { return !contactRow(b, QStringLiteral("Ada")).isEmpty(); }, 30000)) << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("friendsListView")));

    // A click on the row calls only once B is online; until then it does nothing.
    ASSERT_TRUE(waitUntil(
        [&] {
            a.click(benRow);
            return a.shows(QStringLiteral("callingIndicator"));
        },
        30000))
        << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("cancelCallButton")));

    ASSERT_TRUE(waitUntil([&] { return b.shows(QStringLiteral("incomingCallAccept")); }, 15000)) << trace();
    EXPECT_TRUE(b.shows(QStringLiteral("incomingCallDecline")));
    ASSERT_TRUE(b.click(QStringLiteral("incomingCallAccept")));

    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil([&] { return app->shows(QStringLiteral("connectedIndicator")); }, 30000)) << trace();
    }
    EXPECT_TRUE(a.panelItems().value(QStringLiteral("inCallTitle")).contains(QStringLiteral("Ben"))) << trace();
    EXPECT_TRUE(b.panelItems().value(QStringLiteral("inCallTitle")).contains(QStringLiteral("Ada"))) << trace();
    EXPECT_TRUE(contactRow(a, QStringLiteral("Ben")).isEmpty()) << "the peer moves from the list to the card";
    // The duration runs on both sides.
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(waitUntil(
            [&] {
                const QString d = app->panelItems().value(QStringLiteral("callDurationLabel"));
                return !d.isEmpty() && d != QLatin1String("0:00");
            },
            10000))
            << trace();
    }

    // Mute from the card, and back.
    ASSERT_TRUE(a.click(QStringLiteral("muteButton")));
    EXPECT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("muteIndicator")); }, 10000)) << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("unmuteButton")));
    ASSERT_TRUE(a.click(QStringLiteral("unmuteButton")));
    EXPECT_TRUE(waitUntil([&] { return !a.shows(QStringLiteral("muteIndicator")); }, 10000)) << trace();

    ASSERT_TRUE(a.click(QStringLiteral("endCallButton")));
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000)) << trace();
    }
    EXPECT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Ben")).isEmpty(); }, 10000))
        << "back in the list after the call";
}

} // namespace
