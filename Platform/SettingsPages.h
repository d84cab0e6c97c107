#pragma once
// The desktop's own settings pages for what the app asks the user to change there. Only a page
// that exists on this desktop is opened (as an argument list, never through a shell); where none
// exists the caller shows the page's text instead, which says plainly what to do on Linux.
#include "Platform/DesktopSession.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vornix::platform {

enum class SettingsPage {
    startupApplications, // where the launch-at-login entry is switched on or off
    screenCapture,       // the permission to capture the screen
    accessibility,       // the permission to control this computer's input
};

struct SettingsPageCommand {
    QString program;
    QStringList arguments;
    bool operator==(const SettingsPageCommand&) const = default;
};

// The command that opens `page` on `desktop` (the value of XDG_CURRENT_DESKTOP, entries separated
// by ':'), given how programs are found; nothing when this desktop has no such page.
std::optional<SettingsPageCommand> settingsPageCommand(SettingsPage page, const QString& desktop,
                                                       const std::function<QString(const QString&)>& findExecutable);

// Whether this session lets the app capture the screen: an X11 session does (every program of the
// user may), a Wayland session does where its screen-cast portal answers (`portalPresent`; the
// portal's dialog then asks the user at each share without a kept grant), a process without a
// display does not.
bool screenCaptureAllowed(const SessionEnvironment& environment, bool portalPresent);
bool screenCaptureAllowed();

// The command that opens `page` on this desktop (XDG_CURRENT_DESKTOP, programs on PATH); nothing
// when it has none.
std::optional<SettingsPageCommand> systemSettingsPageCommand(SettingsPage page);

// Opens the page on this desktop; false when there is none or it could not be started.
bool openSettingsPage(SettingsPage page);

} // namespace vornix::platform
