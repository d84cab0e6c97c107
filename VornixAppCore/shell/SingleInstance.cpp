#include "VornixAppCore/shell/SingleInstance.h"

#include "Platform/FileLock.h"
#include "Platform/Paths.h"
#include "VornixAppCore/shell/DeepLink.h"
#include "VornixCore/events/VUru.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

namespace vornix::shell {

namespace {
constexpr int messageTimeoutMs = 2000;
constexpr int handOverRetryMs = 100;
} // namespace

QString SingleInstance::socketPath(const QString& applicationId, const QString& profileKey)
{
    // Qt's runtime location would fall back to a folder in /tmp when XDG_RUNTIME_DIR is unset.
    const QString folder = platform::Paths::runtimeDir();
    platform::Paths::makeDirs(folder);
    const QByteArray digest =
        QCryptographicHash::hash(profileKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return folder + u'/' + applicationId + u'-' + QString::fromLatin1(digest) + QStringLiteral(".sock");
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), m_path(std::move(socketPath)) {}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock, so the next holder never finds this one's socket.
    if (m_server)
        m_server->close(); // removes the socket file, so the next launch becomes the instance
}

bool SingleInstance::claim()
{
    if (isClaimed())
        return true;
    // The kernel lets the lock go with its holder, so one left by a crash never blocks a launch.
    auto lock = std::make_unique<platform::FileLock>(m_path + QStringLiteral(".lock"), platform::FileLock::Wait::never);
    if (!lock->held())
        return false;
    m_lock = std::move(lock);
    return true;
}

bool SingleInstance::isClaimed() const
{
    return m_lock && m_lock->held();
}

bool SingleInstance::handOver(const QStringList& links, int waitMs) const
{
    const QDeadlineTimer deadline(waitMs);
    const QList<std::optional<QString>> messages = [&] {
        QList<std::optional<QString>> out;
        if (links.isEmpty())
            out << std::nullopt;
        for (const QString& link : links)
            out << link;
        return out;
    }();
    for (const auto& message : messages) {
        // The holder of the lock may still be starting: it listens once its log is open.
        while (!forward(message)) {
            if (deadline.hasExpired()) {
                VUru::log(QStringLiteral("[App] the running instance did not take a relaunch message"));
                return false;
            }
            QThread::msleep(handOverRetryMs);
        }
    }
    return true;
}

bool SingleInstance::forward(const std::optional<QString>& link, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const QByteArray body = link ? link->toUtf8() : QByteArray();
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), frame.data());
    frame += body;
    socket.write(frame);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The instance closes the connection once it has the message.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    if (!claim()) {
        VUru::log(QStringLiteral("[App] another instance of this profile is running; not listening"));
        return false;
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        // This process holds the lock, so what lies there belongs to an instance that is gone.
        QLocalServer::removeServer(m_path);
        if (!server->listen(m_path)) {
            VUru::log(QStringLiteral("[App] single-instance socket not available: ") + server->errorString());
            delete server;
            return false;
        }
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    m_server = server;
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        QTimer::singleShot(messageTimeoutMs, socket, [socket] {
            VUru::log(QStringLiteral("[App] dropped a relaunch message that did not arrive in time"));
            socket->abort();
        });
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket)
{
    if (socket->property("done").toBool() || socket->bytesAvailable() < 4)
        return;
    uchar header[4];
    socket->peek(reinterpret_cast<char*>(header), 4);
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length > static_cast<quint32>(maxDeepLinkLength) * 4) { // UTF-8 of the longest link
        socket->setProperty("done", true);
        VUru::log(QStringLiteral("[App] dropped a relaunch message of %1 bytes").arg(length));
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + static_cast<qint64>(length))
        return;
    socket->read(4);
    const QString link = QString::fromUtf8(socket->read(length));
    socket->setProperty("done", true);
    socket->disconnectFromServer();
    if (link.isEmpty()) {
        emit reopenRequested();
        return;
    }
    VUru::log(QStringLiteral("[App] link from a relaunch: ") + deepLinkLogForm(link));
    emit linkReceived(link);
}

} // namespace vornix::shell
