/*
 * Finds desktop files and icons in the XDG folders and turns the files into entries. The folder
 * lists are built from the environment in order of precedence, and the searches walk them in that
 * order, so the order of a list decides which file wins. The full scan and the lookup of one id
 * both read through the same parser, and both let a hidden or unreadable file block the same id in
 * later folders. No result is cached, so each call looks at the disk again.
 */
#include "Platform/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

#include <map>
#include <set>

namespace vornix::platform {
namespace {

// Real desktop files are a few kilobytes; anything much larger is not one.
constexpr qint64 kMaxFileBytes = 256 * 1024;

// Works in one pass, so an escaped backslash is used up before the next character is looked at:
// two backslashes and an n give a backslash and an n, not a line break. An unknown escape keeps
// both of its characters, and a lone backslash at the end stays.
QString unescape(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        if (n == u's') {
            out += u' ';
        } else if (n == u'n') {
            out += u'\n';
        } else if (n == u't') {
            out += u'\t';
        } else if (n == u'r') {
            out += u'\r';
        } else if (n == u'\\') {
            out += u'\\';
        } else {
            out += c;
            out += n;
        }
    }
    return out;
}

bool boolValue(const QString& value)
{
    return value == QStringLiteral("true") || value == QStringLiteral("1");
}

// The fallback is used when the variable is unset, empty or holds only relative entries. For
// example "share:/opt/share" gives just /opt/share.
QStringList envFolders(const char* name, const QStringList& fallback)
{
    const QString value = qEnvironmentVariable(name);
    QStringList out;
    for (const QString& part : value.split(u':', Qt::SkipEmptyParts)) {
        // Relative entries are invalid in the XDG lists and are ignored.
        if (QDir::isAbsolutePath(part)) {
            out << part;
        }
    }
    return out.isEmpty() ? fallback : out;
}

QString dataHome()
{
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value counts as unset, as in the lists above.
    if (!home.isEmpty() && QDir::isAbsolutePath(home)) {
        return home;
    }
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QStringList dataDirs()
{
    return envFolders("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

} // namespace

std::optional<DesktopEntry> parseDesktopEntry(const QByteArray& text, const QString& id, const QString& path,
                                              const QString& locale)
{
    // The locale's keys, best first: lang_COUNTRY, then lang (any @modifier and .encoding dropped).
    QString base = locale.section(u'@', 0, 0).section(u'.', 0, 0);
    // "pt_BR.UTF-8@latin" is cut to "pt_BR" and gives the keys Name[pt_BR] and Name[pt]. A plain
    // "de" gives Name[de] as the full key and no second one.
    const QString fullKey = base.isEmpty() ? QString() : QStringLiteral("Name[") + base + u']';
    const QString langKey = base.contains(u'_') ? QStringLiteral("Name[") + base.section(u'_', 0, 0) + u']' : QString();
    QString fullName, langName;
    if (text.size() > kMaxFileBytes) {
        return std::nullopt;
    }
    // Stateless makes a sequence cut off at the end of the text an error, instead of being held
    // back for a further chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString content = decoder.decode(text);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    DesktopEntry entry;
    entry.id = id;
    entry.path = path;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (const QString& raw : content.split(u'\n')) {
        // Trimming also takes the carriage return off files with Windows line ends.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            // Only the first [Desktop Entry] group counts; actions and other groups are skipped.
            inMainGroup = !sawMainGroup && line == QStringLiteral("[Desktop Entry]");
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        // Only the first '=' splits the line, so a value may contain more of them. Lines without
        // one, or with nothing before it, are skipped.
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) {
            continue;
        }
        const QString key = line.left(eq).trimmed();
        // Trimmed before unescaping, so that a leading or trailing space written as \s survives.
        const QString value = unescape(line.mid(eq + 1).trimmed());
        if (key == QStringLiteral("Name")) {
            entry.name = value;
        } else if (!fullKey.isEmpty() && key == fullKey) {
            // Set aside until the end, since the file may list its Name keys in any order.
            fullName = value;
        } else if (!langKey.isEmpty() && key == langKey) {
            langName = value;
        } else if (key == QStringLiteral("Icon")) {
            entry.icon = value;
        } else if (key == QStringLiteral("NoDisplay")) {
            entry.noDisplay = boolValue(value);
        } else if (key == QStringLiteral("Hidden")) {
            entry.hidden = boolValue(value);
        } else if (key == QStringLiteral("StartupWMClass")) {
            entry.startupWMClass = value;
        }
    }
    if (!sawMainGroup) {
        return std::nullopt;
    }
    // An empty translation counts as none, so it cannot blank out the plain Name.
    if (!fullName.isEmpty()) {
        entry.name = fullName;
    } else if (!langName.isEmpty()) {
        entry.name = langName;
    }
    if (entry.name.isEmpty()) {
        entry.name = id;
    }
    return entry;
}

std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id)
{
    QFile file(path);
    if (file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Reads one byte past the limit: if the file grew after the size check, the parser sees it is
    // too large and refuses it rather than taking a cut-off text.
    return parseDesktopEntry(file.read(kMaxFileBytes + 1), id, path, QLocale::system().name());
}

QString desktopFileIdOf(const QString& relativePath)
{
    if (!relativePath.endsWith(QStringLiteral(".desktop")) || relativePath.startsWith(u'/')) {
        return {};
    }
    // Drops the eight characters of ".desktop": "kde/viewer.desktop" becomes "kde-viewer". A bare
    // ".desktop" leaves an empty id, which the scan skips.
    QString id = relativePath.chopped(8);
    id.replace(u'/', u'-');
    return id;
}

QStringList applicationFolders()
{
    QStringList out{dataHome() + QStringLiteral("/applications")};
    for (const QString& dir : dataDirs()) {
        out << dir + QStringLiteral("/applications");
    }
    // Keeps the first of equal folders, so the precedence stays as built.
    out.removeDuplicates();
    return out;
}

std::vector<DesktopEntry> scanDesktopEntries(const QStringList& folders)
{
    std::vector<DesktopEntry> out;
    std::set<QString> seen;
    for (const QString& folder : folders) {
        std::map<QString, QString> files; // id -> path, sorted by id
        const QDir base(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString id = desktopFileIdOf(base.relativeFilePath(path));
            if (!id.isEmpty()) {
                // If a-b.desktop and a/b.desktop share a folder, both have the id "a-b"; the path
                // met first is kept.
                files.emplace(id, path);
            }
        }
        for (const auto& [id, path] : files) {
            // The id is claimed before the file is read. Claiming it only after a good read would
            // let a later folder bring back an application the user has hidden.
            if (!seen.insert(id).second) {
                continue; // a folder earlier in the order already decided this id
            }
            const auto entry = readDesktopEntry(path, id);
            if (entry && !entry->hidden) {
                out.push_back(*entry);
            }
        }
    }
    return out;
}

std::optional<DesktopEntry> findDesktopEntry(const QString& id, const QStringList& folders)
{
    // An id becomes part of a path below, so one with a slash or a leading dot is refused.
    if (id.isEmpty() || id.contains(u'/') || id.startsWith(u'.')) {
        return std::nullopt;
    }
    for (const QString& folder : folders) {
        // "a-b-c" may be a-b-c.desktop or a/b-c.desktop and so on: try the plain file first, then
        // each dash read as a folder separator, left to right.
        QStringList candidates{id};
        for (qsizetype i = id.indexOf(u'-'); i > 0; i = id.indexOf(u'-', i + 1)) {
            QString c = id;
            c[i] = u'/';
            candidates << c;
        }
        for (const QString& rel : candidates) {
            const QString path = folder + u'/' + rel + QStringLiteral(".desktop");
            if (!QFileInfo::exists(path)) {
                continue;
            }
            auto entry = readDesktopEntry(path, id);
            // The first existing file decides. Falling through to the next folder here would
            // disagree with the scan.
            if (!entry || entry->hidden) {
                return std::nullopt;
            }
            return entry;
        }
    }
    return std::nullopt;
}

QStringList iconFolders()
{
    QStringList out{dataHome() + QStringLiteral("/icons"), QDir::homePath() + QStringLiteral("/.icons")};
    for (const QString& dir : dataDirs()) {
        out << dir + QStringLiteral("/icons");
    }
    // A second loop, so that the icons folders of all data folders come before the first pixmaps
    // folder.
    for (const QString& dir : dataDirs()) {
        out << dir + QStringLiteral("/pixmaps");
    }
    out.removeDuplicates();
    return out;
}

QString findIconFile(const QString& icon, const QStringList& folders)
{
    if (icon.isEmpty()) {
        return {};
    }
    if (QDir::isAbsolutePath(icon)) {
        // An absolute path that is no file ends the search; its name is not looked up in the
        // themes.
        return QFileInfo(icon).isFile() ? icon : QString();
    }
    if (icon.contains(u'/') || icon.startsWith(u'.')) {
        return {}; // a theme name never walks folders
    }
    // The order is the preference, with 128x128 ahead of 256x256. Folders are the outer loop,
    // though, so a 32x32 icon in the user's folder beats a 128x128 one in a system folder.
    static const QStringList sizes{QStringLiteral("128x128"), QStringLiteral("256x256"), QStringLiteral("96x96"),
                                   QStringLiteral("64x64"),   QStringLiteral("48x48"),   QStringLiteral("32x32"),
                                   QStringLiteral("scalable")};
    static const QStringList extensions{QStringLiteral(".png"), QStringLiteral(".svg"), QStringLiteral(".xpm")};
    for (const QString& folder : folders) {
        // Pixmaps folders are flat: the files lie directly inside, with no theme or size level.
        if (folder.endsWith(QStringLiteral("/pixmaps"))) {
            for (const QString& ext : extensions) {
                const QString path = folder + u'/' + icon + ext;
                if (QFileInfo(path).isFile()) {
                    return path;
                }
            }
            continue;
        }
        for (const QString& size : sizes) {
            for (const QString& ext : extensions) {
                const QString path =
                    folder + QStringLiteral("/hicolor/") + size + QStringLiteral("/apps/") + icon + ext;
                if (QFileInfo(path).isFile()) {
                    return path;
                }
            }
        }
    }
    return {};
}

} // namespace vornix::platform
