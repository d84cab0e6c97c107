// The session-log viewer's state over a real session-log folder: listing order, choosing,
// filtering, searching, the kept row selection, the two copied texts and the copy confirmation on
// the manual clock.
#include "VornixCore/feedback/SessionLogViewerModel.h"
#include "VornixCore/feedback/SessionLogReports.h"

#include "VornixCore/events/SessionLogStore.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vornix::events;
using namespace vornix::feedback;
using vornix::platform::ManualClock;

namespace {

const QDateTime kStart(QDate(2026, 6, 1), QTime(9, 0, 0), Qt::UTC);

// The fixed values feed the report checks: 3725.9 s reads as 62m 5s, and the peer id is longer
// than eight characters so that the shortened mark differs from the full id in the header.
SessionLogMetadata meta(const QString& filename, const QDateTime& start, std::optional<QString> peer)
{
    SessionLogMetadata m;
    m.filename = filename;
    m.startDate = start;
    m.role = QStringLiteral("host");
    m.localUserId = QStringLiteral("u1");
    m.localUserName = QStringLiteral("Ann");
    m.peerId = QStringLiteral("u2-abcdefghij");
    m.peerName = std::move(peer);
    m.durationSeconds = 3725.9;
    m.hasErrors = true;
    return m;
}

// Five events over four categories; the second is tied to the peer.
std::vector<SessionEvent> callEvents()
{
    // Derives the timestamp from the offset, so the two cannot drift apart when an event is added
    // or moved.
    const auto at = [](double offset, SessionEventKind kind, std::optional<QString> peer = std::nullopt) {
        return SessionEvent{kStart.addMSecs(qint64(offset * 1000)), offset, std::move(kind), std::move(peer)};
    };
    // The last two events both contain "lost", in different case and with different text after it,
    // and the search test depends on that. The two ICE events share the Connection category.
    return {
        at(0, kinds::SignalingConnected{}),
        at(1.2, kinds::IceConnectionStateChange{QStringLiteral("checking"), QStringLiteral("connected")},
           QStringLiteral("u2-abcdefghij")),
        at(65.37, kinds::LatencyMeasurement{12.34}),
        at(70, kinds::Error{QStringLiteral("capture"), QStringLiteral("LOST frames")}),
        at(71, kinds::IceRestart{QStringLiteral("lost")}),
    };
}

// Gives each test its own temporary folder with three sessions and its own clock set by hand. Only
// older.json has events; the other two exist for ordering and for switching sessions.
class SessionLogViewerModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a folder
        // that could not be created.
        ASSERT_TRUE(dir.isValid());
        SessionLogStore store(dir.path());
        store.write(meta(QStringLiteral("older.json"), kStart, QStringLiteral("Ben")), callEvents());
        store.write(meta(QStringLiteral("newer.json"), kStart.addDays(1), std::nullopt), {});
        // Same start as "older": the index's order decides between them.
        store.write(meta(QStringLiteral("twin.json"), kStart, QStringLiteral("Cy")), {});
    }

    // Builds a fresh model with nothing listed or chosen. It works with the fixture's clock, so
    // advancing that clock in a test triggers the model's own timed reset.
    SessionLogViewerModel model() { return SessionLogViewerModel(dir.path(), clock); }

    static QStringList names(const std::vector<SessionLogMetadata>& sessions)
    {
        QStringList out;
        for (const auto& s : sessions)
            out << s.filename;
        return out;
    }
    // Renders events through eventLine, which leaves out the peer mark. That is why the ICE line,
    // whose event has a peer, appears without one in the filter test.
    static QStringList lines(const std::vector<SessionEvent>& events)
    {
        QStringList out;
        for (const auto& e : events)
            out << eventLine(e);
        return out;
    }

    QTemporaryDir dir;
    ManualClock clock;
};

TEST_F(SessionLogViewerModelTest, ListsLatestStartFirstKeepingIndexOrderForTies)
{
    auto m = model();
    EXPECT_TRUE(m.sessions().empty()) << "nothing is read before the viewer comes on screen";
    m.reloadSessions();
    EXPECT_EQ(names(m.sessions()), (QStringList{"newer.json", "older.json", "twin.json"}));

    // A session written while the viewer is open shows only after the next reload.
    SessionLogStore(dir.path()).write(meta(QStringLiteral("latest.json"), kStart.addDays(2), std::nullopt), {});
    // The list is a snapshot taken by reloadSessions(), so the file just written is not in it yet.
    EXPECT_EQ(m.sessions().size(), 3u);
    m.reloadSessions();
    EXPECT_EQ(m.sessions().front().filename, QStringLiteral("latest.json"));
}

TEST_F(SessionLogViewerModelTest, MissingOrBrokenFolderGivesNothing)
{
    QTemporaryDir empty;
    SessionLogViewerModel m(empty.path() + QStringLiteral("/absent"), clock);
    m.reloadSessions();
    EXPECT_TRUE(m.sessions().empty());

    // A name the index holds but whose file is gone: still chosen, nothing loaded.
    // The copied report then has no session header.
    auto viewer = model();
    // Starts from an empty text on each call and returns right after copying, so it relies on the
    // callback having run by the time copyForLLM returns.
    const auto copied = [&viewer] {
        QString report;
        viewer.copyForLLM([&report](const QString& text) { report = text; });
        return report;
    };
    viewer.reloadSessions();
    viewer.select(QStringLiteral("older.json"));
    // Proves that the header is there while the file exists; without this, its absence further
    // down would show nothing.
    ASSERT_TRUE(copied().startsWith(QStringLiteral("# Session Log")));
    ASSERT_TRUE(QFile::remove(dir.path() + QStringLiteral("/older.json")));
    // Moves to another session first, so that choosing older.json again is a real change and has
    // to go back to the folder, where the file is now gone.
    viewer.select(QStringLiteral("newer.json"));
    viewer.select(QStringLiteral("older.json"));
    EXPECT_EQ(viewer.selectedFilename(), QStringLiteral("older.json"));
    EXPECT_FALSE(copied().contains(QStringLiteral("# Session Log")));
    EXPECT_TRUE(viewer.loadedEvents().empty());
    // A name that would leave the folder is refused by the store.
    viewer.select(QStringLiteral("newer.json"));
    viewer.select(QStringLiteral("../older.json"));
    EXPECT_FALSE(copied().contains(QStringLiteral("# Session Log")));
}

TEST_F(SessionLogViewerModelTest, FiltersAndSearchNarrowTheListAndKeepSelectionByPosition)
{
    auto m = model();
    m.select(QStringLiteral("older.json"));
    ASSERT_EQ(m.loadedEvents().size(), 5u);
    EXPECT_EQ(m.filteredEvents().size(), 5u);

    // Positions count within the narrowed list. Here they mean the signaling and latency rows;
    // once signaling is switched off, the same 0 and 2 mean the ICE state and the capture error.
    m.setSelectedEventIndices({0, 2});
    m.toggleFilter(SessionEventCategory::signaling);
    EXPECT_EQ(
        lines(m.filteredEvents()),
        (QStringList{"+0:01.2  [Connection] ICE: checking → connected", "+1:05.3  [Quality] Latency: 12.3ms RTT",
                     "+1:10.0  [Errors] Error [capture]: LOST frames", "+1:11.0  [Connection] ICE restart: lost"}));
    EXPECT_EQ(m.selectedEventIndices(), (std::set<int>{0, 2})) << "the selection stays by position";

    // Case-insensitive, over the description only (not the peer mark, offset or category).
    m.setSearchText(QStringLiteral("lost"));
    // Matches "LOST frames" and "ICE restart: lost". With a trailing space, as tried below, only
    // the first remains, because the other text ends right after the word.
    EXPECT_EQ(m.filteredEvents().size(), 2u);
    m.setSearchText(QStringLiteral("peer"));
    EXPECT_TRUE(m.filteredEvents().empty());
    m.setSearchText(QStringLiteral("Errors"));
    EXPECT_TRUE(m.filteredEvents().empty());
    m.setSearchText(QStringLiteral("lost ")); // used as typed, not trimmed
    EXPECT_EQ(lines(m.filteredEvents()), (QStringList{"+1:10.0  [Errors] Error [capture]: LOST frames"}));

    m.setSearchText(QString());
    for (auto c : SessionEventCategory::allCases) {
        // Signaling is already off at this point, so toggling without this check would switch it
        // on again and the list would not be empty.
        if (m.isActive(c))
            m.toggleFilter(c);
    }
    m.setSearchText(QStringLiteral("x"));
    EXPECT_TRUE(m.filteredEvents().empty()) << "no active category keeps nothing";
    m.setSearchText(QString());
    m.toggleFilter(SessionEventCategory::errors);
    EXPECT_EQ(m.filteredEvents().size(), 1u);

    // Another session empties the selection and keeps filters and search.
    m.setSearchText(QStringLiteral("e"));
    m.select(QStringLiteral("newer.json"));
    EXPECT_TRUE(m.selectedEventIndices().empty());
    EXPECT_EQ(m.searchText(), QStringLiteral("e"));
    EXPECT_FALSE(m.isActive(SessionEventCategory::signaling));
}

TEST_F(SessionLogViewerModelTest, ReportOfTheShownEvents)
{
    auto m = model();
    m.select(QStringLiteral("older.json"));
    QString copied;
    m.copyForLLM([&](const QString& text) { copied = text; });
    // The expected date comes from the same function the report uses, so the full comparison does
    // not settle how a date is written. The pattern at the end checks its shape separately.
    const QString date = reportDate(kStart);
    EXPECT_EQ(copied, QStringLiteral("# Session Log\n\n## Participants\n- Local: Ann (id: u1)\n"
                                     "- Peer: Ben (id: u2-abcdefghij)\n- Role: host (local user shared screen)\n"
                                     "- Date: ")
                          + date
                          + QStringLiteral("\n- Duration: 62m 5s\n- Events: 5\n- Has errors: yes\n\n## Events\n\n"
                                           "+0:00.0  [Signaling] Signaling connected\n"
                                           "+0:01.2  [Connection] ICE: checking → connected  (peer u2-abcde)\n"
                                           "+1:05.3  [Quality] Latency: 12.3ms RTT\n"
                                           "+1:10.0  [Errors] Error [capture]: LOST frames\n"
                                           "+1:11.0  [Connection] ICE restart: lost"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(date).hasMatch());

    // All categories start active, so one toggle each switches every one off. The count line then
    // names both the shown and the loaded number, and the report ends at its events heading.
    for (auto c : SessionEventCategory::allCases)
        m.toggleFilter(c);
    m.copyForLLM([&](const QString& text) { copied = text; });
    EXPECT_TRUE(copied.contains(QStringLiteral("\n- Events: 0 (filtered from 5)\n")));
    EXPECT_TRUE(copied.endsWith(QStringLiteral("## Events\n")));
}

TEST(SessionLogReports, HeaderVariants)
{
    SessionLogMetadata s;
    s.role = QStringLiteral("Host"); // the comparison is exact
    s.startDate = kStart;
    // This metadata has no user id, peer, duration or error flag. The local, duration and error
    // lines disappear, while the peer line stays and says Unknown.
    const QString viewer = sessionReport(s, 0, {});
    EXPECT_FALSE(viewer.contains(QStringLiteral("- Local: "))) << "no local line without a user id";
    EXPECT_TRUE(viewer.contains(QStringLiteral("\n- Peer: Unknown\n")));
    EXPECT_TRUE(viewer.contains(QStringLiteral("\n- Role: Host (local user viewed screen)\n")));
    EXPECT_FALSE(viewer.contains(QStringLiteral("Duration")));
    EXPECT_FALSE(viewer.contains(QStringLiteral("Has errors")));

    // An empty id still counts as given, so the brackets are printed with nothing after the colon.
    // Only an absent id removes them.
    s.peerId = QString(); // present though empty
    EXPECT_TRUE(sessionReport(s, 0, {}).contains(QStringLiteral("\n- Peer: Unknown (id: )\n")));

    // Without a loaded header only the events part remains.
    EXPECT_EQ(sessionReport(std::nullopt, 0, {}), QStringLiteral("## Events\n"));
}

TEST_F(SessionLogViewerModelTest, SelectedRowsCopyInRowOrderWithoutPeerMark)
{
    auto m = model();
    m.select(QStringLiteral("older.json"));
    EXPECT_TRUE(m.copySelectedEvents().isEmpty());
    // The indices are kept in a std::set, so they come back as 1 and 3 whatever order they were
    // given in. The rows are joined with a line break into one string, not returned as two.
    m.setSelectedEventIndices({3, 1});
    EXPECT_EQ(m.copySelectedEvents(), (QStringList{"+0:01.2  [Connection] ICE: checking → connected\n"
                                                   "+1:10.0  [Errors] Error [capture]: LOST frames"}));
    // Rows beyond the narrowed list are skipped; all skipped leaves one empty text.
    m.setSearchText(QStringLiteral("Signaling"));
    EXPECT_EQ(m.copySelectedEvents(), QStringList{QString()});
}

TEST_F(SessionLogViewerModelTest, CopiedConfirmationResetsPerCopy)
{
    auto m = model();
    m.select(QStringLiteral("older.json"));
    int changes = 0;
    // Set after the session is chosen, so that choice is not part of the count.
    m.setOnChange([&] { ++changes; });
    // An empty callback is accepted, and the confirmation still comes on.
    m.copyForLLM({});
    EXPECT_TRUE(m.showCopied());
    clock.advance(1.0);
    m.copyForLLM({});
    clock.advance(0.49);
    EXPECT_TRUE(m.showCopied());
    clock.advance(0.01); // 1.5 s after the first copy: its reset is not cancelled by the second
    EXPECT_FALSE(m.showCopied());
    clock.advance(1.0);
    EXPECT_FALSE(m.showCopied());
    // This matches two copies, at 0 s and 1 s, and their two resets, at 1.5 s and 2.5 s. The later
    // reset still notifies although the confirmation is already off.
    EXPECT_EQ(changes, 4);
}

} // namespace
