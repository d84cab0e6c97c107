/*
 * Drives a SessionEventLogger on a temporary folder with a clock moved by hand and an uploader
 * that records what it receives, then reads the files back through a separate SessionLogStore. The
 * logger does its work on a queue, so the tests call waitUntilIdle before they look at files or
 * uploads. One session runs from beginSession through log calls to endSessionLater, and reaches
 * the disk at a timed flush or at its end. Further tests cover upload marks, many threads, and the
 * budget that keeps a flood from a peer from filling the log.
 */
#include "VornixCore/events/SessionEventLogger.h"
#include "VornixCore/events/PeerText.h"
#include "VornixCore/events/SessionEventCoding.h"
#include "VornixCore/events/VUru.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace vornix::events;
using vornix::json::Json;

namespace {

// A wall clock the test moves by hand; read from several threads.
class FakeClock {
public:
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(m_ms.load(), Qt::UTC); }
    void advance(qint64 ms) { m_ms += ms; }

private:
    std::atomic<qint64> m_ms{QDateTime(QDate(2026, 7, 1), QTime(10, 0, 0), Qt::UTC).toMSecsSinceEpoch()};
};

// The account client's side of the seam: records each upload and answers as told.
class FakeUploader : public SessionLogUploader {
public:
    // The completion is stored and not called, so a test decides when an upload is answered, with
    // which result and on which thread.
    struct Call {
        SessionLogMetadata metadata;
        std::vector<SessionEvent> events;
        std::function<void(bool)> completion;
    };
    void uploadSessionLog(const SessionLogMetadata& metadata, const std::vector<SessionEvent>& events,
                          std::function<void(bool)> completion) override
    {
        // Uploads arrive on the logger's queue while the test thread may be polling count(), so
        // both take the lock. Tests read calls directly once the expected uploads have arrived.
        std::lock_guard g(lock);
        calls.push_back({metadata, events, std::move(completion)});
    }
    size_t count()
    {
        std::lock_guard g(lock);
        return calls.size();
    }
    std::mutex lock;
    std::vector<Call> calls;
};

// The recording sink that a PeerScopedEventSink wraps.
class RecordingSink : public SessionEventSink {
public:
    // Folds role, peer and session into one text with "-" for what is missing, for example
    // "viewer|p9|s".
    void beginSession(const QString& role, const QString&, const QString&, const std::optional<QString>& peerId,
                      const std::optional<QString>&, const std::optional<QString>& sessionId) override
    {
        begun.push_back(role + QLatin1Char('|') + peerId.value_or(QStringLiteral("-")) + QLatin1Char('|')
                        + sessionId.value_or(QStringLiteral("-")));
    }
    void log(SessionEventKind) override { peers.push_back(QStringLiteral("<no id>")); }
    void log(SessionEventKind, const std::optional<QString>& peerId) override
    {
        peers.push_back(peerId.value_or(QStringLiteral("<none>")));
    }
    std::vector<QString> begun;
    std::vector<QString> peers;
};

// Makes event lists comparable as JSON. Timestamps are written in whole seconds, so an expected
// time of start plus 1250 ms equals the one read back as start plus 1 s, while offsets are
// compared with their fraction.
Json encodeAll(const std::vector<SessionEvent>& events)
{
    Json out = Json::array();
    for (const auto& e : events) {
        out.push_back(encodeEvent(e));
    }
    return out;
}

class SessionEventLoggerTest : public ::testing::Test {
protected:
    // Order matters here: make() runs as the initializer of logger and uses the folder, the clock
    // and the uploader, so these are declared first. Destruction goes the other way, and the
    // logger's members end before the clock it points to.
    QTemporaryDir tmp;
    vornix::platform::ManualClock clock{QDateTime(QDate(2026, 7, 1), QTime(10, 0, 0), Qt::UTC)};
    std::shared_ptr<FakeUploader> uploader = std::make_shared<FakeUploader>();
    std::shared_ptr<SessionEventLogger> logger = make();

    std::shared_ptr<SessionEventLogger> make()
    {
        SessionEventLogger::Options o;
        o.directory = tmp.path() + QStringLiteral("/SessionLogs");
        o.clock = &clock;
        o.queueLabel = QStringLiteral("test.sessionEventLogger");
        // A fixed version text keeps the metadata independent of the program the tests run in.
        o.appVersion = std::optional<QString>(QStringLiteral("9.9 (99)"));
        auto l = std::make_shared<SessionEventLogger>(o);
        l->setUploader(uploader);
        return l;
    }
    // Builds a new store object on the logger's folder at each call, so the checks go by what is
    // on disk and not by the logger's own state.
    SessionLogStore store() const { return SessionLogStore(tmp.path() + QStringLiteral("/SessionLogs")); }
    void begin(const QString& peerName = QStringLiteral("Bob"))
    {
        logger->beginSession(QStringLiteral("host"), QStringLiteral("u1"), QStringLiteral("Ann"),
                             QStringLiteral("p-bob"), peerName, QStringLiteral("sess-1"));
        // The start date is taken on the logger's queue; let it run before the clock moves.
        logger->waitUntilIdle();
    }
    // Expects exactly one session on disk. It uses EXPECT because ASSERT needs a function
    // returning void, and hands back an empty log on failure so that no empty optional is
    // dereferenced.
    SessionLog onlyLog() const
    {
        const auto list = store().listSessions();
        EXPECT_EQ(list.size(), 1u);
        auto log = store().loadSession(list.empty() ? QString() : list.front().filename);
        EXPECT_TRUE(log.has_value());
        return log ? *log : SessionLog{};
    }
};

} // namespace

// A call logged end to end: begin, events from two peers, a figure JSON cannot hold, end.
TEST_F(SessionEventLoggerTest, LoggedCallReadsBackTrimmedAndIndexed)
{
    vornix::platform::LogCapture logs;
    // Twenty older sessions already on disk: the new one pushes the oldest out.
    {
        SessionLogStore s = store();
        for (int i = 0; i < 20; ++i) {
            SessionLogMetadata m;
            m.filename = QStringLiteral("old-%1.json").arg(i);
            // Starts run from 30 days ago for old-0 to 11 days ago for old-19, so old-0 is the
            // oldest and the first to go.
            m.startDate = clock.wallNow().addDays(-30 + i);
            m.role = QStringLiteral("viewer");
            s.write(m, {});
        }
    }
    auto alice = std::make_shared<PeerScopedEventSink>(logger, QStringLiteral("p-alice"));
    auto bob = std::make_shared<PeerScopedEventSink>(logger, QStringLiteral("p-bob"));
    begin();
    clock.advance(std::chrono::milliseconds(1250));
    // There is no wait between a log call and the next advance, so the expected offsets of 1.25
    // and 1.5 hold only if an event takes its time when it is logged, not when the queue gets to
    // it.
    alice->log(kinds::IceConnectionStateChange{QStringLiteral("checking"), QStringLiteral("connected")});
    clock.advance(std::chrono::milliseconds(250));
    bob->log(kinds::BitrateSnapshot{2500000, 1200});
    QualitySnapshotData bad;
    bad.bitsPerPixel = std::nan(""); // fps 0 makes bits per pixel a NaN
    // JSON cannot hold this figure, so the event is dropped with a line in the log, and the
    // session goes on.
    bob->log(kinds::QualitySnapshot{bad});
    // The id given with the call wins over the one the sink was made for.
    bob->log(kinds::Warning{QStringLiteral("capture"), QStringLiteral("slow")}, QStringLiteral("p-other"));
    logger->log(kinds::SignalingConnected{});
    clock.advance(std::chrono::milliseconds(2000));
    logger->endSessionLater(QStringLiteral("user_hangup"));
    logger->waitUntilIdle();

    // The clock has moved 1250 + 250 + 2000 = 3500 ms since begin(), so going back by that much
    // gives the start date the file name is built from.
    const QString expectedName =
        SessionLogStore::generateFilename(clock.wallNow().addMSecs(-3500), QStringLiteral("Bob"));
    const auto loaded = store().loadSession(expectedName);
    ASSERT_TRUE(loaded.has_value())
        << expectedName.toStdString() << " in "
        << QDir(tmp.path() + QStringLiteral("/SessionLogs")).entryList().join(QLatin1Char(' ')).toStdString();
    const SessionLog& log = *loaded;
    // Seven events were made, counting the start and the end; the one with the NaN is missing.
    ASSERT_EQ(log.events.size(), 6u);
    const QDateTime start = clock.wallNow().addMSecs(-3500);
    const std::vector<SessionEvent> expected = {
        {start, 0,
         kinds::SessionStarted{QStringLiteral("host"), QStringLiteral("u1"), QStringLiteral("Ann"),
                               QStringLiteral("p-bob"), QStringLiteral("Bob")},
         std::nullopt},
        {start.addMSecs(1250), 1.25,
         kinds::IceConnectionStateChange{QStringLiteral("checking"), QStringLiteral("connected")},
         QStringLiteral("p-alice")},
        {start.addMSecs(1500), 1.5, kinds::BitrateSnapshot{2500000, 1200}, QStringLiteral("p-bob")},
        {start.addMSecs(1500), 1.5, kinds::Warning{QStringLiteral("capture"), QStringLiteral("slow")},
         QStringLiteral("p-other")},
        {start.addMSecs(1500), 1.5, kinds::SignalingConnected{}, std::nullopt},
        {start.addMSecs(3500), 3.5, kinds::SessionEnded{QStringLiteral("user_hangup"), 3.5}, std::nullopt},
    };
    EXPECT_EQ(encodeAll(log.events), encodeAll(expected));

    const SessionLogMetadata& m = log.metadata;
    EXPECT_EQ(m.filename, expectedName);
    EXPECT_EQ(m.eventCount, 6);
    EXPECT_FALSE(m.hasErrors); // warnings do not count
    EXPECT_EQ(m.durationSeconds, 3.5);
    // The file holds whole seconds, so the clock's 10:00:03.5 has to be cut before comparing. The
    // duration above is a plain number and keeps its half second.
    EXPECT_EQ(m.endDate, vornix::json::wholeSeconds(clock.wallNow()));
    EXPECT_EQ(m.sessionId, QStringLiteral("sess-1"));
    EXPECT_EQ(m.appVersion, QStringLiteral("9.9 (99)"));

    // Index: the new session plus the 19 newest old ones, newest first.
    const auto index = store().listSessions();
    ASSERT_EQ(index.size(), 20u);
    EXPECT_EQ(index.front().filename, m.filename);
    // The index repeats the metadata of the session file, so the two must agree member for member.
    EXPECT_EQ(index.front().toJson(), m.toJson());
    EXPECT_FALSE(QFile::exists(tmp.path() + QStringLiteral("/SessionLogs/old-0.json")));
    EXPECT_TRUE(QFile::exists(tmp.path() + QStringLiteral("/SessionLogs/old-1.json")));

    EXPECT_TRUE(vornix::test::logged(
        logs, QStringLiteral("[SessionLog] Dropped qualitySnapshot event that cannot be encoded")));
    EXPECT_EQ(uploader->count(), 0u); // canUpload is off
}

TEST_F(SessionEventLoggerTest, ShortSessionIsWrittenOnceAtItsEnd)
{
    logger->endSessionLater(QStringLiteral("idle")); // nothing runs: nothing happens
    logger->waitUntilIdle();
    // With no session running the event is discarded; it must not turn up in the session that
    // begins next.
    logger->log(kinds::FeatureUsed{QStringLiteral("between sessions")});
    begin();
    logger->log(kinds::Error{QStringLiteral("media"), QStringLiteral("boom")});
    logger->waitUntilIdle();
    // Neither the start nor an error is written at once: the folder stays without files until a
    // flush or the end.
    EXPECT_TRUE(store().listSessions().empty());
    EXPECT_TRUE(QDir(tmp.path() + QStringLiteral("/SessionLogs")).entryList(QDir::Files).isEmpty());
    // Four seconds are less than the flush interval of ten, so the end does the only write.
    clock.advance(std::chrono::milliseconds(4000));
    logger->endSessionLater(QStringLiteral("done"));
    logger->waitUntilIdle();
    logger->log(kinds::FeatureUsed{QStringLiteral("after")});
    logger->endSessionLater(QStringLiteral("again"));
    logger->waitUntilIdle();

    const SessionLog log = onlyLog();
    // These are the start, the error and the end; the events logged before and after the session
    // left no trace.
    ASSERT_EQ(log.events.size(), 3u);
    EXPECT_TRUE(log.events.front().event.is<kinds::SessionStarted>());
    EXPECT_TRUE(log.events.back().event.is<kinds::SessionEnded>());
    EXPECT_TRUE(log.metadata.hasErrors);
    EXPECT_EQ(log.metadata.eventCount, 3);
}

TEST_F(SessionEventLoggerTest, FlushTimerWritesTheRunningSessionEveryTenSeconds)
{
    using namespace std::chrono_literals;
    begin();
    logger->log(kinds::CaptureError{QStringLiteral("stalled")});
    logger->waitUntilIdle();
    // One millisecond short of the interval, so nothing may be on disk yet.
    clock.advance(9999ms);
    EXPECT_TRUE(store().listSessions().empty());
    clock.advance(1ms); // the first flush runs on the logger's queue; advance() waits for it
    ASSERT_EQ(store().listSessions().size(), 1u);
    auto log = *store().loadSession(store().listSessions().front().filename);
    EXPECT_FALSE(log.metadata.hasErrors); // a capture error is not an `error` event
    // A session still running gets the time of the flush as its end date, so the file is complete
    // if no later write follows.
    EXPECT_EQ(log.metadata.endDate, vornix::json::wholeSeconds(clock.wallNow()));
    EXPECT_EQ(log.metadata.eventCount, 2);
    EXPECT_FALSE(log.events.back().event.is<kinds::SessionEnded>());

    logger->log(kinds::FeatureUsed{QStringLiteral("ink")});
    logger->waitUntilIdle();
    clock.advance(10s);
    log = *store().loadSession(store().listSessions().front().filename);
    // The second flush rewrites the whole session and does not append: the start, the capture
    // error and the new event make three.
    EXPECT_EQ(log.metadata.eventCount, 3);
    // Two intervals of ten seconds have passed since the start.
    EXPECT_EQ(log.metadata.durationSeconds, 20);

    logger->endSessionLater(QStringLiteral("done"));

    logger->waitUntilIdle();
    EXPECT_EQ(clock.pendingCount(), 0) << "ending the session stops the timer";
}

TEST_F(SessionEventLoggerTest, SecondBeginKeepsTheRunningSessionAndUsesANewFile)
{
    begin();
    logger->log(kinds::FeatureUsed{QStringLiteral("ink")}, QStringLiteral("p-bob"));
    // Same second, same peer.
    begin();
    // Both sessions start in the same second with the same peer, the parts a file name is made
    // from, so the logger has to choose another name or the second session would overwrite the
    // first.
    logger->log(kinds::FeatureUsed{QStringLiteral("clipboard")});
    logger->endSessionLater(QStringLiteral("done"));
    logger->waitUntilIdle();

    const auto index = store().listSessions();
    ASSERT_EQ(index.size(), 2u);
    EXPECT_NE(index[0].filename, index[1].filename);
    // The start dates are equal, so this relies on the index listing the earlier session first in
    // a tie.
    const auto first = *store().loadSession(index[0].filename);
    const auto second = *store().loadSession(index[1].filename);
    ASSERT_EQ(first.events.size(), 2u); // flushed before the new session began, no sessionEnded
    EXPECT_EQ(first.events[1].event.get<kinds::FeatureUsed>()->name, QStringLiteral("ink"));
    ASSERT_EQ(second.events.size(), 3u);
    EXPECT_EQ(second.events[1].event.get<kinds::FeatureUsed>()->name, QStringLiteral("clipboard"));
    EXPECT_TRUE(second.events[2].event.is<kinds::SessionEnded>());
}

TEST_F(SessionEventLoggerTest, UploadsOnlyWhenAllowedAndMarksAcceptedLogs)
{
    begin();
    logger->endSessionLater(QStringLiteral("one"));
    logger->waitUntilIdle();
    EXPECT_EQ(uploader->count(), 0u);
    // An optional lets emplace() end one capture and start another, so that each check sees only
    // the lines printed since then.
    std::optional<vornix::platform::LogCapture> logs;
    logs.emplace();
    logger->uploadPendingLogs(); // not allowed: nothing queued, nothing printed
    logger->waitUntilIdle();
    EXPECT_EQ(logs->lines(), QStringList());

    logger->setCanUpload(true);
    clock.advance(std::chrono::milliseconds(5000));
    begin(QStringLiteral("Carol"));
    logger->endSessionLater(QStringLiteral("two"));
    logger->waitUntilIdle();
    // Allowing uploads affects sessions that end from now on. The first session is not sent by
    // itself and waits for uploadPendingLogs.
    ASSERT_EQ(uploader->count(), 1u);
    EXPECT_EQ(uploader->calls[0].events.size(), 2u); // sent from memory, sessionEnded included
    const QString second = uploader->calls[0].metadata.filename;
    // The mark is made on the logger's queue, not inside the completion, hence the wait before
    // reading the names.
    uploader->calls[0].completion(true);
    logger->waitUntilIdle();
    EXPECT_EQ(store().uploadedFilenames(), QSet<QString>{second});

    logs.emplace();
    // The second log is marked by now, so the search finds just the first one.
    logger->uploadPendingLogs();
    logger->waitUntilIdle();
    EXPECT_EQ(logs->lines(vornix::platform::LogOutlet::standardOutput),
              QStringList{QStringLiteral("[SessionLog] Found 1 pending upload(s)")});
    // The message goes to standard output and leaves the text log empty.
    EXPECT_EQ(logs->lines(vornix::platform::LogOutlet::textLog), QStringList());
    ASSERT_EQ(uploader->count(), 2u);
    EXPECT_NE(uploader->calls[1].metadata.filename, second);
    uploader->calls[1].completion(false); // refused: stays pending
    logger->waitUntilIdle();
    EXPECT_EQ(store().pendingUploads().size(), 1u);

    // Without an uploader nothing is sent and nothing fails.
    logger->setUploader(nullptr);
    logger->uploadPendingLogs();
    logger->waitUntilIdle();
    // Uploading is still allowed and one log is still pending, so the count stays at two only
    // because there is no uploader.
    EXPECT_EQ(uploader->count(), 2u);
}

TEST_F(SessionEventLoggerTest, ConcurrentUploadCompletionsLoseNoName)
{
    // Twelve sessions with their own peers and start times give twelve files, below the limit of
    // twenty, so trimming removes none. Uploading is still off, so they all stay pending.
    for (int i = 0; i < 12; ++i) {
        begin(QStringLiteral("peer%1").arg(i));
        logger->endSessionLater(QStringLiteral("done"));
        logger->waitUntilIdle();
        clock.advance(std::chrono::milliseconds(1000));
    }
    logger->setCanUpload(true);
    logger->uploadPendingLogs();
    ASSERT_TRUE(vornix::test::waitUntil([&] { return uploader->count() == 12; }));
    std::vector<std::thread> threads;
    for (auto& call : uploader->calls) {
        // Copies the completion into the thread: the late session's upload is appended to calls
        // meanwhile, which may move the elements a reference would point to.
        threads.emplace_back([completion = call.completion] { completion(true); });
    }
    // A trim running on the queue at the same time must not lose marks either.
    begin(QStringLiteral("late"));
    logger->endSessionLater(QStringLiteral("done"));
    logger->waitUntilIdle();
    for (auto& t : threads) {
        t.join();
    }
    // The threads may have queued marks after the earlier wait, so the queue has to run dry once
    // more before the names are counted.
    logger->waitUntilIdle();
    EXPECT_EQ(store().uploadedFilenames().size(), 12u);
    ASSERT_EQ(uploader->count(), 13u); // the late one, uploaded at its end
    uploader->calls.back().completion(true);
    logger->waitUntilIdle();
    EXPECT_EQ(store().uploadedFilenames().size(), 13u);
    EXPECT_TRUE(store().pendingUploads().empty());
}

TEST_F(SessionEventLoggerTest, CompletionAfterTheLoggerIsGoneDoesNothing)
{
    logger->setCanUpload(true);
    begin();
    logger->endSessionLater(QStringLiteral("done"));
    logger->waitUntilIdle();
    ASSERT_EQ(uploader->count(), 1u);
    // The uploader still holds the completion here. Had it kept the logger alive, the reset would
    // not end the logger and the call below would mark the file as uploaded.
    logger.reset();
    uploader->calls[0].completion(true);
    EXPECT_TRUE(store().uploadedFilenames().isEmpty());
}

TEST(PeerScopedEventSink, StampsItsPeerUnlessTheEventNamesOne)
{
    auto inner = std::make_shared<RecordingSink>();
    PeerScopedEventSink sink(inner, QStringLiteral("p1"));
    // The wrapper passes the session start through unchanged: the peer stays p9 and is not
    // replaced by the sink's own p1.
    sink.beginSession(QStringLiteral("viewer"), QStringLiteral("u"), QStringLiteral("U"), QStringLiteral("p9"),
                      std::nullopt, QStringLiteral("s"));
    sink.log(kinds::SignalingConnected{});
    sink.log(kinds::SignalingConnected{}, QStringLiteral("p2"));
    // An explicit nullopt counts as naming no peer, so p1 is stamped here as well.
    sink.log(kinds::SignalingConnected{}, std::nullopt);
    EXPECT_EQ(inner->begun, std::vector<QString>{QStringLiteral("viewer|p9|s")});
    EXPECT_EQ(inner->peers, (std::vector<QString>{QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p1")}));
}

TEST(SessionEventLoggerVersion, VersionTextFromTheBundleValues)
{
    using L = SessionEventLogger;
    EXPECT_EQ(L::versionText(QStringLiteral("1.2"), QStringLiteral("34")), QStringLiteral("1.2 (34)"));
    EXPECT_EQ(L::versionText(QStringLiteral("1.2"), std::nullopt), QStringLiteral("1.2"));
    EXPECT_EQ(L::versionText(std::nullopt, QStringLiteral("34")), QStringLiteral("34"));
    EXPECT_EQ(L::versionText(std::nullopt, std::nullopt), std::nullopt);
    // An empty version text is treated like a missing one, so the result is nullopt and not an
    // empty text.
    EXPECT_EQ(L::versionText(QString(), std::nullopt), std::nullopt);
}

TEST_F(SessionEventLoggerTest, EventsFromManyThreadsAllLandInTheirThreadsOrder)
{
    begin();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 100; ++i) {
                // The numbers of two threads never overlap: thread 3 sends 3000 to 3099, under its
                // own peer id "t3".
                logger->log(kinds::SignalingReconnect{t * 1000 + i}, QStringLiteral("t%1").arg(t));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    logger->endSessionLater(QStringLiteral("done"));
    logger->waitUntilIdle();
    const SessionLog log = onlyLog();
    // The start, 8 times 100 events, and the end.
    ASSERT_EQ(log.events.size(), 2u + 800u);
    std::map<QString, int64_t> last;
    for (const auto& e : log.events) {
        if (const auto* r = e.event.get<kinds::SignalingReconnect>()) {
            // Begins at -1 because thread 0 sends 0 first. From then on each number must be
            // greater than the last from that thread, which catches both a swap and a duplicate,
            // while threads may interleave freely.
            auto [it, fresh] = last.try_emplace(*e.peerId, -1);
            EXPECT_GT(r->attempt, it->second);
            it->second = r->attempt;
        }
    }
    EXPECT_EQ(last.size(), 8u);
}

// A peer's flood cannot grow the call's log without bound: a repeat of the state it reported is no
// event (a change is), the same warning straight after itself is counted, and past the bound
// events are counted by kind; the log ends with a warning that says what was held back.
TEST_F(SessionEventLoggerTest, APeersFloodIsCoalescedAndBoundedWithANoteOfWhatWasHeldBack)
{
    begin();
    auto peer = std::make_shared<PeerScopedEventSink>(logger, QStringLiteral("p-bob"));
    // The first of these is kept and the other 49999 repeat a known state, which is the number the
    // note must give.
    for (int i = 0; i < 50000; ++i) {
        peer->log(kinds::AudioMuteChange{true, Actor::remote});
    }
    peer->log(kinds::AudioMuteChange{false, Actor::remote}); // a change is an event
    const QString longReason(2000, u'r');
    for (int i = 0; i < 20000; ++i) {
        // Each one different, as a hostile peer would make them.
        peer->log(kinds::Warning{QStringLiteral("session"), QString::number(i) + longReason});
    }
    logger->waitUntilIdle();
    clock.advance(SessionEventLogger::kFlushInterval); // the flush timer writes the running session
    const auto running = onlyLog();
    // One more than the bound, for the note that a flush adds behind the events.
    EXPECT_LE(running.events.size(), SessionEventBudget::maxEvents + 1);
    ASSERT_FALSE(running.events.empty());
    const auto* runningNote = running.events.back().event.get<kinds::Warning>();
    ASSERT_TRUE(runningNote);
    // The component tells the logger's own note from the flood, whose warnings carry "session".
    EXPECT_EQ(runningNote->component, QStringLiteral("sessionLog"));

    logger->endSessionLater(QStringLiteral("user_hangup"));

    logger->waitUntilIdle();
    const auto log = onlyLog();
    // Now the note and sessionEnded may both come on top of the bound.
    EXPECT_LE(log.events.size(), SessionEventBudget::maxEvents + 2);
    std::size_t mutes = 0;
    std::size_t bytes = 0;
    for (const auto& e : log.events) {
        mutes += e.event.is<kinds::AudioMuteChange>() ? 1 : 0;
        bytes += encodeEvent(e).dump().size();
    }
    EXPECT_EQ(mutes, 2u) << "muted, then unmuted";
    // The 4096 bytes leave room for what is written beyond the budget, such as the note and the
    // closing event.
    EXPECT_LE(bytes, SessionEventBudget::maxBytes + 4096);
    ASSERT_GE(log.events.size(), 2u);
    // The note comes just before sessionEnded, which stays the last event of a finished log.
    const auto* note = log.events[log.events.size() - 2].event.get<kinds::Warning>();
    ASSERT_TRUE(note) << log.events[log.events.size() - 2].event.caseKey() << " then "
                      << log.events.back().event.caseKey() << " of " << log.events.size();
    EXPECT_TRUE(note->message.contains(QStringLiteral("49999 repeats not kept (audioMuteChange 49999)")))
        << note->message.toStdString();
    EXPECT_TRUE(note->message.contains(QStringLiteral("events past the bound of 10000 events")))
        << note->message.toStdString();
    EXPECT_TRUE(log.events.back().event.is<kinds::SessionEnded>());

    // The next session starts with a fresh budget and no note.
    begin();
    logger->log(kinds::AudioMuteChange{true, Actor::remote});
    logger->endSessionLater(QStringLiteral("user_hangup"));
    logger->waitUntilIdle();
    for (const auto& entry : store().listSessions()) {
        const auto next = store().loadSession(entry.filename);
        ASSERT_TRUE(next);
        // Two files exist now, so the new session is picked out by its size: the start, the mute
        // and the end. A note left over from the flood would make it four.
        if (next->events.size() == 3u) {
            EXPECT_TRUE(next->events[1].event.is<kinds::AudioMuteChange>());
        }
    }
}

TEST(PeerText, PeerTextIsCutShortWithTheRestCounted)
{
    EXPECT_EQ(peerText(QStringLiteral("codec")), QStringLiteral("codec"));
    const QString cut = peerText(QString(2000, u'x'));
    EXPECT_EQ(cut.left(80), QString(80, u'x'));
    // The first 80 characters are kept and the rest is counted: 2000 - 80 = 1920.
    EXPECT_TRUE(cut.endsWith(QStringLiteral("(1920 more characters)")));
    // The first three calls are told, then each tenth one, so a long run of repeats stays visible
    // without a line for each.
    EveryNth lines{3, 10};
    QList<int> told;
    for (int i = 1; i <= 30; ++i) {
        if (lines.next()) {
            told << i;
        }
    }
    EXPECT_EQ(told, (QList<int>{1, 2, 3, 10, 20, 30}));
}

// A peer flooding the call fills only its own share of the log: this side's own events that come
// after the flood are still kept, and the note counts what the flood lost.
TEST(SessionEventBudget, APeersFloodLeavesThisSidesShare)
{
    SessionEventBudget budget;
    std::size_t peerKept = 0;
    for (int i = 0; i < 30000; ++i) {
        // The changing n makes each event differ from the one before, so the share is what stops
        // them and not the merging of repeats.
        const Json fields{{"type", "offer"}, {"direction", "received"}, {"n", i}};
        peerKept +=
            budget.admit("signalingMessage", fields, QStringLiteral("2"), 100) == SessionEventBudget::Verdict::keep;
    }
    EXPECT_EQ(peerKept, SessionEventBudget::maxPeerEvents);
    std::size_t ownKept = 0;
    for (int i = 0; i < 100; ++i) {
        // The peer id is the same "2" as in the flood. Only the direction differs, and that puts
        // the event in this side's share.
        const Json fields{{"type", "offer"}, {"direction", "sent"}, {"n", i}};
        ownKept +=
            budget.admit("signalingMessage", fields, QStringLiteral("2"), 100) == SessionEventBudget::Verdict::keep;
        ownKept +=
            budget.admit("callStateChange", Json{{"n", i}}, std::nullopt, 100) == SessionEventBudget::Verdict::keep;
    }
    // Two events in each of 100 rounds, none of them refused although the peer's share is used up.
    EXPECT_EQ(ownKept, 200u);
    // A remote mute is the peer's; this side's own mute is its own.
    EXPECT_EQ(budget.admit("audioMuteChange", Json{{"muted", true}, {"actor", "remote"}}, QStringLiteral("2"), 10),
              SessionEventBudget::Verdict::overBound);
    EXPECT_EQ(budget.admit("audioMuteChange", Json{{"muted", true}, {"actor", "local"}}, std::nullopt, 10),
              SessionEventBudget::Verdict::keep);
    ASSERT_TRUE(budget.note());
    EXPECT_TRUE(budget.note()->contains(QStringLiteral("past the bound"))) << budget.note()->toStdString();

    // Table of who made which event.
    EXPECT_TRUE(SessionEventBudget::isPeerEvent("viewerScreenInfo", Json{{"width", 1}}));
    EXPECT_TRUE(SessionEventBudget::isPeerEvent("clipboardSync", Json{{"direction", "received"}}));
    EXPECT_FALSE(SessionEventBudget::isPeerEvent("clipboardSync", Json{{"direction", "sent"}}));
    EXPECT_FALSE(SessionEventBudget::isPeerEvent("warning", Json{{"message", "x"}}));
    // Members that are not an object must give a plain answer here, not an exception from a lookup
    // by key.
    EXPECT_FALSE(SessionEventBudget::isPeerEvent("warning", Json::array()));
}
