#pragma once
// The application's entry in the desktop's autostart folder ($XDG_CONFIG_HOME/autostart): the
// freedesktop way of starting at login. The desktop's own startup-applications settings switch an
// entry off by writing Hidden=true or X-GNOME-Autostart-enabled=false into it; that choice is read
// here and never overwritten by install().
#include <QString>

#include <optional>

namespace vornix::platform {

enum class AutostartState {
    enabled,        // the entry exists, is switched on and starts a program that exists
    absent,         // no entry
    switchedOff,    // the entry exists but the user switched it off in the desktop's settings
    programMissing, // the entry starts a program that no longer exists (the copy moved)
};

class AutostartFile {
public:
    // `appId` names the file (appId + ".desktop"); `executable` is what the entry starts.
    AutostartFile(QString appId, QString appName, QString executable, QString folder = defaultFolder());

    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static QString defaultFolder();

    QString path() const;
    AutostartState state() const;
    // Writes the entry (0644, atomically) unless the user switched an existing one off. The error
    // text when it cannot be written.
    std::optional<QString> install() const;
    // Removes the entry; no entry is no error.
    std::optional<QString> remove() const;

    // The Exec value for `program`: quoted and escaped so that spaces, quotes, '$', '`', '\\' and
    // '%' in the path stay literal.
    static QString execValue(const QString& program);
    // `value` with the string escapes of a desktop entry value (backslash, line breaks, tabs).
    static QString escapedValue(const QString& value);
    // The program an Exec value (as it stands in the file) starts (its first argument, unquoted); empty when it is
    // malformed.
    static QString programOf(const QString& execValue);

private:
    QString m_appId;
    QString m_appName;
    QString m_executable;
    QString m_folder;
};

} // namespace vornix::platform
