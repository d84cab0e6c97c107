#pragma once
// A private D-Bus session with an unlocked gnome-keyring (the Secret Service) of one person, as a
// desktop session has: the keyring keeps its items under the person's folders, so a later launch of
// the app finds what an earlier one stored. Ends with the object (or at close()).
#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vornix::test {

class KeyringSession {
public:
    ~KeyringSession() { close(); }

    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
               && !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty();
    }

    // Starts the session for the person whose folders are below `root` (home, share, runtime).
    void start(const QString& root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY")); // a display would let the keyring open a prompt
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        m_process.setProcessEnvironment(env);
        const QString script =
            QStringLiteral("eval \"$(printf %s vornix-test | gnome-keyring-daemon --unlock --components=secrets)\" && "
                           "echo \"bus=$DBUS_SESSION_BUS_ADDRESS\" && exec cat >/dev/null");
        // The bus activates nothing installed on the machine: the keyring is started by the script.
        const QString config = writeClosedBusConfig(m_dir.path());
        ASSERT_FALSE(config.isEmpty()) << "cannot write the session bus configuration";
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")),
                        {QStringLiteral("--config-file=") + config, QStringLiteral("--"), QStringLiteral("sh"),
                         QStringLiteral("-c"), script});
        ASSERT_TRUE(m_process.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return m_process.canReadLine(); }, 20000))
            << m_process.readAllStandardError().data();
        const QByteArray line = m_process.readLine().trimmed();
        ASSERT_TRUE(line.startsWith("bus=")) << line.data();
        m_busAddress = QString::fromUtf8(line.mid(4));
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // The session bus's address, for DBUS_SESSION_BUS_ADDRESS.
    QString busAddress() const { return m_busAddress; }

    void close()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel(); // its session ends, and the keyring daemon with it
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_busAddress;
};

} // namespace vornix::test
