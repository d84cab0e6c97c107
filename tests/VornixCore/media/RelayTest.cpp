// Forced relay through a TURN server started on loopback for the test.
#include "WebRTCClientFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::waitUntil;

namespace {

class RelayTest : public ClientPairTest {
protected:
    void SetUp() override
    {
        ClientPairTest::SetUp();
        const QString turnserver = QStandardPaths::findExecutable(QStringLiteral("turnserver"));
        if (turnserver.isEmpty()) {
            GTEST_SKIP() << "coturn is not installed";
        }
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
        probe.close();
        ASSERT_TRUE(scratch.isValid());
        turn.setProcessChannelMode(QProcess::MergedChannels);
        turn.start(turnserver, {"-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", QStringLiteral("--listening-port=%1").arg(port),
                                "--min-port=49160", "--max-port=49360", "--use-auth-secret", QStringLiteral("--static-auth-secret=%1").arg(secret),
                                "--realm=vornix.test", "--fingerprint", "--no-cli", "--no-tls", "--no-dtls", "--no-multicast-peers",
                                "--allow-loopback-peers", "--log-file=stdout", "--simple-log",
                                QStringLiteral("--pidfile=%1/turn.pid").arg(scratch.path())});
        ASSERT_TRUE(turn.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] {
            output += turn.readAll();
            return output.contains("IO method") || turn.state() != QProcess::Running;
        }, 10000));
        ASSERT_EQ(turn.state(), QProcess::Running) << output.constData();
        vornix::test::spin(300); // its listeners come up right after that line
    }

    void TearDown() override
    {
        ClientPairTest::TearDown();
        if (turn.state() != QProcess::NotRunning) {
            turn.terminate();
            if (!turn.waitForFinished(3000)) {
                turn.kill();
                turn.waitForFinished(3000);
            }
        }
    }

    // Time-limited credentials the way the account service hands them out for this server.
    IceServer relayServer() const
    {
        const QString user = QStringLiteral("%1:vornix-test").arg(QDateTime::currentSecsSinceEpoch() + 3600);
        const QByteArray mac = QMessageAuthenticationCode::hash(user.toUtf8(), secret.toUtf8(), QCryptographicHash::Sha1);
        return IceServer{{QStringLiteral("turn:127.0.0.1:%1?transport=udp").arg(port)}, user, QString::fromLatin1(mac.toBase64())};
    }

    const QString secret = QStringLiteral("relay-test-secret");
    quint16 port = 0;
    QTemporaryDir scratch;
    QProcess turn;
    QByteArray output;
};

TEST_F(RelayTest, ForcedRelayConnectsThroughTheRelayAndReportsIt)
{
    setupBoth({relayServer()}, true);
    negotiate();
    waitConnected();
    host->sendData("through-the-relay");
    ASSERT_TRUE(waitUntil([&] { return !viewerDelegate->received["control"].empty(); }, 10000));

    // The selected pair is a relayed one, committed at once with reason "initial".
    ASSERT_TRUE(waitUntil([&] { return !hostDelegate->typeChanges.empty(); }, 10000));
    EXPECT_TRUE(host->isRelayed());
    EXPECT_TRUE(host->metrics().isRelayed);
    const auto& change = hostDelegate->typeChanges.front();
    EXPECT_TRUE(change.isRelayed);
    EXPECT_EQ(change.reason, "initial");
    EXPECT_TRUE(change.localType == "relay" || change.remoteType == "relay");
    EXPECT_EQ(change.appliedMaxBitrate, 12'000'000); // the relayed screen profile
    ASSERT_TRUE(host->currentPath());
    EXPECT_TRUE(host->currentPath()->isRelayed);
}

} // namespace
