#include "VornixCore/events/VUru.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

using vornix::VUru;

// The test binary runs without switches, so the log lives under $XDG_STATE_HOME/Vornix.
TEST(VUru, LineFormatPermissionsAndConcurrentAppends)
{
    const QString path = VUru::filePath();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Vornix/vuru.log")));
    VUru::clear();
    VUru::log(QString());
    VUru::log(QStringLiteral("[Test] héllo ✓"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                VUru::log(QStringLiteral("[Test] thread %1 line %2 %3").arg(t).arg(i).arg(QString(200, QLatin1Char('x'))));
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
    const QList<QByteArray> lines = all.split('\n');
    ASSERT_EQ(lines.size(), 2 + 8 * 50 + 1); // trailing empty after the last newline
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d $"));
    EXPECT_TRUE(stamp.match(QString::fromUtf8(lines[0])).hasMatch()) << lines[0].constData();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" [Test] héllo ✓").toUtf8()));
    const QRegularExpression whole(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\[Test\\] thread \\d line \\d+ x{200}$"));
    for (int i = 2; i < lines.size() - 1; ++i) {
        ASSERT_TRUE(whole.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].constData();
    }
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(VUru, SecretsAreRedacted)
{
    EXPECT_EQ(VUru::redact(QStringLiteral("[API] Authorization: Bearer abc.DEF-123")),
              QStringLiteral("[API] Authorization: Bearer <redacted>"));
    EXPECT_EQ(VUru::redact(QStringLiteral("wss://h/cable?token=secret&x=1")),
              QStringLiteral("wss://h/cable?token=<redacted>&x=1"));
    EXPECT_EQ(VUru::redact(QStringLiteral("[Session] plain line")), QStringLiteral("[Session] plain line"));
}
