/*
 * Checks how command-line switches and environment variables become the settings of a test run,
 * and which of them mark a run as automated. Each case builds a fresh configuration from its own
 * arguments and environment, so cases share no state and may run in any order. They settle which
 * source wins, what a missing or malformed value does, and which settings follow from others.
 */
#include "VornixCore/events/TestModeConfig.h"

#include <QDir>

#include <gtest/gtest.h>

using vornix::events::TestModeConfig;

namespace {
TestModeConfig make(QStringList args, TestModeConfig::Environment env = {})
{
    // Puts a program name in front, as in a real argument list, so the cases list only what
    // follows it.
    args.prepend(QStringLiteral("vornix"));
    return TestModeConfig(args, env);
}
} // namespace

TEST(TestModeConfig, SwitchesAndEnvironment)
{
    {
        // A switch at the very end has no value, so the environment supplies one.
        auto c = make({QStringLiteral("--server-url")}, {{"VORNIX_SERVER_URL", "http://127.0.0.1:3000"}});
        EXPECT_EQ(c.serverURL().value(), QStringLiteral("http://127.0.0.1:3000"));
    }
    {
        auto c =
            make({QStringLiteral("--server-url"), QStringLiteral("--data-dir"), QStringLiteral("/tmp/runs/alice")});
        // The argument after a switch is its value, even if it looks like a switch itself. It is
        // not used up by that: --data-dir is still found on its own and takes the path after it.
        EXPECT_EQ(c.serverURL().value(), QStringLiteral("--data-dir"));
        EXPECT_EQ(c.dataDir().value(), QStringLiteral("/tmp/runs/alice"));
        // Derived from the last part of the data folder, here "alice", so runs with differently
        // named folders keep separate settings.
        EXPECT_EQ(c.userDefaultsSuite().value(), QStringLiteral("vornix.alice"));
    }
    {
        auto c = make({QStringLiteral("--server-url"), QStringLiteral("http://a"), QStringLiteral("--server-url"),
                       QStringLiteral("http://b")},
                      {{"VORNIX_SERVER_URL", "http://env"}});
        // The first occurrence wins over a repeated one, and the command line over the
        // environment.
        EXPECT_EQ(c.serverURL().value(), QStringLiteral("http://a"));
    }
    {
        // Empty variables are not all treated alike: an empty data folder counts as not set, while
        // an empty server address is kept as a value.
        auto c = make({}, {{"VORNIX_DATA_DIR", ""}, {"VORNIX_SERVER_URL", ""}});
        EXPECT_FALSE(c.dataDir().has_value());
        EXPECT_EQ(c.serverURL().value(), QString());
        EXPECT_TRUE(c.isAutomated());
    }
    {
        auto c = make({QStringLiteral("--data-dir"), QStringLiteral("rel/bob")});
        // A relative folder is resolved against the current directory, so the setting is an
        // absolute path.
        EXPECT_EQ(c.dataDir().value(), QDir::current().absoluteFilePath(QStringLiteral("rel/bob")));
    }
    {
        // Only the form with a separate value is understood. Joined with an equals sign, the
        // argument matches no switch and has no effect.
        auto c = make({QStringLiteral("--server-url=http://x")});
        EXPECT_FALSE(c.serverURL().has_value());
        EXPECT_FALSE(c.isAutomated());
    }
    {
        auto c = make({QStringLiteral("--user-defaults-suite"), QStringLiteral("s")});
        EXPECT_EQ(c.userDefaultsSuite().value(), QStringLiteral("s"));
        // Naming a settings suite does not make a run automated by itself.
        EXPECT_FALSE(c.isAutomated());
    }
}

TEST(TestModeConfig, InteractiveSignInRunsSignInAsAPersonDoes)
{
    const auto plain = make({QStringLiteral("--data-dir"), QStringLiteral("/tmp/runs/a")});
    // Password sign-in comes with an automated run, which --data-dir is enough to start. The
    // interactive switch takes away only that part, and the run stays automated.
    EXPECT_TRUE(plain.signsInByPassword());
    const auto interactive =
        make({QStringLiteral("--data-dir"), QStringLiteral("/tmp/runs/a"), QStringLiteral("--interactive-sign-in")});
    EXPECT_TRUE(interactive.isAutomated());
    EXPECT_FALSE(interactive.signsInByPassword());
    EXPECT_FALSE(make({}).signsInByPassword()); // an ordinary run
}

TEST(TestModeConfig, RealCaptureIsAnAutomatedRunsChoice)
{
    // An automated run does not capture for real unless it is asked to.
    EXPECT_FALSE(make({QStringLiteral("--data-dir"), QStringLiteral("/tmp/runs/a")}).isRealCapture());
    const auto real =
        make({QStringLiteral("--data-dir"), QStringLiteral("/tmp/runs/a"), QStringLiteral("--real-capture")});
    EXPECT_TRUE(real.isRealCapture());
    EXPECT_TRUE(real.isAutomated());
}

TEST(TestModeConfig, CallSwitchesAndDelays)
{
    struct Case {
        QStringList args;
        bool autoAccept;
        std::optional<double> acceptDelay;
        std::optional<double> webcamDelay;
    };
    // The two delays treat bad values differently. Webcam falls back to 5 seconds when its number
    // is missing or unreadable, because the switch alone turns it on. A readable accept delay
    // turns accepting on without --auto-accept, but an unreadable one leaves both off. Negative
    // numbers and exponents are read, so "-1.5e0" gives -1.5. Refused are "1e400", which is too
    // large for a double, a leading space, "nan" and hexadecimal.
    const std::vector<Case> cases = {
        {{QStringLiteral("--auto-webcam"), QStringLiteral("3")}, false, std::nullopt, 3.0},
        {{QStringLiteral("--auto-webcam"), QStringLiteral("soon")}, false, std::nullopt, 5.0},
        {{QStringLiteral("--auto-webcam")}, false, std::nullopt, 5.0},
        {{}, false, std::nullopt, std::nullopt},
        {{QStringLiteral("--auto-accept-delay"), QStringLiteral("2")}, true, 2.0, std::nullopt},
        {{QStringLiteral("--auto-accept-delay"), QStringLiteral("later")}, false, std::nullopt, std::nullopt},
        {{QStringLiteral("--auto-accept")}, true, std::nullopt, std::nullopt},
        {{QStringLiteral("--auto-accept-delay"), QStringLiteral("-1.5e0")}, true, -1.5, std::nullopt},
        {{QStringLiteral("--auto-accept-delay"), QStringLiteral("1e400")}, false, std::nullopt, std::nullopt},
        {{QStringLiteral("--auto-accept-delay"), QStringLiteral(" 2")}, false, std::nullopt, std::nullopt},
        {{QStringLiteral("--auto-accept-delay"), QStringLiteral("nan")}, false, std::nullopt, std::nullopt},
        {{QStringLiteral("--auto-accept-delay"), QStringLiteral("0x10")}, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto cfg = make(c.args);
        // Adds the arguments to any failure message, since the checks below are the same lines for
        // every case.
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(cfg.isAutoAccept(), c.autoAccept);
        EXPECT_EQ(cfg.autoAcceptDelay(), c.acceptDelay);
        EXPECT_EQ(cfg.autoWebcamDelay(), c.webcamDelay);
    }
    EXPECT_TRUE(make({QStringLiteral("--auto-call")}).isAutoCall());
    EXPECT_TRUE(make({QStringLiteral("--auto-call")}).isAutomated());
}

TEST(TestModeConfig, RelayOnlyIsTheSwitchOrTheEnvironmentSetToOne)
{
    // Unlike the server address, this variable is not judged by being present: "0", "yes" and an
    // empty value all leave the relay setting off.
    const struct {
        QStringList args;
        TestModeConfig::Environment env;
        bool forced;
    } cases[] = {
        {{}, {}, false},
        {{QStringLiteral("--force-relay")}, {}, true},
        {{}, {{"VORNIX_FORCE_RELAY", "1"}}, true},
        {{}, {{"VORNIX_FORCE_RELAY", "0"}}, false},
        {{}, {{"VORNIX_FORCE_RELAY", ""}}, false},
        {{}, {{"VORNIX_FORCE_RELAY", "yes"}}, false}, // only "1" turns it on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make(c.args, c.env).forcesRelay(), c.forced) << c.args.join(' ').toStdString();
    }
}
