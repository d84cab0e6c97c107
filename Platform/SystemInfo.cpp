/*
 * Reads the kernel release and host name through QSysInfo, cutting the release to three numbers
 * with a regular expression.
 */
#include "Platform/SystemInfo.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace vornix::platform {

QString SystemInfo::osVersion()
{
    // "6.1.0-18-amd64" -> "6.1.0"
    const QString kernel = QSysInfo::kernelVersion();
    // Minor and patch are optional, so "6.1-rc2" still matches and its absent patch is filled in,
    // giving "6.1.0".
    static const QRegularExpression re(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto m = re.match(kernel);
    if (!m.hasMatch()) {
        return QStringLiteral("0.0.0");
    }
    const QString major = m.captured(1);
    const QString minor = m.captured(2).isEmpty() ? QStringLiteral("0") : m.captured(2);
    const QString patch = m.captured(3).isEmpty() ? QStringLiteral("0") : m.captured(3);
    return major + QLatin1Char('.') + minor + QLatin1Char('.') + patch;
}

QString SystemInfo::hostName()
{
    return QSysInfo::machineHostName();
}

} // namespace vornix::platform
