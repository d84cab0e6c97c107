#pragma once
// The desktop's own switch for showing icons on the desktop, for the desktops that have one. Each
// is read and written by running that desktop's fixed configuration command directly (never
// through a shell, never stopping or restarting any process): Xfce's xfconf, the GSettings keys of
// MATE and Cinnamon, GNOME's desktop-icons extension (else the file manager's old key), and KDE
// Plasma's folder-view filter through the shell's scripting. Bare window managers have no setting.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::platform {

class DesktopIconSetting {
public:
    virtual ~DesktopIconSetting() = default;
    // Which desktop's switch this is ("XFCE", "MATE", "Cinnamon", "GNOME", "KDE").
    virtual QString desktop() const = 0;
    // The switch's current value as the desktop writes it; nothing when it cannot be read.
    virtual std::optional<QString> read() = 0;
    // Sets the switch; false when the desktop refused.
    virtual bool write(const QString& value) = 0;
    // The value that shows no icons.
    virtual QString hiddenValue() const = 0;
};

// Runs a program with arguments (no shell) and waits at most a few seconds; its standard output,
// or nothing when it could not start, timed out or exited with an error.
using CommandRunner = std::function<std::optional<QString>(const QString& program, const QStringList& arguments)>;
CommandRunner systemCommandRunner();

// The switch of the desktop named by $XDG_CURRENT_DESKTOP (a colon-separated list, first match
// wins); nothing when that desktop has none.
std::unique_ptr<DesktopIconSetting> desktopIconSettingFor(const QString& currentDesktop, CommandRunner run);
std::unique_ptr<DesktopIconSetting> systemDesktopIconSetting();

} // namespace vornix::platform
