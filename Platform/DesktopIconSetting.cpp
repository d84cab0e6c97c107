#include "Platform/DesktopIconSetting.h"

#include <QProcess>

namespace vornix::platform {
namespace {

constexpr int kCommandTimeoutMs = 5000;

// A switch behind a GSettings key holding a Bool.
class GSettingsSwitch final : public DesktopIconSetting {
public:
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
        if (!ok || style < 0 || style > 9) {
            return std::nullopt;
        }
        return QString::number(style);
    }
    bool write(const QString& value) override
    {
        bool ok = false;
        const int style = value.toInt(&ok);
        if (!ok || style < 0 || style > 9) {
            return false;
        }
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

} // namespace

CommandRunner systemCommandRunner()
{
    return [](const QString& program, const QStringList& arguments) -> std::optional<QString> {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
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
            process.waitForFinished(1000);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            return std::nullopt;
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    };
}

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
        if (name == QStringLiteral("X-CINNAMON") || name == QStringLiteral("CINNAMON")) {
            return std::make_unique<GSettingsSwitch>(QStringLiteral("Cinnamon"), QStringLiteral("org.nemo.desktop"),
                                                     QStringLiteral("show-desktop-icons"), run);
        }
    }
    return nullptr;
}

std::unique_ptr<DesktopIconSetting> systemDesktopIconSetting()
{
    return desktopIconSettingFor(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), systemCommandRunner());
}

} // namespace vornix::platform
