// The application process itself: what it prints and logs at start lands where the logs belong.
#include "support/TestUtil.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

unsigned modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(AppStart, TheAppLogStartsAfreshAndTakesWhatTheProcessPrints)
{
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QString appLog = state.path() + QStringLiteral("/Vornix.log");
    const QString textLog = state.path() + QStringLiteral("/Vornix/vuru.log");
    {
        QFile stale(appLog);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("a line of the last launch\n");
        stale.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("VORNIX_DATA_DIR"));
    app.setProcessEnvironment(env);
    app.start(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"), {});
    ASSERT_TRUE(app.waitForStarted()) << app.errorString().toStdString();
    const bool launched = vornix::test::waitUntil(
        [&] {
            return readAll(appLog).contains("[App] Vornix launched")
                   && readAll(textLog).contains("[App] Vornix launched");
        },
        20000);
    app.terminate();
    app.waitForFinished();
    ASSERT_TRUE(launched) << readAll(appLog).constData();

    EXPECT_FALSE(readAll(appLog).contains("last launch")) << "the app log starts afresh at each launch";
    EXPECT_EQ(modeOf(appLog), 0600u);
    EXPECT_EQ(modeOf(textLog), 0600u);
    EXPECT_EQ(modeOf(state.path() + QStringLiteral("/Vornix")), 0700u);
    EXPECT_TRUE(app.readAllStandardOutput().contains("[App] Vornix launched")) << "standard output keeps its lines too";
}
