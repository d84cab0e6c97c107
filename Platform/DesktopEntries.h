#pragma once
// The installed applications as the desktop lists them: `.desktop` files in the XDG data folders.
// Only five keys are read (Name, Icon, NoDisplay, Hidden, StartupWMClass); nothing in a file is ever executed or
// activated. Precedence follows XDG: the user's folder first, then $XDG_DATA_DIRS in order; the
// first file of a desktop-file id wins, and a winning file marked Hidden removes the id.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vornix::platform {

struct DesktopEntry {
    QString id;   // the desktop-file id: path below applications/, '/' as '-', without ".desktop"
    QString name; // Name (the id when the file gives none)
    QString icon; // Icon: a theme name or an absolute path; may be empty
    bool noDisplay = false;
    bool hidden = false;
    QString startupWMClass; // StartupWMClass: the WM_CLASS its windows carry, when not the id
    QString path;           // the file it came from
    bool operator==(const DesktopEntry&) const = default;
};

// Reads one file's entry; nothing when the file is no readable desktop entry (missing, too large,
// not UTF-8, no [Desktop Entry] group). `id` is given by the caller (it depends on the folder).
std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id);
// The same from text, for files already read. `locale` ("de_DE", "pt_BR@latin"; empty: none) picks
// a localized Name: Name[lang_COUNTRY] before Name[lang] before Name.
std::optional<DesktopEntry> parseDesktopEntry(const QByteArray& text, const QString& id, const QString& path = {},
                                              const QString& locale = {});

// The desktop-file id of `relativePath` below an applications/ folder; empty when it is no
// desktop file.
QString desktopFileIdOf(const QString& relativePath);

// The applications/ folders in precedence order: $XDG_DATA_HOME (default ~/.local/share), then
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
QStringList applicationFolders();

// Every desktop-file id with its winning entry, in precedence order of the folders, ids sorted
// within a folder. Hidden winners are left out; NoDisplay ones are kept (the caller decides).
std::vector<DesktopEntry> scanDesktopEntries(const QStringList& folders = applicationFolders());
// The winning entry of one id, unless it is hidden.
std::optional<DesktopEntry> findDesktopEntry(const QString& id, const QStringList& folders = applicationFolders());

// The folders icon themes live in ($XDG_DATA_HOME/icons, ~/.icons, $XDG_DATA_DIRS/icons) followed
// by the legacy pixmaps folders.
QStringList iconFolders();
// The file of an icon named by a desktop entry: an absolute path as it stands (when it exists),
// else a theme name searched in the hicolor theme (larger raster sizes first, then scalable) and
// the pixmaps folders. Empty when nothing is found.
QString findIconFile(const QString& icon, const QStringList& folders = iconFolders());

} // namespace vornix::platform
