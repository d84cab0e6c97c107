#pragma once
// What the command line asks of a launch before anything starts: print the usage or the version
// and end, or run, with the start-up timeline on the terminal when "--verbose" (or VORNIX_VERBOSE)
// asks for it. Arguments after "--" are links, never options; options this does not know (Qt's,
// the automated-run switches) are left to their readers.
#include <QString>
#include <QStringList>

namespace vornix::shell {

struct CommandLine {
    enum class Action { run, printUsage, printVersion };
    Action action = Action::run;
    bool verbose = false;
    // Qt's "-platform" (or "--platform") value, when given.
    QString qtPlatform;
    bool operator==(const CommandLine&) const = default;

    // `arguments` with the program's name first; `verboseVariable` is VORNIX_VERBOSE's value.
    static CommandLine parse(const QStringList& arguments, const QString& verboseVariable = {});

    // The text "--help" prints (ends with a newline); `program` is the name the app was started by.
    static QString usageText(const QString& program);
    // The text "--version" prints: "Vornix <version> (<build>)" and a newline.
    static QString versionText();
};

} // namespace vornix::shell
