#pragma once
// What every test that starts real app processes checks of them: each is still running after each
// step, quits cleanly when the desktop asks it to (exit code 0, no crash), and its crash handler
// wrote no report, so a crash after the test's last step fails the test too.
#include "support/TestUtil.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornix::test {

// One app process a test started: the folder its files go to (searched for crash reports) and a
// name for messages.
struct StartedApp {
    QProcess* process = nullptr;
    QString folder;
    std::string name;
    bool quitByTest = false; // the test itself quit it (and checked that quit)
};

// The crash reports an app's crash handler wrote (files "crash-*" anywhere below `folder`).
inline QStringList crashReportsUnder(const QString& folder)
{
    QStringList found;
    if (folder.isEmpty())
        return found;
    QDirIterator it(folder, {QStringLiteral("crash-*")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Quits the app as the desktop asks a program to, and waits for it to be gone (killed when it
// does not go).
inline void quitAsDesktop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Every app still runs, but those the test quit itself; use after each step. `details` goes into
// the failure's message.
inline ::testing::AssertionResult appsAlive(const std::vector<StartedApp>& apps, const std::string& details = {})
{
    for (const StartedApp& app : apps) {
        if (!app.process || app.quitByTest || app.process->state() != QProcess::NotRunning)
            continue;
        return ::testing::AssertionFailure()
               << app.name << " is gone (exit code " << app.process->exitCode() << ", "
               << (app.process->exitStatus() == QProcess::CrashExit ? "crashed" : "exited") << ")\n"
               << details;
    }
    return ::testing::AssertionSuccess();
}

// The app ran until now (or the test ended it cleanly itself), quits with exit code 0 when asked,
// and left no crash report.
inline void expectCleanQuit(const StartedApp& app)
{
    if (!app.process)
        return;
    if (app.process->state() == QProcess::NotRunning) {
        // Stopped by the test itself (a clean exit), or dead on its own.
        EXPECT_TRUE(app.process->exitStatus() == QProcess::NormalExit && app.process->exitCode() == 0)
            << app.name << " ended on its own with exit code " << app.process->exitCode()
            << (app.process->exitStatus() == QProcess::CrashExit ? " (crashed)" : "");
    } else {
        quitAsDesktop(*app.process);
        EXPECT_EQ(app.process->exitStatus(), QProcess::NormalExit) << app.name << " crashed on quit";
        EXPECT_EQ(app.process->exitCode(), 0) << app.name << " did not exit 0 on quit";
    }
    const QStringList reports = crashReportsUnder(app.folder);
    // The reports go with the app's scratch folder: what they say is printed here.
    std::string contents;
    for (const QString& path : reports) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            contents += "--- " + path.toStdString() + "\n" + file.read(32 * 1024).toStdString() + "\n";
    }
    EXPECT_TRUE(reports.isEmpty()) << app.name << " wrote crash reports: " << reports.join(u' ').toStdString() << "\n"
                                   << contents;
}

} // namespace vornix::test
