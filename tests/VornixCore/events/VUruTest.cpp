#include "VornixCore/events/VUru.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using vornix::VUru;
using vornix::platform::LogCapture;
using vornix::platform::LogOutlet;

// The test binary runs without switches, so the log lives under $XDG_STATE_HOME/Vornix. The file is
// shared with other test binaries; what a line looks like there is checked on a private file in the
// Platform tests, and here only through this test's own capture.
TEST(VUru, WritesTextLinesRedactedIntoTheDefaultFile)
{
    EXPECT_EQ(VUru::filePath(), qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Vornix/vuru.log"));
    LogCapture capture;
    VUru::log(QStringLiteral("[Test] héllo ✓ wss://h/cable?token=abc"));
    VUru::log(QString());
    const QStringList text = capture.lines(LogOutlet::textLog);
    EXPECT_EQ(text, (QStringList{QStringLiteral("[Test] héllo ✓ wss://h/cable?token=<redacted>"), QString()}));
    EXPECT_EQ(VUru::redact(QStringLiteral("Bearer x")), QStringLiteral("Bearer <redacted>"));
}
