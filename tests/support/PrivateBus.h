#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon child that ends with this object.
#include "support/TestUtil.h"

#include <QProcess>
#include <QString>

namespace vornix::test {

class PrivateBus {
public:
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    // Starts the daemon and reads its address; empty when it cannot be had.
    QString start()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000) || !waitUntil([&] { return m_daemon.canReadLine(); }, 5000)) {
            return {};
        }
        return QString::fromUtf8(m_daemon.readLine().trimmed());
    }

private:
    QProcess m_daemon;
};

} // namespace vornix::test
