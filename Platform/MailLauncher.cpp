#include "Platform/MailLauncher.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace vornix::platform::MailLauncher {

bool isWellFormedDesktopId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*\\.desktop$"));
    return id.size() <= 255 && pattern.match(id).hasMatch();
}

std::optional<QString> desktopIdFromAnswer(const QByteArray& answer)
{
    const QString first = QString::fromUtf8(answer).section(u'\n', 0, 0).trimmed();
    if (!isWellFormedDesktopId(first))
        return std::nullopt;
    return first;
}

void openDefaultMailApplication()
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (xdgMime.isEmpty() || gio.isEmpty()) {
        Log::text(QStringLiteral("[Onboarding] no mail application: xdg-mime or gio is missing"));
        return;
    }
    auto* query = new QProcess(QCoreApplication::instance());
    query->setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(query, &QProcess::finished, query, [query, gio](int exitCode, QProcess::ExitStatus status) {
        query->deleteLater();
        const auto id = status == QProcess::NormalExit && exitCode == 0
                            ? desktopIdFromAnswer(query->readAllStandardOutput())
                            : std::nullopt;
        const QString entry = id ? QStandardPaths::locate(QStandardPaths::ApplicationsLocation, *id) : QString();
        if (entry.isEmpty()) {
            Log::text(QStringLiteral("[Onboarding] no default mail application"));
            return;
        }
        if (!QProcess::startDetached(gio, {QStringLiteral("launch"), entry}))
            Log::text(QStringLiteral("[Onboarding] the mail application did not start"));
    });
    QObject::connect(query, &QProcess::errorOccurred, query, [query](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            query->deleteLater();
    });
    query->start(xdgMime,
                 {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
}

} // namespace vornix::platform::MailLauncher
