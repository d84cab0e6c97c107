#include "VornixCore/events/VUru.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

using vornix::VUru;

// The test binary runs without switches, so the log lives under $XDG_STATE_HOME/Vornix. Other test
// binaries may append to the same file meanwhile, so only this run's own lines are counted.
TEST(VUru, LineFormatPermissionsAndConcurrentAppends)
{
    const QString path = VUru::filePath();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Vornix/vuru.log")));
    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    VUru::log(QStringLiteral("[Test] %1 héllo ✓").arg(marker));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, marker] {
            for (int i = 0; i < 50; ++i) {
                VUru::log(QStringLiteral("[Test] %1 thread %2 line %3 %4")
                              .arg(marker)
                              .arg(t)
                              .arg(i)
                              .arg(QString(200, QLatin1Char('x'))));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    EXPECT_TRUE(all.endsWith('\n'));
    const QRegularExpression greeting(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\[Test\\] %1 héllo ✓$").arg(marker));
    const QRegularExpression whole(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\[Test\\] %1 thread \\d line \\d+ x{200}$").arg(marker));
    int greetings = 0;
    int threadLines = 0;
    for (const QByteArray& raw : all.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.contains(marker)) {
            continue;
        }
        if (greeting.match(line).hasMatch()) {
            ++greetings;
            continue;
        }
        // A line of ours that is not whole means two appends interleaved.
        ASSERT_TRUE(whole.match(line).hasMatch()) << raw.constData();
        ++threadLines;
    }
    EXPECT_EQ(greetings, 1);
    EXPECT_EQ(threadLines, 8 * 50);
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(VUru, EmptyMessageIsStampAndSpace)
{
    const QString stampOnly = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d $");
    VUru::log(QString());
    QFile f(VUru::filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    bool found = false;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        found = found || QRegularExpression(stampOnly).match(QString::fromUtf8(raw)).hasMatch();
    }
    EXPECT_TRUE(found);
}

TEST(VUru, SecretsAreRedacted)
{
    EXPECT_EQ(VUru::redact(QStringLiteral("[API] Authorization: Bearer abc.DEF-123")),
              QStringLiteral("[API] Authorization: Bearer <redacted>"));
    EXPECT_EQ(VUru::redact(QStringLiteral("wss://h/cable?token=secret&x=1")),
              QStringLiteral("wss://h/cable?token=<redacted>&x=1"));
    EXPECT_EQ(VUru::redact(QStringLiteral("[Session] plain line")), QStringLiteral("[Session] plain line"));
}
