/*
 * Construction does all the work and blocks: each candidate number is tried until its X socket
 * appears, and only then is m_display set. An empty m_display therefore means that no server came
 * up, so callers check isRunning() before using display().
 */
#pragma once
// A private X server for one test: picks a free display number, starts Xvfb on it and stops it
// when destroyed.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <unistd.h>

namespace vornix::test {

class XvfbServer {
public:
    XvfbServer()
    {
        // The process id spreads the starting points of parallel tests: pid 4321 gives 120 + 121 =
        // 241.
        for (int n = 120 + (::getpid() % 200); n < 1000; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
                || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
                continue;
            }
            m_process.setProgram(QStringLiteral("Xvfb"));
            m_process.setArguments({QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                    QStringLiteral("1920x1080x24"), QStringLiteral("-noreset"),
                                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_process.start();
            // A failed launch would fail for any number, so the search ends with the display
            // empty.
            if (!m_process.waitForStarted(5000)) {
                return;
            }
            // A started process may not accept clients yet; the socket is awaited for about 5 s
            // (100 × 50 ms).
            for (int i = 0; i < 100; ++i) {
                if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
                    m_display = QStringLiteral(":%1").arg(n);
                    return;
                }
                if (m_process.state() != QProcess::Running) {
                    break; // lost a race for this number: try the next
                }
                QThread::msleep(50);
            }
            stop();
        }
    }
    ~XvfbServer() { stop(); }

    bool isRunning() const { return !m_display.isEmpty(); }
    const QString& display() const { return m_display; }

private:
    void stop()
    {
        // Polite termination comes first, and kill() follows only after 5 s.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
        m_display.clear();
    }

    QProcess m_process;
    QString m_display;
};

} // namespace vornix::test
