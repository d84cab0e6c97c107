// Runs with VORNIX_DATA_DIR set (see test.env): an automated run keeps its logs in its data folder.
#include "VornixCore/events/SessionEventLogger.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vornix::events;

TEST(AutomatedRunDataDir, SessionLogsAndTextLogLiveInTheRunsFolder)
{
    const auto& dataDir = TestModeConfig::shared().dataDir();
    ASSERT_TRUE(dataDir.has_value());
    EXPECT_TRUE(QDir::isAbsolutePath(*dataDir));
    // The folder outlives the run: start from an empty one so the check below reads this run's file.
    QDir(*dataDir + QStringLiteral("/SessionLogs")).removeRecursively();
    EXPECT_EQ(SessionLogStore::defaultDirectory(), *dataDir + QStringLiteral("/SessionLogs"));
    EXPECT_EQ(vornix::VUru::filePath(), *dataDir + QStringLiteral("/vuru.log"));

    SessionEventLogger& logger = SessionEventLogger::shared();
    logger.beginSession(QStringLiteral("viewer"), QStringLiteral("u"), QStringLiteral("U"), std::nullopt, std::nullopt,
                        std::nullopt);
    logger.endSessionLater(QStringLiteral("test"));
    logger.waitUntilIdle();
    const auto sessions = SessionLogStore().listSessions();
    ASSERT_FALSE(sessions.empty());
    EXPECT_TRUE(sessions.back().filename.endsWith(QStringLiteral("-unknown.json")));
}
