// Two real app processes under a private X server: after a connected call both get the rating
// panel; A's stars and comment arrive at the development service with the call's session id, B
// dismisses its panel; A then opens the session-log viewer from the menu, finds the call listed
// with Ben's name, opens it and copies its report; a feedback note from the menu arrives too; and
// the settings' Preferences open both windows as well. A's launch-at-login entry was switched off
// in its desktop's startup settings: General says so and its button starts that desktop's tool.
#include "support/AppPairFixture.h"

#include <QJsonArray>

namespace {

using vornix::test::PanelApp;
using vornix::test::waitUntil;

class FeedbackRun : public vornix::test::AppPairFixture {};

bool typeInto(const PanelApp& app, const QString& id, const QString& text)
{
    const QJsonObject request{
        {QStringLiteral("op"), QStringLiteral("type")}, {QStringLiteral("id"), id}, {QStringLiteral("text"), text}};
    return app.probe(QJsonDocument(request).toJson(QJsonDocument::Compact)).value(QStringLiteral("ok")).toBool();
}

TEST_F(FeedbackRun, EveryConnectedCallIsRatedAndItsLogCanBeRead)
{
    // A's desktop (Xfce) switched the autostart entry off, and its startup settings tool is a
    // program of the test's that notes its arguments.
    const QString aRoot = scratch.path() + QStringLiteral("/a");
    ASSERT_TRUE(QDir(aRoot).mkpath(QStringLiteral("config/autostart")));
    ASSERT_TRUE(QDir(aRoot).mkpath(QStringLiteral("bin")));
    {
        QFile entry(aRoot + QStringLiteral("/config/autostart/com.vornix.app.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Vornix\nExec=/usr/bin/vornix\nHidden=true\n");
    }
    const QString toolCalled = aRoot + QStringLiteral("/settings-tool-called");
    {
        QFile tool(aRoot + QStringLiteral("/bin/xfce4-session-settings"));
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        tool.write(QStringLiteral("#!/bin/sh\necho \"started $*\" > '%1'\n").arg(toolCalled).toUtf8());
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    a.environment[QStringLiteral("XDG_CURRENT_DESKTOP")] = QStringLiteral("XFCE");
    a.environment[QStringLiteral("PATH")] = aRoot + QStringLiteral("/bin:") + qEnvironmentVariable("PATH");

    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
    ASSERT_TRUE(a.click(QStringLiteral("endCallButton"))) << trace();
    ASSERT_TRUE(allAlive());

    // Both sides are asked, each about the other.
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(
            waitUntil([&] { return !app->windowItems(QStringLiteral("postCallRatingPanel")).isEmpty(); }, 60000))
            << trace();
    }
    const QString question =
        a.windowItems(QStringLiteral("postCallRatingPanel")).value(QStringLiteral("ratingQuestion"));
    EXPECT_TRUE(question.startsWith(QStringLiteral("How was your call with Ben")) && question.endsWith(u'?'))
        << question.toStdString();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] ratingPanelShown sessionId=")));
    ASSERT_TRUE(allAlive());

    // A rates four stars with a comment; B says "Not now".
    ASSERT_TRUE(typeInto(a, QStringLiteral("ratingComment"), QStringLiteral("  Audio dropped once  ")));
    ASSERT_TRUE(a.click(QStringLiteral("ratingStar_4")));
    ASSERT_TRUE(a.click(QStringLiteral("ratingSend")));
    // The thanks shows for a few seconds of real time, so it is read at once.
    EXPECT_EQ(a.windowItems(QStringLiteral("postCallRatingPanel")).value(QStringLiteral("ratingThanksSubtitle")),
              QStringLiteral("We're glad you enjoyed it."));
    ASSERT_TRUE(b.click(QStringLiteral("ratingNotNow")));
    ASSERT_TRUE(waitUntil([&] { return server->store().feedbacks().size() == 1; }, 60000)) << trace();
    const auto& rating = server->store().feedbacks().front();
    EXPECT_EQ(rating["kind"], "rating");
    EXPECT_EQ(rating["rating"], 4);
    EXPECT_EQ(rating["body"], "Audio dropped once");
    EXPECT_EQ(rating["user_id"], 1);
    ASSERT_TRUE(rating.contains("session_id")) << rating.dump();
    EXPECT_FALSE(rating["session_id"].get<std::string>().empty());
    EXPECT_TRUE(rating["metadata"].contains("duration_seconds")) << rating.dump();
    EXPECT_TRUE(rating["metadata"].contains("os_version"));
    const QString sessionId = QString::fromStdString(rating["session_id"].get<std::string>());
    EXPECT_TRUE(
        hasLine(a, QStringLiteral("[E2E] ratingSubmitSent sessionId=") + sessionId + QStringLiteral(" rating=4")))
        << trace();
    EXPECT_FALSE(a.output().contains(QStringLiteral("Audio dropped once"))) << "the comment is never logged";
    ASSERT_TRUE(waitUntil([&] { return b.windowItems(QStringLiteral("postCallRatingPanel")).isEmpty(); }, 30000));
    ASSERT_TRUE(allAlive());

    // The call's log, from the application menu, once the logger has written it (the viewer reads
    // the folder when it opens).
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile index(a.dataDir() + QStringLiteral("/SessionLogs/index.json"));
            return index.open(QIODevice::ReadOnly) && index.readAll().contains("\"filename\"");
        },
        60000))
        << trace();
    ASSERT_TRUE(a.click(QStringLiteral("sessionLogsMenuItem"))) << trace();
    ASSERT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("sessionLogWindow")).isEmpty(); }, 30000));
    QMap<QString, QString> logs;
    ASSERT_TRUE(waitUntil(
        [&] {
            logs = a.windowItems(QStringLiteral("sessionLogWindow"));
            return logs.contains(QStringLiteral("sessionRow_0"));
        },
        30000))
        << trace();
    EXPECT_TRUE(logs.value(QStringLiteral("sessionRow_0")).startsWith(QStringLiteral("Ben")))
        << logs.value(QStringLiteral("sessionRow_0")).toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("sessionLogPlaceholder")));
    ASSERT_TRUE(a.click(QStringLiteral("sessionRow_0")));
    ASSERT_TRUE(a.click(QStringLiteral("copyForLLM")));
    // The button says "Copied!" for only 1.5 s (the model's test follows it on the manual clock):
    // on a busy machine the next probe may come later, so the copy shows here by the clipboard.
    const QString report = a.probe(R"({"op":"clipboard"})").value(QStringLiteral("text")).toString();
    EXPECT_TRUE(report.startsWith(QStringLiteral("# Session Log\n\n## Participants\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("\n- Peer: Ben"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("[Lifecycle] Session started as "))) << report.toStdString();
    ASSERT_TRUE(allAlive());

    // A feedback note from the menu, now that no call runs: no call attached.
    ASSERT_TRUE(a.click(QStringLiteral("feedbackMenuItem")));
    ASSERT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("feedbackPanel")).isEmpty(); }, 30000));
    EXPECT_FALSE(a.windowItems(QStringLiteral("feedbackPanel")).contains(QStringLiteral("feedbackSessionBanner")));
    ASSERT_TRUE(typeInto(a, QStringLiteral("feedbackText"), QStringLiteral("The viewer is great")));
    ASSERT_TRUE(a.click(QStringLiteral("feedbackSend")));
    ASSERT_TRUE(waitUntil([&] { return server->store().feedbacks().size() == 2; }, 60000)) << trace();
    const auto& note = server->store().feedbacks().back();
    EXPECT_EQ(note["kind"], "general");
    EXPECT_EQ(note["body"], "The viewer is great");
    EXPECT_FALSE(note.contains("metadata"));
    EXPECT_TRUE(a.windowItems(QStringLiteral("feedbackPanel")).contains(QStringLiteral("feedbackThanksTitle")));
    ASSERT_TRUE(allAlive());

    // The same two windows from the settings' Preferences: General's "Send Feedback…" and
    // Advanced's "Open Session Logs…".
    for (const char* window : {"feedbackPanel", "sessionLogWindow"}) {
        ASSERT_TRUE(
            a.probe(R"({"op":"close","id":")" + QByteArray(window) + R"("})").value(QStringLiteral("ok")).toBool());
        ASSERT_TRUE(waitUntil([&] { return a.windowItems(QLatin1String(window)).isEmpty(); }, 30000)) << window;
    }
    const auto dashboardShows = [&](const QString& id) {
        return waitUntil([&] { return a.windowItems(QStringLiteral("dashboardWindow")).contains(id); }, 30000);
    };
    ASSERT_TRUE(a.click(QStringLiteral("settingsMenuItem")));
    ASSERT_TRUE(dashboardShows(QStringLiteral("dashboardTab_Preferences"))) << trace();
    ASSERT_TRUE(a.click(QStringLiteral("dashboardTab_Preferences")));
    ASSERT_TRUE(a.click(QStringLiteral("preferencesSegment_General")));
    ASSERT_TRUE(dashboardShows(QStringLiteral("sendFeedbackButton"))) << trace();
    // Launch at login: off, with the desktop's reason and the button to its settings tool.
    const auto general = a.windowItems(QStringLiteral("dashboardWindow"));
    EXPECT_EQ(general.value(QStringLiteral("loginItemError")),
              QStringLiteral("Vornix is switched off in your desktop's Startup Applications settings."))
        << trace();
    ASSERT_TRUE(general.contains(QStringLiteral("openLoginItemsButton"))) << trace();
    EXPECT_EQ(general.value(QStringLiteral("openLoginItemsButton")), QStringLiteral("Open Login Items…"));
    ASSERT_TRUE(a.click(QStringLiteral("openLoginItemsButton")));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(toolCalled); }, 15000)) << trace();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[LoginItem] opened the desktop's startup applications settings")));
    ASSERT_TRUE(a.click(QStringLiteral("sendFeedbackButton")));
    EXPECT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("feedbackPanel")).isEmpty(); }, 30000));
    ASSERT_TRUE(a.click(QStringLiteral("preferencesSegment_Advanced")));
    ASSERT_TRUE(dashboardShows(QStringLiteral("openSessionLogsButton"))) << trace();
    ASSERT_TRUE(a.click(QStringLiteral("openSessionLogsButton")));
    EXPECT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("sessionLogWindow")).isEmpty(); }, 30000));
    ASSERT_TRUE(allAlive());
}

} // namespace
