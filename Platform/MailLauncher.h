#pragma once
// Opens the desktop's default mail application, without an address: its desktop id is asked of
// xdg-mime, its desktop entry is found in the XDG data folders and started with gio. Fixed
// programs with argument lists only; nothing goes through a shell or a URL opener.
#include <QString>

#include <optional>

namespace vornix::platform::MailLauncher {

// A bare desktop file name: letters, digits, ".", "-" and "_", ending in ".desktop", no path.
bool isWellFormedDesktopId(const QString& id);
// The first line of xdg-mime's answer when it is a well-formed desktop id.
std::optional<QString> desktopIdFromAnswer(const QByteArray& answer);
// Starts the lookup and the launch in the background; nothing happens when no handler is set.
void openDefaultMailApplication();

} // namespace vornix::platform::MailLauncher
