/*
 * Turns an argument list and an environment map into a set of run switches. The constructor does
 * all the parsing with the small lookup helpers below, and the class has no setters, so a later
 * change to the environment is not seen. Command-line values win over environment values, and some
 * fields are derived from ones parsed earlier, which fixes the order of the blocks.
 */
#include "VornixCore/events/TestModeConfig.h"

#include "Platform/ProcessInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace vornix::events {

namespace {
// The first element equal to the switch; its value is the next element, if any.
bool hasSwitch(const QStringList& args, const QString& name)
{
    return args.contains(name);
}

std::optional<QString> switchValue(const QStringList& args, const QString& name)
{
    const qsizetype i = args.indexOf(name);
    // A switch that is the last element has no value.
    if (i < 0 || i + 1 >= args.size()) {
        return std::nullopt;
    }
    return args.at(i + 1);
}

std::optional<QString> envValue(const TestModeConfig::Environment& env, const char* name)
{
    const auto it = env.find(name);
    if (it == env.end()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->second);
}

QString absoluteFolder(const QString& path)
{
    // Fixes a relative path against the folder current at parse time and drops a trailing slash,
    // which the suite name below depends on: "/tmp/run1/" would give an empty fileName().
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}
} // namespace

std::optional<double> TestModeConfig::parseNumber(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!re.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const double v = text.toDouble(&ok);
    // "1e999" fits the pattern but is too large for a double, so it is turned down here.
    if (!ok || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

TestModeConfig::TestModeConfig(const QStringList& args, const Environment& env)
{
    if (auto v = switchValue(args, QStringLiteral("--server-url"))) {
        m_serverURL = *v;
    } else {
        m_serverURL = envValue(env, "VORNIX_SERVER_URL");
    }

    if (auto v = switchValue(args, QStringLiteral("--data-dir"))) {
        m_dataDir = absoluteFolder(*v);
    } else if (auto e = envValue(env, "VORNIX_DATA_DIR"); e && !e->isEmpty()) {
        m_dataDir = absoluteFolder(*e);
    }

    // Has to follow the data folder block, since the last branch uses its result: "/tmp/run1"
    // gives "vornix.run1".
    if (auto v = switchValue(args, QStringLiteral("--user-defaults-suite"))) {
        m_userDefaultsSuite = *v;
    } else if (auto e = envValue(env, "VORNIX_USER_DEFAULTS_SUITE")) {
        m_userDefaultsSuite = *e;
    } else if (m_dataDir) {
        m_userDefaultsSuite = QStringLiteral("vornix.") + QFileInfo(*m_dataDir).fileName();
    }

    m_isAutoCall = hasSwitch(args, QStringLiteral("--auto-call"));
    m_isInteractiveSignIn = hasSwitch(args, QStringLiteral("--interactive-sign-in"));
    m_isRealCapture = hasSwitch(args, QStringLiteral("--real-capture"));
    m_showsOnboarding = hasSwitch(args, QStringLiteral("--onboarding"));
    m_holdsMediaStart = hasSwitch(args, QStringLiteral("--hold-media-start"));
    m_forcesRelay = hasSwitch(args, QStringLiteral("--force-relay"))
                    || envValue(env, "VORNIX_FORCE_RELAY").value_or(QString()) == QLatin1String("1");

    if (auto v = switchValue(args, QStringLiteral("--auto-accept-delay"))) {
        m_autoAcceptDelay = parseNumber(*v);
    }
    // A delay that parses turns auto-accept on by itself; one that doesn't parse leaves only the
    // plain switch to decide.
    m_isAutoAccept = hasSwitch(args, QStringLiteral("--auto-accept")) || m_autoAcceptDelay.has_value();

    if (hasSwitch(args, QStringLiteral("--auto-webcam"))) {
        // The value is optional: in "--auto-webcam --auto-call" the next element is no number, so
        // the delay is 5.0.
        std::optional<double> parsed;
        if (auto v = switchValue(args, QStringLiteral("--auto-webcam"))) {
            parsed = parseNumber(*v);
        }
        m_autoWebcamDelay = parsed.value_or(5.0);
    }
}

bool TestModeConfig::isAutomated() const
{
    return m_isAutoCall || m_isAutoAccept || m_autoWebcamDelay.has_value() || m_serverURL.has_value()
           || m_dataDir.has_value();
}

const TestModeConfig& TestModeConfig::shared()
{
#if VORNIX_AUTOMATION_ENABLED
    static const TestModeConfig instance(platform::ProcessInfo::arguments(), platform::ProcessInfo::environment());
#else
    static const TestModeConfig instance(QStringList{}, Environment{});
#endif
    return instance;
}

} // namespace vornix::events
