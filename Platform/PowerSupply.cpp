#include "Platform/PowerSupply.h"

#include <QDir>
#include <QFile>

namespace vornix::platform {

namespace {
QString readSmall(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(64)).trimmed();
}
} // namespace

bool hasInternalBattery(const QString& sysfsRoot)
{
    const QDir root(sysfsRoot);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString dir = root.filePath(name);
        if (readSmall(dir + QStringLiteral("/type")) != QLatin1String("Battery")) {
            continue;
        }
        if (readSmall(dir + QStringLiteral("/scope")) == QLatin1String("Device")) {
            continue;
        }
        return true;
    }
    return false;
}

} // namespace vornix::platform
