/*
 * Maps a settings page and a desktop name to a program with arguments, starts that program, and
 * tells from the session kind whether the screen can be captured. The decisions sit in functions
 * that take the environment, the portal's presence and the program lookup as parameters; thin
 * wrappers supply the real values. Opening a page goes through the same lookup, so a page without
 * a command starts nothing.
 */
#include "Platform/SettingsPages.h"

#include "Platform/ScreenCast.h"

#include <QProcess>
#include <QStandardPaths>

namespace vornix::platform {

namespace {

bool isDesktop(const QString& desktop, const char* name)
{
    // XDG_CURRENT_DESKTOP may list several names: "ubuntu:GNOME" splits into two entries, and the
    // second matches GNOME whatever its case.
    const QStringList names = desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& entry : names) {
        if (entry.trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

std::optional<SettingsPageCommand> settingsPageCommand(SettingsPage page, const QString& desktop,
                                                       const std::function<QString(const QString&)>& findExecutable)
{
    const auto command = [&](const QString& program, QStringList arguments) -> std::optional<SettingsPageCommand> {
        const QString path = findExecutable(program);
        // A desktop whose settings program is not installed is treated like one without a page.
        if (path.isEmpty())
            return std::nullopt;
        return SettingsPageCommand{path, std::move(arguments)};
    };
    switch (page) {
    case SettingsPage::startupApplications:
        if (isDesktop(desktop, "KDE"))
            return command(QStringLiteral("systemsettings"), {QStringLiteral("kcm_autostart")});
        if (isDesktop(desktop, "GNOME") || isDesktop(desktop, "Unity"))
            return command(QStringLiteral("gnome-tweaks"), {});
        if (isDesktop(desktop, "XFCE"))
            return command(QStringLiteral("xfce4-session-settings"), {});
        if (isDesktop(desktop, "MATE"))
            return command(QStringLiteral("mate-session-properties"), {});
        if (isDesktop(desktop, "X-Cinnamon"))
            return command(QStringLiteral("cinnamon-settings"), {QStringLiteral("startup")});
        return std::nullopt;
    case SettingsPage::screenCapture:
    case SettingsPage::accessibility:
        // An X11 session grants both to every program of the user; no desktop has a page for them.
        return std::nullopt;
    }
    // Reached only by a value outside the enumeration; every named page returns inside the switch.
    return std::nullopt;
}

bool screenCaptureAllowed(const SessionEnvironment& environment, bool portalPresent)
{
    switch (desktopSessionKind(environment)) {
    case DesktopSessionKind::x11: return true;
    case DesktopSessionKind::wayland: return portalPresent;
    case DesktopSessionKind::none: return false;
    }
    return false;
}

bool screenCaptureAllowed()
{
    const SessionEnvironment environment = sessionEnvironment();
    // The && asks for the portal only in a Wayland session; the other kinds are decided without
    // its answer.
    return screenCaptureAllowed(environment, isWaylandSession(environment) && systemScreenCast().available());
}

std::optional<SettingsPageCommand> systemSettingsPageCommand(SettingsPage page)
{
    return settingsPageCommand(page, qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                               [](const QString& name) { return QStandardPaths::findExecutable(name); });
}

bool openSettingsPage(SettingsPage page)
{
    const auto command = systemSettingsPageCommand(page);
    if (!command)
        return false;
    // True means the program was started, not that its page appeared; the detached process
    // outlives the app.
    return QProcess::startDetached(command->program, command->arguments);
}

} // namespace vornix::platform
