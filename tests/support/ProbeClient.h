#pragma once
// One request to a running app's automation probe, over its socket in the app's data folder.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>

namespace vornix::test {

// How long an answer may take. On a busy machine an app may be away from its event loop for
// seconds (a window or a pipeline being made); a request given up too early is still carried out
// later, so the test would take a click that happens for one that did not.
inline constexpr int probeAnswerLimitMs = 20000;

// The parsed answer; empty when the probe does not answer within `limitMs`.
inline QJsonObject askProbe(const QString& dataDir, const QByteArray& request, int limitMs = probeAnswerLimitMs)
{
    QLocalSocket socket;
    socket.connectToServer(dataDir + QStringLiteral("/automation.sock"));
    if (!socket.waitForConnected(1000))
        return {};
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(limitMs))
        return {};
    QDeadlineTimer deadline(limitMs);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
    return QJsonDocument::fromJson(socket.readLine()).object();
}

} // namespace vornix::test
