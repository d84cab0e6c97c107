#pragma once
// A TURN server (coturn) started on loopback with time-limited credentials the way the account
// service hands them out, a network that loses packets on demand, and the two-client fixture that
// uses them. Tests skip without coturn.
#include "VornixCore/media/MediaEngine.h"
#include "WebRTCClientFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <atomic>
#include <memory>

namespace vornix::media::test {

class LoopbackTurnServer {
public:
    ~LoopbackTurnServer() { stop(); }

    static bool isInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("turnserver")).isEmpty(); }

    // Starts the server; an empty text on success, else what went wrong.
    QString start()
    {
        const QString turnserver = QStandardPaths::findExecutable(QStringLiteral("turnserver"));
        if (turnserver.isEmpty()) {
            return QStringLiteral("coturn is not installed");
        }
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::LocalHost, 0)) {
            return QStringLiteral("no free UDP port");
        }
        m_port = probe.localPort();
        probe.close();
        if (!m_scratch.isValid()) {
            return QStringLiteral("no scratch folder");
        }
        m_turn.setProcessChannelMode(QProcess::MergedChannels);
        m_turn.start(turnserver,
                     {"-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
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
            socket.writeDatagram(request, QHostAddress::LocalHost, m_port);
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

    IceServer iceServer() const
    {
        const QString user = QStringLiteral("%1:vornix-test").arg(QDateTime::currentSecsSinceEpoch() + 3600);
        const QByteArray mac =
            QMessageAuthenticationCode::hash(user.toUtf8(), m_secret.toUtf8(), QCryptographicHash::Sha1);
        return IceServer{
            {QStringLiteral("turn:127.0.0.1:%1?transport=udp").arg(m_port)}, user, QString::fromLatin1(mac.toBase64())};
    }

private:
    const QString m_secret = QStringLiteral("relay-test-secret");
    quint16 m_port = 0;
    QTemporaryDir m_scratch;
    QProcess m_turn;
    QByteArray m_output;
};

// A network that, while lossy, loses every fourth packet of the screen line (payload type 96) and
// every other video packet (retransmissions among them, so the loss stays loss); audio, RTCP, DTLS
// and STUN always pass. Installed for the connections made while it lives.
class LossyNetwork {
public:
    LossyNetwork()
    {
        auto lossy = m_lossy;
        auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
        MediaEngine::shared().setOutgoingPacketFilter([lossy, counter](const std::uint8_t* data, std::size_t size) {
            if (!lossy->load() || size < 12 || (data[0] >> 6) != 2) {
                return true; // not RTP or RTCP (STUN, DTLS), or no loss now
            }
            const int type = data[1] & 0x7f;
            if ((type >= 64 && type <= 95) || type == 111) {
                return true; // RTCP, audio
            }
            return type == 96 && counter->fetch_add(1) % 4 != 0;
        });
    }
    ~LossyNetwork() { MediaEngine::shared().setOutgoingPacketFilter({}); }
    LossyNetwork(const LossyNetwork&) = delete;
    LossyNetwork& operator=(const LossyNetwork&) = delete;
    void setLossy(bool lossy) { m_lossy->store(lossy); }

private:
    std::shared_ptr<std::atomic<bool>> m_lossy = std::make_shared<std::atomic<bool>>(false);
};

class RelayTest : public ClientPairTest {
protected:
    void SetUp() override
    {
        ClientPairTest::SetUp();
        if (!LoopbackTurnServer::isInstalled()) {
            GTEST_SKIP() << "coturn is not installed";
        }
        const QString error = turn.start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    void TearDown() override
    {
        ClientPairTest::TearDown();
        turn.stop();
    }

    IceServer relayServer() const { return turn.iceServer(); }

    LoopbackTurnServer turn;
};

} // namespace vornix::media::test
