// Crash-report consent from the user-defaults key: absent or unreadable means yes; toggling
// starts and closes the reporter once each; repeated writes change nothing.
#include "VornixAppCore/shell/DiagnosticsConsent.h"

#include "Platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace vornix;
using namespace vornix::shell;

TEST(DiagnosticsConsentTest, TheKeyStartsAndClosesTheReporterOnce)
{
    auto& defaults = platform::UserDefaults::suite(QStringLiteral("consent-test"));
    defaults.remove(DiagnosticsConsent::key);
    diagnostics::CrashReporter reporter;
    platform::LogCapture capture;

    EXPECT_TRUE(DiagnosticsConsent::isEnabled(defaults)) << "absent means consent given";
    DiagnosticsConsent::apply(reporter, defaults);
    EXPECT_TRUE(reporter.isRunning());
    DiagnosticsConsent::apply(reporter, defaults);
    EXPECT_EQ(capture.count(QStringLiteral("[Diagnostics] crash reporting started (user consented)")), 1);

    defaults.setBool(DiagnosticsConsent::key, false);
    DiagnosticsConsent::apply(reporter, defaults);
    DiagnosticsConsent::apply(reporter, defaults);
    EXPECT_FALSE(reporter.isRunning());
    EXPECT_EQ(capture.count(QStringLiteral("[Diagnostics] crash reporting stopped (user opted out)")), 1);

    defaults.setBool(DiagnosticsConsent::key, true);
    DiagnosticsConsent::apply(reporter, defaults);
    EXPECT_TRUE(reporter.isRunning());
    EXPECT_EQ(capture.count(QStringLiteral("[Diagnostics] crash reporting started (user consented)")), 2);

    defaults.setString(DiagnosticsConsent::key, QStringLiteral("maybe"));
    EXPECT_TRUE(DiagnosticsConsent::isEnabled(defaults)) << "another type counts as consent";
    reporter.close();
    defaults.remove(DiagnosticsConsent::key);
}

TEST(DiagnosticsConsentTest, TheHookStripsTheUsersEmailAndAddress)
{
    const auto options = DiagnosticsConsent::options();
    EXPECT_EQ(options.environment, QStringLiteral("production"));
    EXPECT_TRUE(options.folder.endsWith(QStringLiteral("/Vornix/CrashReports")));
    diagnostics::CrashEvent event;
    event.user = diagnostics::CrashUser{QStringLiteral("u1"), QStringLiteral("a@b.co"), QStringLiteral("10.1.2.3")};
    const diagnostics::CrashEvent sent = options.beforeSend(event);
    ASSERT_TRUE(sent.user);
    EXPECT_EQ(sent.user->id, QStringLiteral("u1"));
    EXPECT_TRUE(sent.user->email.isEmpty());
    EXPECT_TRUE(sent.user->ipAddress.isEmpty());
}

TEST(DiagnosticsConsentTest, ReportsLeaveOnlyWithConsentAndABuiltInAddress)
{
    auto& defaults = platform::UserDefaults::suite(QStringLiteral("consent-send-test"));
    QTemporaryDir dir;
    QFile report(dir.filePath(QStringLiteral("crash-1-1.txt")));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write("signal: SIGSEGV\n");
    report.close();
    QObject owner;

    defaults.setBool(DiagnosticsConsent::key, false);
    EXPECT_EQ(DiagnosticsConsent::sendPendingReports(defaults, QStringLiteral("https://reports.invalid/r"), dir.path(),
                                                     &owner),
              nullptr)
        << "no consent: nothing is sent";
    defaults.remove(DiagnosticsConsent::key);
    EXPECT_EQ(DiagnosticsConsent::sendPendingReports(defaults, QString(), dir.path(), &owner), nullptr)
        << "no address in the build (the default)";
    EXPECT_EQ(DiagnosticsConsent::sendPendingReports(defaults, QStringLiteral("http://reports.invalid/r"), dir.path(),
                                                     &owner),
              nullptr);
    EXPECT_TRUE(QFile::exists(report.fileName()));
    defaults.removeAll();
}
