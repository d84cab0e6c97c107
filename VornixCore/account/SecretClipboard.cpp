#include "VornixCore/account/SecretClipboard.h"

#include "VornixCore/collaboration/ClipboardSync.h"

#include <QStringList>

namespace vornix::account {

std::unique_ptr<QMimeData> concealedText(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    // The convention of password managers on Linux, and the marks clipboard sync also skips.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    for (const QString& type : collaboration::ClipboardSync::doNotSyncTypes()) {
        if (type.endsWith(QLatin1String("ConcealedType"))) {
            data->setData(type, QByteArray());
        }
    }
    return data;
}

QString joinedBackupCodes(const QStringList& codes)
{
    return codes.join(QLatin1Char('\n'));
}

} // namespace vornix::account
