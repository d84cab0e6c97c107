/*
 * Reads and changes whether the desktop shows icons, by running each desktop's own command-line
 * tool. The name of the current desktop picks one setting object, and that object does its work
 * through the command runner it was given, so another runner can stand in for real processes.
 * Values are plain strings whose meaning belongs to the object that returned them. To hide the
 * icons and bring them back, a caller reads the value, writes the hidden value and later writes
 * the first value again. A read without an answer means the state is unknown, not that the icons
 * are hidden.
 */
#include "Platform/DesktopIconSetting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace vornix::platform {
namespace {

// Applies once to the start and once to the finish, so a command can block its caller for up to
// about ten seconds before it is killed.
constexpr int kCommandTimeoutMs = 5000;

// A switch behind a GSettings key holding a Bool.
class GSettingsSwitch final : public DesktopIconSetting {
public:
    // The desktop's name and the schema are passed in because MATE, Cinnamon and older GNOME
    // releases share this class.
    GSettingsSwitch(QString desktop, QString schema, QString key, CommandRunner run)
        : m_desktop(std::move(desktop))
        , m_schema(std::move(schema))
        , m_key(std::move(key))
        , m_run(std::move(run))
    {
    }
    QString desktop() const override { return m_desktop; }
    std::optional<QString> read() override
    {
        auto out = m_run(QStringLiteral("gsettings"), {QStringLiteral("get"), m_schema, m_key});
        if (!out) {
            return std::nullopt;
        }
        const QString value = out->trimmed();
        // The tool ends its output with a line break, hence the trim. Any other text means the key
        // holds no Bool and is reported as unknown.
        if (value != QStringLiteral("true") && value != QStringLiteral("false")) {
            return std::nullopt;
        }
        return value;
    }
    bool write(const QString& value) override
    {
        if (value != QStringLiteral("true") && value != QStringLiteral("false")) {
            return false; // only the two values this key takes are ever written
        }
        // Success means the command exited cleanly; the key is not read back.
        return m_run(QStringLiteral("gsettings"), {QStringLiteral("set"), m_schema, m_key, value}).has_value();
    }
    QString hiddenValue() const override { return QStringLiteral("false"); }

private:
    QString m_desktop, m_schema, m_key;
    CommandRunner m_run;
};

// Xfce's desktop icon style: 0 none, 1 minimized windows, 2 files and launchers.
class XfconfSwitch final : public DesktopIconSetting {
public:
    explicit XfconfSwitch(CommandRunner run) : m_run(std::move(run)) {}
    QString desktop() const override { return QStringLiteral("XFCE"); }
    std::optional<QString> read() override
    {
        auto out =
            m_run(QStringLiteral("xfconf-query"), {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"),
                                                   QStringLiteral("-p"), QStringLiteral("/desktop-icons/style")});
        if (!out) {
            return std::nullopt;
        }
        bool ok = false;
        const int style = out->trimmed().toInt(&ok);
        // The same range as in write, so that whatever read returns can be written back, including
        // styles beyond the three named above.
        if (!ok || style < 0 || style > 9) {
            return std::nullopt;
        }
        // Rebuilt from the number, so "02" comes back as "2" and compares equal to other readings.
        return QString::number(style);
    }
    bool write(const QString& value) override
    {
        bool ok = false;
        const int style = value.toInt(&ok);
        if (!ok || style < 0 || style > 9) {
            return false;
        }
        // With -n the property is created if the user's settings do not hold it yet, and creating
        // it needs the type given by -t.
        return m_run(QStringLiteral("xfconf-query"),
                     {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-p"),
                      QStringLiteral("/desktop-icons/style"), QStringLiteral("-n"), QStringLiteral("-t"),
                      QStringLiteral("int"), QStringLiteral("-s"), QString::number(style)})
            .has_value();
    }
    QString hiddenValue() const override { return QStringLiteral("0"); }

private:
    CommandRunner m_run;
};

// A GNOME Shell extension that draws the desktop icons, switched on and off by its own command.
class ShellExtensionSwitch final : public DesktopIconSetting {
public:
    ShellExtensionSwitch(QString uuid, CommandRunner run) : m_uuid(std::move(uuid)), m_run(std::move(run)) {}
    QString desktop() const override { return QStringLiteral("GNOME"); }
    // Looks for the "State:" line in the extension's info and maps its word to true or false. No
    // such line gives no answer, which GnomeSwitch::find takes as a reason to try the next
    // candidate.
    std::optional<QString> read() override
    {
        const auto out = m_run(QStringLiteral("gnome-extensions"), {QStringLiteral("info"), m_uuid});
        if (!out) {
            return std::nullopt; // not installed
        }
        for (const QString& line : out->split(u'\n')) {
            const QString t = line.trimmed();
            if (!t.startsWith(QStringLiteral("State:"))) {
                continue;
            }
            const QString state = t.mid(6).trimmed().toUpper();
            if (state == QStringLiteral("ENABLED") || state == QStringLiteral("ACTIVE")) {
                return QStringLiteral("true");
            }
            // Initialized counts as off: the shell knows the extension but is not running it.
            if (state == QStringLiteral("DISABLED") || state == QStringLiteral("INACTIVE")
                || state == QStringLiteral("INITIALIZED")) {
                return QStringLiteral("false");
            }
            return std::nullopt; // an error state: leave it alone
        }
        return std::nullopt;
    }
    bool write(const QString& value) override
    {
        if (value != QStringLiteral("true") && value != QStringLiteral("false")) {
            return false;
        }
        // The extension has no value to set, so true and false become the tool's two verbs.
        const QString verb = value == QStringLiteral("true") ? QStringLiteral("enable") : QStringLiteral("disable");
        return m_run(QStringLiteral("gnome-extensions"), {verb, m_uuid}).has_value();
    }
    QString hiddenValue() const override { return QStringLiteral("false"); }

private:
    QString m_uuid;
    CommandRunner m_run;
};

// KDE Plasma's desktop is a folder view on each screen; its filter can hide every file. The
// setting is read and written through the shell's own scripting over the session bus. Its value
// is the filter of each desktop (a JSON array of {"m": mode, "p": pattern}), or "hidden".
class PlasmaSwitch final : public DesktopIconSetting {
public:
    explicit PlasmaSwitch(CommandRunner run) : m_run(std::move(run)) {}
    QString desktop() const override { return QStringLiteral("KDE"); }
    std::optional<QString> read() override
    {
        // Prints one array with an entry per desktop, such as [{"m":0,"p":"*"}]. Number and String
        // force the types that parse insists on, and the defaults fill in for a desktop whose
        // filter was never set.
        const auto out = evaluate(QStringLiteral(
            "var r = []; desktops().forEach(function (d) { d.currentConfigGroup = ['General'];"
            " r.push({m: Number(d.readConfig('filterMode', 0)), p: String(d.readConfig('filterPattern', '*'))}); });"
            " print(JSON.stringify(r));"));
        if (!out) {
            return std::nullopt;
        }
        const auto state = parse(out->trimmed());
        // An empty list must stop here: the flag below starts as true, so no desktops at all would
        // read as hidden.
        if (!state || state->isEmpty()) {
            return std::nullopt;
        }
        bool allHidden = true;
        for (const QJsonValue& v : *state) {
            // One desktop that still shows files is enough to clear the flag. With modes 2 and 0
            // on two screens, read returns the JSON of both, so each can be restored to its own
            // filter.
            allHidden = allHidden && v[QStringLiteral("m")].toInt() == kHideMatching
                        && v[QStringLiteral("p")].toString() == QStringLiteral("*");
        }
        return allHidden ? hiddenValue() : QString::fromUtf8(QJsonDocument(*state).toJson(QJsonDocument::Compact));
    }
    bool write(const QString& value) override
    {
        // This overwrites each desktop's pattern with '*', so a filter the user had set survives
        // only in a value read beforehand.
        if (value == hiddenValue()) {
            return evaluate(QStringLiteral("desktops().forEach(function (d) { d.currentConfigGroup = ['General'];"
                                           " d.writeConfig('filterMode', %1); d.writeConfig('filterPattern', '*'); });")
                                .arg(kHideMatching))
                .has_value();
        }
        // The value becomes part of a script, so it is parsed and rebuilt first instead of being
        // pasted in as given.
        const auto state = parse(value);
        if (!state) {
            return false;
        }
        // Our own serialisation of checked values: a JSON array is a valid script expression.
        const QString literal = QString::fromUtf8(QJsonDocument(*state).toJson(QJsonDocument::Compact));
        // Filters are matched to desktops by position. With two saved and three desktops now, the
        // third keeps what it has; saved entries beyond the last desktop are ignored.
        return evaluate(QStringLiteral("var s = %1; desktops().forEach(function (d, i) { if (i < s.length) {"
                                       " d.currentConfigGroup = ['General']; d.writeConfig('filterMode', s[i].m);"
                                       " d.writeConfig('filterPattern', s[i].p); } });")
                            .arg(literal))
            .has_value();
    }
    QString hiddenValue() const override { return QStringLiteral("hidden"); }

private:
    // Together with the pattern '*' this mode is what read recognises as hidden and what write
    // sets, so both must use the same number.
    static constexpr int kHideMatching = 2;

    // Returns what the script printed. The literal reply form leaves out the header and the
    // quoting, so read can parse the text after a trim. The script is a single argument of the
    // list and passes through no shell, so its quotes need no escaping.
    std::optional<QString> evaluate(const QString& script)
    {
        const auto out =
            m_run(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
                   QStringLiteral("--dest=org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
                   QStringLiteral("org.kde.PlasmaShell.evaluateScript"), QStringLiteral("string:") + script});
        return out;
    }

    // Each desktop's filter, checked: a mode of 0 to 2 and a pattern of at most 1 KiB.
    static std::optional<QJsonArray> parse(const QString& text)
    {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() > 64) {
            return std::nullopt;
        }
        QJsonArray out;
        for (const QJsonValue& v : doc.array()) {
            const QJsonValue m = v[QStringLiteral("m")];
            const QJsonValue p = v[QStringLiteral("p")];
            // Indexing a value that is no object gives undefined, so the two lookups above may
            // come before this check. Comparing the double with the int refuses a fraction: 1.5 is
            // no mode.
            if (!v.isObject() || !m.isDouble() || m.toInt() < 0 || m.toInt() > 2 || m.toDouble() != m.toInt()
                || !p.isString() || p.toString().size() > 1024) {
                return std::nullopt;
            }
            // Only the two checked keys are copied, so anything else in the input is left behind.
            out.append(QJsonObject{{QStringLiteral("m"), m.toInt()}, {QStringLiteral("p"), p.toString()}});
        }
        return out;
    }

    CommandRunner m_run;
};

// GNOME has no switch of its own: the icons come from a desktop-icons extension where one is
// installed, or, on older releases, from the file manager under a background setting. Which one
// is found when the setting is first used.
class GnomeSwitch final : public DesktopIconSetting {
public:
    explicit GnomeSwitch(CommandRunner run) : m_run(std::move(run)) {}
    QString desktop() const override { return QStringLiteral("GNOME"); }
    std::optional<QString> read() override
    {
        DesktopIconSetting* s = find();
        return s ? s->read() : std::nullopt;
    }
    // Also works without an earlier read, since find does the search on whichever call comes
    // first.
    bool write(const QString& value) override
    {
        DesktopIconSetting* s = find();
        return s && s->write(value);
    }
    // Both kinds of switch hide with "false", so this needs no search.
    QString hiddenValue() const override { return QStringLiteral("false"); }

private:
    // Remembers only a success: while nothing is found, each use runs the commands again. The
    // returned pointer stays owned by this object.
    DesktopIconSetting* find()
    {
        if (m_found) {
            return m_found.get();
        }
        for (const char* uuid : {"ding@rastersoft.com", "gtk4-ding@smedius.gitlab.com", "desktop-icons@csoriano"}) {
            auto extension = std::make_unique<ShellExtensionSwitch>(QString::fromLatin1(uuid), m_run);
            // A disabled extension answers "false", which is still an answer, so it is chosen.
            // Only one that is missing or in an unclear state is passed over.
            if (extension->read()) {
                m_found = std::move(extension);
                return m_found.get();
            }
        }
        // Asking for a key the schema lacks is an error: look at the schema's keys first.
        const auto keys = m_run(QStringLiteral("gsettings"),
                                {QStringLiteral("list-keys"), QStringLiteral("org.gnome.desktop.background")});
        if (keys && keys->split(u'\n').contains(QStringLiteral("show-desktop-icons"))) {
            m_found = std::make_unique<GSettingsSwitch>(QStringLiteral("GNOME"),
                                                        QStringLiteral("org.gnome.desktop.background"),
                                                        QStringLiteral("show-desktop-icons"), m_run);
        }
        return m_found.get();
    }

    CommandRunner m_run;
    std::unique_ptr<DesktopIconSetting> m_found;
};

} // namespace

// The runner blocks until the command ends and gives its standard output. A failed start, a
// timeout, a crash and a non-zero exit code all give nothing, so callers cannot tell them apart.
CommandRunner systemCommandRunner()
{
    return [](const QString& program, const QStringList& arguments) -> std::optional<QString> {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        // Keeps warnings on standard error out of the text that the settings parse.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        if (!process.waitForStarted(kCommandTimeoutMs)) {
            return std::nullopt;
        }
        if (!process.waitForFinished(kCommandTimeoutMs)) {
            // Only our own child that hung is stopped; no other process is ever touched.
            process.closeReadChannel(QProcess::StandardOutput);
            process.closeReadChannel(QProcess::StandardError);
            process.kill();
            // Gives the killed child a moment to end before the QProcess is destroyed.
            process.waitForFinished(1000);
            return std::nullopt;
        }
        // The exit status comes first because the exit code means nothing after a crash.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            return std::nullopt;
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    };
}

// Goes through the colon-separated names from left to right and takes the first one it knows.
// "Budgie:GNOME" skips Budgie and gives the GNOME switch. Names are compared in capitals, so a new
// one must be added in capitals. Without a known name the result is null.
std::unique_ptr<DesktopIconSetting> desktopIconSettingFor(const QString& currentDesktop, CommandRunner run)
{
    for (const QString& raw : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        const QString name = raw.trimmed().toUpper();
        if (name == QStringLiteral("XFCE")) {
            return std::make_unique<XfconfSwitch>(run);
        }
        if (name == QStringLiteral("MATE")) {
            return std::make_unique<GSettingsSwitch>(QStringLiteral("MATE"), QStringLiteral("org.mate.background"),
                                                     QStringLiteral("show-desktop-icons"), run);
        }
        if (name == QStringLiteral("GNOME") || name == QStringLiteral("UBUNTU")
            || name == QStringLiteral("GNOME-CLASSIC")) {
            return std::make_unique<GnomeSwitch>(run);
        }
        if (name == QStringLiteral("KDE")) {
            return std::make_unique<PlasmaSwitch>(run);
        }
        if (name == QStringLiteral("X-CINNAMON") || name == QStringLiteral("CINNAMON")) {
            return std::make_unique<GSettingsSwitch>(QStringLiteral("Cinnamon"), QStringLiteral("org.nemo.desktop"),
                                                     QStringLiteral("show-desktop-icons"), run);
        }
    }
    return nullptr;
}

std::unique_ptr<DesktopIconSetting> systemDesktopIconSetting()
{
    // An unset variable reads as an empty string, which has no names in it, so the result is null.
    return desktopIconSettingFor(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), systemCommandRunner());
}

} // namespace vornix::platform
