/*
 * Writes, inspects and deletes one .desktop file, whose path is the folder, the app id and a fixed
 * suffix. Nothing is cached: state(), install() and remove() each look at the disk afresh, so a
 * change made by the desktop's settings counts at once. install() asks state() first and gives way
 * to an entry that is switched off. The Exec value passes through two layers, quoting in
 * execValue() and then string escapes in escapedValue(), and programOf() undoes them in reverse
 * order.
 */
#include "Platform/AutostartFile.h"

#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace vornix::platform {

namespace {

// An entry is a small file; anything larger is not ours to parse.
constexpr qint64 kMaximumEntryBytes = 64 * 1024;

struct EntryKeys {
    bool hasGroup = false;
    QString exec;
    bool hidden = false;
    bool gnomeDisabled = false;
};

bool isTrue(const QString& value)
{
    return value.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Later duplicates replace earlier ones, since each match simply assigns. Only the value false, in
// any letter case, sets gnomeDisabled; a missing or odd value leaves the entry switched on.
EntryKeys readKeys(const QByteArray& text)
{
    EntryKeys keys;
    bool inGroup = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Another header ends the group, so an Exec under [Desktop Action New] does not
            // replace the main one.
            inGroup = line == QLatin1String("[Desktop Entry]");
            keys.hasGroup = keys.hasGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without '=' (-1) and lines with an empty key (0). The split is at the first
        // '=', so Exec=env A=1 keeps env A=1 as its value.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec"))
            keys.exec = value;
        else if (key == QLatin1String("Hidden"))
            keys.hidden = isTrue(value);
        else if (key == QLatin1String("X-GNOME-Autostart-enabled"))
            keys.gnomeDisabled = value.trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
    }
    return keys;
}

// The string-type escapes of a desktop entry value (\s \n \t \r \\).
QString unescapedValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    // A single pass from left to right consumes both characters of an escape, so a doubled
    // backslash followed by n gives a backslash and an n, not a line break.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else {
            // An unknown escape keeps its backslash, so programOf() can still see the \$ of a
            // hand-written entry.
            out += c;
            out += next;
        }
    }
    return out;
}

} // namespace

QString AutostartFile::escapedValue(const QString& value)
{
    QString out = value;
    // Backslashes go first; done later, this step would double the ones that the other
    // replacements add.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    out.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return out;
}

AutostartFile::AutostartFile(QString appId, QString appName, QString executable, QString folder)
    : m_appId(std::move(appId))
    , m_appName(std::move(appName))
    , m_executable(std::move(executable))
    , m_folder(std::move(folder))
{
}

QString AutostartFile::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString AutostartFile::path() const
{
    return m_folder + QLatin1Char('/') + m_appId + QStringLiteral(".desktop");
}

AutostartState AutostartFile::state() const
{
    QFile file(path());
    if (!file.exists())
        return AutostartState::absent;
    // An entry that cannot be opened or is too large counts as programMissing, so install() goes
    // on to replace it.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumEntryBytes)
        return AutostartState::programMissing;
    const EntryKeys keys = readKeys(file.read(kMaximumEntryBytes));
    if (!keys.hasGroup)
        return AutostartState::programMissing;
    // Checked before the program, so an entry that is switched off stays so even when its program
    // is gone, and install() leaves it alone.
    if (keys.hidden || keys.gnomeDisabled)
        return AutostartState::switchedOff;
    const QString program = programOf(keys.exec);
    if (program.isEmpty())
        return AutostartState::programMissing;
    const QString resolved = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    const QFileInfo info(resolved);
    if (resolved.isEmpty() || !info.isFile() || !info.isExecutable())
        return AutostartState::programMissing;
    return AutostartState::enabled;
}

std::optional<QString> AutostartFile::install() const
{
    // Returns the same nullopt as a successful write; a caller that needs to tell them apart asks
    // state().
    if (state() == AutostartState::switchedOff)
        return std::nullopt;
    if (m_executable.isEmpty())
        return QStringLiteral("The application's own path is unknown.");
    if (!Paths::makeDirs(m_folder, 0700))
        return QStringLiteral("The folder %1 could not be created.").arg(m_folder);
    QByteArray text("[Desktop Entry]\n");
    text += "Type=Application\n";
    text += "Name=" + escapedValue(m_appName).toUtf8() + '\n';
    // For /opt/a$b, execValue() gives "/opt/a\$b" with its quotes and escapedValue() doubles the
    // backslash; programOf() first halves it, then drops it.
    text += "Exec=" + escapedValue(execValue(m_executable)).toUtf8() + '\n';
    text += "Icon=" + escapedValue(m_appId).toUtf8() + '\n';
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    if (!writeFileAtomically(path(), text, 0644))
        return QStringLiteral("%1 could not be written.").arg(path());
    return std::nullopt;
}

std::optional<QString> AutostartFile::remove() const
{
    QFile file(path());
    if (!file.exists())
        return std::nullopt;
    if (!file.remove())
        return QStringLiteral("%1 could not be removed: %2").arg(path(), file.errorString());
    return std::nullopt;
}

QString AutostartFile::execValue(const QString& program)
{
    // Inside double quotes the Exec rules leave only ", `, $ and \ to escape; a literal % is %%.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString AutostartFile::programOf(const QString& rawExec)
{
    const QString exec = unescapedValue(rawExec).trimmed();
    if (exec.isEmpty())
        return {};
    QString program;
    // In the quoted form a backslash makes the next character literal and %% becomes %, so
    // "/opt/My App/50%%" yields /opt/My App/50%.
    if (exec.startsWith(QLatin1Char('"'))) {
        for (qsizetype i = 1; i < exec.size(); ++i) {
            QChar c = exec.at(i);
            if (c == QLatin1Char('"'))
                return program;
            if (c == QLatin1Char('\\') && i + 1 < exec.size())
                c = exec.at(++i);
            else if (c == QLatin1Char('%') && i + 1 < exec.size() && exec.at(i + 1) == QLatin1Char('%'))
                ++i;
            program += c;
        }
        return {}; // no closing quote
    }
    // Unquoted, the first space ends the program: /usr/bin/app --hidden yields /usr/bin/app.
    const qsizetype space = exec.indexOf(QLatin1Char(' '));
    program = space < 0 ? exec : exec.left(space);
    program.replace(QLatin1String("%%"), QLatin1String("%"));
    return program;
}

} // namespace vornix::platform
