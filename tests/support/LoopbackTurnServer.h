#pragma once
// A TURN server (Debian's coturn) started on loopback with a shared secret, the way the account
// service's relay credentials expect, for tests of the relayed path. Tests skip without coturn.
#include "TestUtil.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QMessageAuthenticationCode>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <optional>

namespace vornix::test {

class LoopbackTurnServer {
public:
    ~LoopbackTurnServer() { stop(); }

    // The machine's first IPv4 address that is not loopback: an app's ICE agent gathers on its
    // interfaces, not on loopback, and reaches a server there. None without such an interface.
    static std::optional<QHostAddress> interfaceAddress()
    {
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
            if (!(i.flags() & QNetworkInterface::IsUp) || (i.flags() & QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry& e : i.addressEntries()) {
                if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    return e.ip();
            }
        }
        return std::nullopt;
    }

    static bool isInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("turnserver")).isEmpty(); }

    // Starts the server on `address` (loopback unless told); an empty text on success, else what
    // went wrong.
    QString start(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
    {
        m_address = address;
        const QString turnserver = QStandardPaths::findExecutable(QStringLiteral("turnserver"));
        if (turnserver.isEmpty()) {
            return QStringLiteral("coturn is not installed");
        }
        QUdpSocket probe;
        if (!probe.bind(m_address, 0)) {
            return QStringLiteral("no free UDP port");
        }
        m_port = probe.localPort();
        probe.close();
        if (!m_scratch.isValid()) {
            return QStringLiteral("no scratch folder");
        }
        m_turn.setProcessChannelMode(QProcess::MergedChannels);
        m_turn.start(turnserver,
                     {"-n", "--listening-ip=" + m_address.toString(), "--relay-ip=" + m_address.toString(),
                      QStringLiteral("--listening-port=%1").arg(m_port), "--min-port=49160", "--max-port=49360",
                      "--use-auth-secret", QStringLiteral("--static-auth-secret=%1").arg(m_secret),
                      "--realm=vornix.test", "--fingerprint", "--no-cli", "--no-tls", "--no-dtls",
                      "--no-multicast-peers", "--allow-loopback-peers", "--log-file=stdout", "--simple-log",
                      QStringLiteral("--pidfile=%1/turn.pid").arg(m_scratch.path())});
        if (!m_turn.waitForStarted(5000)) {
            return QStringLiteral("turnserver did not start");
        }
        vornix::test::waitUntil(
            [&] {
                m_output += m_turn.readAll();
                return m_output.contains("IO method") || m_turn.state() != QProcess::Running;
            },
            10000);
        if (m_turn.state() != QProcess::Running) {
            return QString::fromUtf8(m_output);
        }
        // Its listeners come up after that line: ready once it answers on its port.
        if (!answersStun()) {
            m_output += m_turn.readAll();
            return QStringLiteral("turnserver does not answer on port %1: %2")
                .arg(m_port)
                .arg(QString::fromUtf8(m_output));
        }
        return {};
    }

    // A STUN binding request to the server's UDP port and its success answer. A request sent before
    // the listener exists is lost, so an unanswered one is sent again.
    bool answersStun()
    {
        QUdpSocket socket;
        QByteArray request(20, '\0');
        request[1] = 0x01; // Binding Request, no attributes
        const char cookie[] = {0x21, 0x12, static_cast<char>(0xA4), 0x42};
        for (int i = 0; i < 4; ++i) {
            request[4 + i] = cookie[i];
        }
        for (int i = 8; i < 20; ++i) {
            request[i] = static_cast<char>(i); // transaction id
        }
        // A busy machine can take seconds to bring the listeners up: a generous limit, and anything
        // but the answer to this request is read and passed over.
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && m_turn.state() == QProcess::Running) {
            socket.writeDatagram(request, m_address, m_port);
            while (socket.waitForReadyRead(200)) {
                while (socket.hasPendingDatagrams()) {
                    QByteArray answer(static_cast<int>(socket.pendingDatagramSize()), '\0');
                    socket.readDatagram(answer.data(), answer.size());
                    if (answer.size() >= 20 && answer[0] == 0x01 && answer[1] == 0x01 // Binding Success
                        && answer.mid(8, 12) == request.mid(8, 12)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    void stop()
    {
        if (m_turn.state() != QProcess::NotRunning) {
            m_turn.terminate();
            if (!m_turn.waitForFinished(3000)) {
                m_turn.kill();
                m_turn.waitForFinished(3000);
            }
        }
    }

    // Time-limited credentials as the account service hands them out (RFC-style TURN REST:
    // "<expiry>:<name>" and the secret's HMAC-SHA1 of it), valid for an hour.
    QString uri() const { return QStringLiteral("turn:%1:%2?transport=udp").arg(m_address.toString()).arg(m_port); }
    const QString& secret() const { return m_secret; }
    QString username() const { return QStringLiteral("%1:vornix-test").arg(QDateTime::currentSecsSinceEpoch() + 3600); }
    QString password(const QString& user) const
    {
        return QString::fromLatin1(
            QMessageAuthenticationCode::hash(user.toUtf8(), m_secret.toUtf8(), QCryptographicHash::Sha1).toBase64());
    }

private:
    const QString m_secret = QStringLiteral("relay-test-secret");
    QHostAddress m_address;
    quint16 m_port = 0;
    QTemporaryDir m_scratch;
    QProcess m_turn;
    QByteArray m_output;
};

} // namespace vornix::test
