#include "Platform/FileReveal.h"

#include "Platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace vornix::platform {

bool revealInFileManager(const QString& path)
{
    const QString uri = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{uri} << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return true;
        }
    }
    // The folder only, as an argument list: the received file is never opened.
    const QString folder = QString::fromLatin1(QUrl::fromLocalFile(QFileInfo(path).absolutePath()).toEncoded());
    if (QProcess::startDetached(QStringLiteral("xdg-open"), {folder})) {
        return true;
    }
    Log::print(QStringLiteral("[Tosslet] No file manager to show the file in"));
    return false;
}

} // namespace vornix::platform
