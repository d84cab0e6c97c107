#pragma once
// One request to a running app's automation probe, over its socket in the app's data folder.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>

namespace vornix::test {

// The parsed answer; empty when the probe does not answer.
inline QJsonObject askProbe(const QString& dataDir, const QByteArray& request)
{
    QLocalSocket socket;
    socket.connectToServer(dataDir + QStringLiteral("/automation.sock"));
    if (!socket.waitForConnected(1000))
        return {};
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(1000))
        return {};
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(3000))
            return {};
    }
    return QJsonDocument::fromJson(socket.readLine()).object();
}

} // namespace vornix::test
