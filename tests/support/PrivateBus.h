#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon child that ends with this object. The bus
// offers only the services the test itself starts: its configuration names no service folders, so
// nothing installed on the machine (a notification daemon, a portal) is activated behind the test.
#include "support/TestUtil.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace vornix::test {

// Writes a session bus configuration without service activation into `dir`; returns its path
// (empty when it cannot be written).
inline QString writeClosedBusConfig(const QString& dir)
{
    const QString path = dir + QStringLiteral("/session-bus.conf");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    return file.error() == QFile::NoError ? path : QString();
}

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
        const QString config = m_dir.isValid() ? writeClosedBusConfig(m_dir.path()) : QString();
        if (config.isEmpty())
            return {};
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000) || !waitUntil([&] { return m_daemon.canReadLine(); }, 5000)) {
            return {};
        }
        return QString::fromUtf8(m_daemon.readLine().trimmed());
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

} // namespace vornix::test
