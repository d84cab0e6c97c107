/*
 * Reads the launch arguments into a CommandLine value and builds the help and version texts. parse
 * only looks at strings: it prints nothing and ends nothing, so the caller has to act on the
 * result. usageText takes the link scheme from registeredURLScheme, so the help names the scheme
 * that parseDeepLink accepts by default.
 */
#include "VornixAppCore/shell/CommandLine.h"

#include "Platform/Bundle.h"
#include "VornixAppCore/shell/DeepLink.h"

#include <QFileInfo>

namespace vornix::shell {

CommandLine CommandLine::parse(const QStringList& arguments, const QString& verboseVariable)
{
    CommandLine line;
    const QString verbose = verboseVariable.trimmed();
    // Blank text and "0" leave it off; other text turns it on, even "false". The option below can
    // only switch it on, never off.
    line.verbose = !verbose.isEmpty() && verbose != QLatin1String("0");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--"))
            break; // links follow
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            // The first of help and version wins, as it would be read by a person.
            if (line.action == Action::run)
                line.action = Action::printUsage;
        } else if (argument == QLatin1String("--version")) {
            if (line.action == Action::run)
                line.action = Action::printVersion;
        } else if (argument == QLatin1String("--verbose")) {
            line.verbose = true;
        } else if ((argument == QLatin1String("-platform") || argument == QLatin1String("--platform"))
                   && i + 1 < arguments.size()) {
            // The value is skipped as well, so it is not read as an option: "-platform --help"
            // sets the platform to "--help" and prints no usage. As the last argument the option
            // has no value and is ignored; when it is repeated, the last one wins.
            line.qtPlatform = arguments[++i];
        }
    }
    return line;
}

QString CommandLine::usageText(const QString& program)
{
    // A path is cut to its last part, "/usr/bin/vornix" to "vornix"; an empty name, or one ending
    // in a slash, falls back to the fixed word.
    const QString name =
        QFileInfo(program).fileName().isEmpty() ? QStringLiteral("vornix") : QFileInfo(program).fileName();
    const QString scheme = registeredURLScheme();
    // Both values go in with one arg call, so a "%2" inside the program's name is not taken for a
    // placeholder.
    return QStringLiteral("Usage: %1 [options] [-- link...]\n"
                          "Calls, screen sharing, remote control, drawing and files with your team.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     Print this help and exit.\n"
                          "  --version      Print the version and exit.\n"
                          "  --verbose      Print the start-up timeline (\"[Startup]\" lines) here too; it is\n"
                          "                 always in the log. VORNIX_VERBOSE=1 does the same.\n"
                          "\n"
                          "Links (%2:...) given after \"--\", or alone, are opened by the running Vornix,\n"
                          "which this launch starts when none runs. Vornix needs a graphical session: an X11\n"
                          "desktop, or a Wayland desktop with XWayland. Its log is Vornix.log in\n"
                          "$XDG_STATE_HOME (~/.local/state).\n")
        .arg(name, scheme);
}

QString CommandLine::versionText()
{
    return QStringLiteral("Vornix %1 (%2)\n").arg(platform::Bundle::shortVersion(), platform::Bundle::buildNumber());
}

} // namespace vornix::shell
