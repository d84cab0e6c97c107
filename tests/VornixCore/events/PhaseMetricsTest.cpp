/*
 * Checks that the figures of one named phase survive JSON in both directions with each of the
 * fifteen members mandatory, and that the process-wide event logger uses the expected folder and
 * starts with uploading off.
 */
#include "VornixCore/events/PhaseMetrics.h"
#include "VornixCore/events/SessionEventLogger.h"

#include "Platform/Paths.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>

using namespace vornix::events;
using vornix::json::CodingError;
using vornix::json::Json;

TEST(PhaseMetrics, AllFifteenMembersRoundTripAndAreRequired)
{
    PhaseMetrics m;
    m.name = QStringLiteral("steady");
    m.fpsAvg = 59.5;
    m.fpsMin = 41;
    m.fpsP5 = 48.25;
    m.screenRTTavgMs = 33;
    m.screenRTTmaxMs = 80.5;
    m.jbufAvgMs = 20;
    m.jbufMaxMs = 45;
    m.dropCount = 3;
    m.freezeCount = 1;
    m.freezeDurationS = 0.4;
    m.bitrateAvgBps = 4500000;
    m.bppAvg = 0.07;
    m.encodeAvgMs = 4.5;
    m.decodeAvgMs = 2.5;
    const Json j = m.toJson();
    ASSERT_EQ(j.size(), 15u);
    EXPECT_EQ(PhaseMetrics::fromJsonOrThrow(j).toJson(), j);
    EXPECT_EQ(PhaseMetrics{}.toJson().size(), 15u); // nothing is optional

    // Erases from a copy, so the iterator over j stays valid while the loop tries one missing
    // member at a time.
    for (auto it = j.begin(); it != j.end(); ++it) {
        Json missing = j;
        missing.erase(it.key());
        EXPECT_THROW((void)PhaseMetrics::fromJsonOrThrow(missing), CodingError) << it.key();
    }
    Json wrong = j;
    wrong["dropCount"] = 2.5;
    EXPECT_THROW((void)PhaseMetrics::fromJsonOrThrow(wrong), CodingError);
    // Starts again from the good object, so that the number in place of the name is the lone
    // reason for the throw.
    wrong = j;
    wrong["name"] = 1;
    EXPECT_THROW((void)PhaseMetrics::fromJsonOrThrow(wrong), CodingError);

    // JSON has no NaN, so the encoder has to throw instead of writing some other value.
    m.fpsP5 = std::nan("");
    EXPECT_THROW((void)m.toJson(), CodingError);
}

TEST(SessionEventLoggerShared, UsesThePrivateSessionLogFolder)
{
    const QString expected = vornix::platform::Paths::applicationSupportDir() + QStringLiteral("/Vornix/SessionLogs");
    EXPECT_EQ(SessionEventLogger::shared().directory(), expected);
    EXPECT_EQ(QFileInfo(expected).permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
              0);
    EXPECT_FALSE(SessionEventLogger::shared().canUpload());
    EXPECT_EQ(&SessionEventLogger::shared(), SessionEventLogger::sharedSink().get());
}
