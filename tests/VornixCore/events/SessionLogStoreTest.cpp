/*
 * Runs the session log store against a real temporary folder holding one JSON file per session, an
 * index of metadata and a list of uploaded names. Most tests write sessions through the store, or
 * damage its files directly, and then read back through the store's public calls. Listing, pending
 * uploads and trimming go by the index, so several tests make the index and the files disagree on
 * purpose. Damage should cost as little as possible: one index entry, one session, or the uploaded
 * list. Others fix the on-disk text, the file names and which sessions a trim keeps.
 */
#include "VornixCore/events/SessionLogStore.h"
#include "VornixCore/events/SessionEventCoding.h"
#include "VornixCore/events/VUru.h"

#include "Platform/AtomicFile.h"
#include "support/HostileJson.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace vornix::events;
using vornix::json::Json;

namespace {

// A whole second in UTC, because dates are written without fractions. Times built from it by
// adding whole seconds survive a round trip unchanged.
const QDateTime kBase(QDate(2026, 6, 1), QTime(9, 0, 0), Qt::UTC);

SessionLogMetadata meta(const QString& filename, const QDateTime& start)
{
    // Leaves the end date, duration, event count and error flag at their defaults; tests that need
    // them set them afterwards.
    SessionLogMetadata m;
    m.filename = filename;
    m.startDate = start;
    m.role = QStringLiteral("host");
    m.localUserId = QStringLiteral("u1");
    m.localUserName = QStringLiteral("Ann");
    m.peerName = QStringLiteral("Bob");
    return m;
}

std::vector<SessionEvent> someEvents(const QDateTime& start)
{
    // The three events differ where encoding could go wrong: with and without a peer id, a
    // timestamp between two seconds, and a nested map. The numbers 29.5, 12.25, 1.5 and 3.125 are
    // exact in binary, so tests may compare them with plain equality.
    QualitySnapshotData q;
    q.fps = 29.5;
    q.qualityLimitationDurations = std::map<QString, double>{{QStringLiteral("none"), 12.25}};
    return {
        {start, 0, kinds::SessionStarted{QStringLiteral("host"), QStringLiteral("u1"), QStringLiteral("Ann")},
         std::nullopt},
        {start.addMSecs(1500), 1.5, kinds::QualitySnapshot{q}, QStringLiteral("p1")},
        {start.addSecs(3), 3.125, kinds::Error{QStringLiteral("capture"), QStringLiteral("lost")}, std::nullopt},
    };
}

// Gives the raw bytes, so tests can compare key order and spacing, which a parsed value would
// hide.
QByteArray readAll(const QString& path)
{
    QByteArray out;
    vornix::platform::readFile(path, out);
    return out;
}

// Lets two event lists be compared in their written form. Comparing the events directly would fail
// after a round trip, since an event at 1500 ms comes back at 1 s, yet both encode to the same
// text.
Json encodeAll(const std::vector<SessionEvent>& events)
{
    Json out = Json::array();
    for (const auto& e : events) {
        out.push_back(encodeEvent(e));
    }
    return out;
}

// Keeps the order of the entries, so a comparison also checks how the list is sorted.
std::vector<QString> names(const std::vector<SessionLogMetadata>& entries)
{
    std::vector<QString> out;
    for (const auto& e : entries) {
        out.push_back(e.filename);
    }
    return out;
}

class SessionLogStoreTest : public ::testing::Test {
protected:
    // Must be declared before the store: members are initialised in this order, and the store's
    // folder is built from the path of this one.
    QTemporaryDir tmp;
    QString dir() const { return tmp.path() + QStringLiteral("/Vornix/SessionLogs"); }
    SessionLogStore store{dir()};

    // Writes an index directly (as an older or damaged program would have left it).
    void writeIndexText(const QByteArray& text)
    {
        // Goes around the store, which sees the new text on its next call. A failed assertion here
        // leaves only this helper and not the calling test.
        ASSERT_TRUE(vornix::platform::writeFileAtomically(store.indexPath(), text));
    }

    // n sessions "s<i>.json" one minute apart, each with a file.
    void writeSessions(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Pads the number to two digits, so i = 7 gives "s07.json" dated 420 seconds after
            // kBase. The highest number is therefore the newest session.
            const QString name = QStringLiteral("s%1.json").arg(i, 2, 10, QLatin1Char('0'));
            store.write(meta(name, kBase.addSecs(60 * i)), {});
        }
    }
};

} // namespace

TEST_F(SessionLogStoreTest, EmptyFolderGivesEmptyResultsAndIsPrivate)
{
    EXPECT_TRUE(store.listSessions().empty());
    EXPECT_TRUE(store.pendingUploads().empty());
    EXPECT_TRUE(store.uploadedFilenames().isEmpty());
    EXPECT_FALSE(store.loadSession(QStringLiteral("session-x.json")).has_value());
    struct stat st {};
    // Nothing has been written yet, so the folder exists only because the store made it. The test
    // stops if stat fails, since st would then hold no mode to check.
    ASSERT_EQ(::stat(QFile::encodeName(dir()).constData(), &st), 0);
    // The mask removes the file type bits. What remains must be exactly 0700: full access for the
    // owner and none for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SessionLogStoreTest, SessionFileRoundTripsInSortedPrettyForm)
{
    const auto events = someEvents(kBase);
    SessionLogMetadata m = meta(QStringLiteral("session-a.json"), kBase);
    m.eventCount = 3;
    m.hasErrors = true;
    // The end falls at 3.9 seconds to show the difference between two fields: the date is written
    // as 09:00:03Z, while the duration keeps its fraction.
    m.endDate = kBase.addMSecs(3900);
    m.durationSeconds = 3.9;
    store.write(m, events);

    const QByteArray text = readAll(dir() + QStringLiteral("/session-a.json"));
    // Fixes the exact layout: keys in alphabetical order, two spaces per level and a space on both
    // sides of the colon. A change of JSON writer that alters any of these fails here, even if the
    // data stays equal.
    EXPECT_TRUE(text.startsWith("{\n  \"events\" : [\n    {\n      \"event\" : {\n"));
    EXPECT_TRUE(text.contains(
        "\n  \"metadata\" : {\n    \"durationSeconds\" : 3.9,\n    \"endDate\" : \"2026-06-01T09:00:03Z\",\n"));
    EXPECT_EQ(QFileInfo(dir() + QStringLiteral("/session-a.json")).permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              0);

    const auto log = store.loadSession(QStringLiteral("session-a.json"));
    ASSERT_TRUE(log.has_value());
    // Compared as JSON because the end date that was read back has lost its 900 ms, so the two
    // structures are not equal field by field.
    EXPECT_EQ(log->metadata.toJson(), m.toJson());
    EXPECT_EQ(encodeAll(log->events), encodeAll(events));
    EXPECT_EQ(log->events[1].offset, 1.5);                 // offsets keep their fraction
    EXPECT_EQ(log->events[1].timestamp, kBase.addSecs(1)); // dates come back in whole seconds

    ASSERT_EQ(store.listSessions().size(), 1u);
    EXPECT_EQ(store.listSessions()[0].toJson(), m.toJson());
    // The index is a bare array of the same metadata objects. Keys are sorted here too, so
    // durationSeconds comes first in this entry.
    EXPECT_TRUE(readAll(store.indexPath()).startsWith("[\n  {\n    \"durationSeconds\" : 3.9,"));
}

TEST_F(SessionLogStoreTest, FlushesRefreshTheirEntryInPlaceAndNewSessionsAppend)
{
    writeSessions(3);
    // The same file name identifies the same session. The second write must replace the middle
    // entry where it stands, and neither add a fourth entry nor move this one to the end.
    SessionLogMetadata updated = meta(QStringLiteral("s01.json"), kBase.addSecs(60));
    updated.eventCount = 9;
    store.write(updated, {});
    const auto list = store.listSessions();
    EXPECT_EQ(names(list), (std::vector<QString>{"s00.json", "s01.json", "s02.json"}));
    EXPECT_EQ(list[1].eventCount, 9);
}

TEST_F(SessionLogStoreTest, LogThatCannotBeEncodedWritesNothing)
{
    // JSON has no way to write NaN, so encoding this one event fails and takes the whole log with
    // it.
    std::vector<SessionEvent> bad = {{kBase, 0, kinds::LatencyMeasurement{std::nan("")}, std::nullopt}};
    store.write(meta(QStringLiteral("session-bad.json"), kBase), bad);
    EXPECT_FALSE(QFile::exists(dir() + QStringLiteral("/session-bad.json")));
    // The index must stay unwritten as well, or it would list a session that has no file.
    EXPECT_FALSE(QFile::exists(store.indexPath()));
}

TEST(SessionLogFilename, PeerNamesAreCleanedAndCut)
{
    // Built without a zone, so Qt takes it as local time. The expected stamp shows the same clock
    // digits, 20260102 and 030405.
    const QDateTime start(QDate(2026, 1, 2), QTime(3, 4, 5));
    const QString stamp = QStringLiteral("20260102-030405");
    // No name and an empty name differ: the first becomes "unknown", the second leaves nothing
    // between the last dash and ".json". Each replaced character gives its own dash, so the space,
    // slash and space in "a / b" become three. Dots and colons stay; leading dots do no harm
    // because the result starts with "session-".
    const std::pair<std::optional<QString>, QString> cases[] = {
        {std::nullopt, QStringLiteral("unknown")},
        {QStringLiteral("Bob Smith"), QStringLiteral("Bob-Smith")},
        {QStringLiteral("a / b"), QStringLiteral("a---b")},
        {QStringLiteral("x:y.z"), QStringLiteral("x:y.z")},
        {QString(), QString()},
        {QStringLiteral("..") + QChar(0) + QStringLiteral("\n"), QStringLiteral("..--")},
    };
    for (const auto& [peer, cleaned] : cases) {
        EXPECT_EQ(SessionLogStore::generateFilename(start, peer),
                  QStringLiteral("session-") + stamp + QLatin1Char('-') + cleaned + QStringLiteral(".json"));
        EXPECT_TRUE(SessionLogStore::isPlainFilename(SessionLogStore::generateFilename(start, peer)));
    }
    // A very long name of multi-byte characters is cut on a character boundary.
    const QString longName = QString(300, QChar(0x00E9)) + QStringLiteral("tail");
    const QString name = SessionLogStore::generateFilename(start, longName);
    const QByteArray utf8 = name.toUtf8();
    EXPECT_LT(utf8.size(), 245); // room for a "-NN" suffix under 255 bytes
    EXPECT_EQ(QString::fromUtf8(utf8), name);
    // The accented letter right before the suffix shows two things: "tail" was cut off, and no
    // replacement character was left by splitting a letter in half.
    EXPECT_TRUE(name.endsWith(QChar(0x00E9) + QStringLiteral(".json")));
}

TEST_F(SessionLogStoreTest, SameSecondSamePeerGetsDistinctFiles)
{
    // Starts at 250 ms, so adding 500 ms reaches 750 ms and stays within the same second. Both
    // sessions therefore get the same stamp.
    const QDateTime start = kBase.addMSecs(250);
    const QString first = store.uniqueFilename(start, QStringLiteral("Bob"));
    EXPECT_EQ(first, SessionLogStore::generateFilename(start, QStringLiteral("Bob")));
    store.write(meta(first, start), {});
    const QString second = store.uniqueFilename(start.addMSecs(500), QStringLiteral("Bob"));
    // Removing the five characters of ".json" lets the counter go before the extension. Counting
    // starts at 2, as the first file has no number.
    EXPECT_EQ(second, first.chopped(5) + QStringLiteral("-2.json"));
    // Taken by a session that has not been written yet.
    EXPECT_EQ(store.uniqueFilename(start, QStringLiteral("Bob"), {second}),
              first.chopped(5) + QStringLiteral("-3.json"));
    // An index entry whose file is gone still reserves its name.
    QFile::remove(dir() + QLatin1Char('/') + first);
    // The "-2" name is free again because it was never written; it was only passed in as taken for
    // the call above. The name without a number is still held by the index.
    EXPECT_EQ(store.uniqueFilename(start, QStringLiteral("Bob")), second);
}

TEST_F(SessionLogStoreTest, TrimKeepsTheTwentyNewestByStartDate)
{
    writeSessions(20);
    // Kept as bytes, because a trim that only reordered the entries would leave the same set of
    // sessions and go unnoticed.
    const QByteArray before = readAll(store.indexPath());
    store.cleanupOldLogs();
    EXPECT_EQ(readAll(store.indexPath()), before); // 20: nothing changes, not even the order

    // A 21st session, older than all others, written last; a stray file the index does not list.
    store.write(meta(QStringLiteral("old.json"), kBase.addSecs(-3600)), {});
    ASSERT_TRUE(vornix::platform::writeFileAtomically(dir() + QStringLiteral("/stray.json"), "{}"));
    store.cleanupOldLogs();
    const auto list = store.listSessions();
    ASSERT_EQ(list.size(), 20u);
    // A trim that removes something also rewrites the index from newest to oldest, whereas until
    // then it was in order of writing.
    EXPECT_EQ(list.front().filename, QStringLiteral("s19.json")); // newest first
    EXPECT_EQ(list.back().filename, QStringLiteral("s00.json"));
    EXPECT_FALSE(QFile::exists(dir() + QStringLiteral("/old.json")));
    EXPECT_TRUE(QFile::exists(dir() + QStringLiteral("/s00.json")));
    // Trimming deletes only files named by a dropped entry; it does not sweep the folder.
    EXPECT_TRUE(QFile::exists(dir() + QStringLiteral("/stray.json")));
}

TEST_F(SessionLogStoreTest, TrimTiesKeepIndexOrderAndMissingFilesAreStillDropped)
{
    writeSessions(19);
    // Two sessions with the same, oldest start date on either side of the 20th place.
    store.write(meta(QStringLiteral("tieA.json"), kBase.addSecs(-60)), {});
    store.write(meta(QStringLiteral("tieB.json"), kBase.addSecs(-60)), {});
    store.write(meta(QStringLiteral("gone.json"), kBase.addSecs(-120)), {});
    // Removes the file but leaves its entry. Failing to delete a file that is already gone must
    // not keep the entry in the index.
    QFile::remove(dir() + QStringLiteral("/gone.json"));
    store.cleanupOldLogs();
    const auto kept = names(store.listSessions());
    EXPECT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.back(), QStringLiteral("tieA.json"));
    EXPECT_FALSE(QFile::exists(dir() + QStringLiteral("/tieB.json")));
    EXPECT_EQ(std::count(kept.begin(), kept.end(), QStringLiteral("gone.json")), 0);
}

TEST_F(SessionLogStoreTest, UploadedNamesMakeLogsNoLongerPendingAndAreTrimmedWithTheirSessions)
{
    writeSessions(3);
    store.markUploaded(QStringLiteral("s01.json"));
    // Marking a name twice must have the same effect as marking it once.
    store.markUploaded(QStringLiteral("s01.json"));
    EXPECT_EQ(store.uploadedFilenames(), QSet<QString>{QStringLiteral("s01.json")});
    EXPECT_EQ(names(store.pendingUploads()), (std::vector<QString>{"s00.json", "s02.json"}));

    // A trim that drops no name leaves uploaded.json as it is.
    store.markUploaded(QStringLiteral("never-indexed.json"));
    const QByteArray uploadedBefore = readAll(store.uploadedPath());
    store.cleanupOldLogs(); // 3 entries: no trim at all
    EXPECT_EQ(readAll(store.uploadedPath()), uploadedBefore);

    // Adds n3 to n20, 18 sessions to the 3 already there, which makes 21. All start more than an
    // hour after the s-files, so s00 is the oldest.
    for (int i = 3; i < 21; ++i) {
        store.write(meta(QStringLiteral("n%1.json").arg(i), kBase.addSecs(3600 + i)), {});
    }
    store.markUploaded(QStringLiteral("n20.json"));
    store.cleanupOldLogs(); // 21 entries: s00 goes; so do the names outside the kept 20
    EXPECT_EQ(store.uploadedFilenames(), (QSet<QString>{QStringLiteral("s01.json"), QStringLiteral("n20.json")}));

    // An undecodable uploaded.json counts as empty: everything is pending again.
    ASSERT_TRUE(vornix::platform::writeFileAtomically(store.uploadedPath(), "[\"a\", 3]"));
    EXPECT_TRUE(store.uploadedFilenames().isEmpty());
    EXPECT_EQ(store.pendingUploads().size(), 20u);
}

TEST_F(SessionLogStoreTest, OneBadIndexEntryDropsOnlyItself)
{
    vornix::platform::LogCapture logs;
    writeSessions(2);
    // Entry 1 lacks "role"; entry 2 points outside the folder; entry 3 is not an object.
    Json index = *vornix::json::parse(readAll(store.indexPath()));
    Json noRole = index[0];
    noRole.erase("role");
    noRole["filename"] = "broken.json";
    Json escape = index[0];
    escape["filename"] = "../outside.json";
    // Inserted between the two good entries, so the array reads s00, broken, s01, ../outside, 7.
    // Positions count from 0 over this raw array, which is why the log lines below name entries 1
    // and 3.
    index.insert(index.begin() + 1, noRole);
    index.push_back(escape);
    index.push_back(7);
    writeIndexText(vornix::json::prettyBytes(index));

    EXPECT_EQ(names(store.listSessions()), (std::vector<QString>{"s00.json", "s01.json"}));
    // A write has to read the damaged index, keep its good entries and add the new one after them.
    store.write(meta(QStringLiteral("s02.json"), kBase.addSecs(120)), {});
    EXPECT_EQ(names(store.listSessions()), (std::vector<QString>{"s00.json", "s01.json", "s02.json"}));

    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[SessionLog] Skipped unreadable index entry 1")));
    EXPECT_TRUE(
        vornix::test::logged(logs, QStringLiteral("[SessionLog] Skipped index entry 3: not a plain file name")));

    // A whole index that is not JSON is a new, empty index.
    writeIndexText("not json");
    EXPECT_TRUE(store.listSessions().empty());
}

TEST_F(SessionLogStoreTest, EntriesAtTheEndsOfTheCalendarSurviveRewrites)
{
    vornix::platform::LogCapture logs;
    writeSessions(1);
    Json index = *vornix::json::parse(readAll(store.indexPath()));
    // Each copy starts as a complete valid entry, so the dates changed below are the only possible
    // reason for a refusal.
    Json first = index[0], last = index[0], before = index[0], after = index[0];
    first["filename"] = "first.json";
    first["startDate"] = "0001-01-01T00:00:00Z";
    last["filename"] = "last.json";
    last["startDate"] = "9999-12-31T23:59:59Z";
    before["filename"] = "before.json";
    // The range is judged after conversion to UTC. The local text looks valid, but taking off the
    // hour of offset gives 23:00 on the day before year 1 begins.
    before["startDate"] = "0001-01-01T00:00:00+01:00"; // the last hour of 1 BC
    after["filename"] = "after.json";
    // Adding the hour gives 00:59:59 on the first day of year 10000, which no longer fits four
    // digits.
    after["startDate"] = "9999-12-31T23:59:59-01:00"; // the first hour of 10000
    index.push_back(first);
    index.push_back(last);
    index.push_back(before);
    index.push_back(after);
    writeIndexText(vornix::json::prettyBytes(index));

    const std::vector<QString> readable{"s00.json", "first.json", "last.json"};
    EXPECT_EQ(names(store.listSessions()), readable);
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[SessionLog] Skipped unreadable index entry 3")));
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[SessionLog] Skipped unreadable index entry 4")));
    // Rewriting the index (a new session) keeps every entry that was listed, dates unchanged.
    store.write(meta(QStringLiteral("s01.json"), kBase.addSecs(60)), {});
    // A date that could be read but not written back would be lost at this rewrite, long after it
    // was accepted. Both ends of the range must therefore pass through parsing and formatting
    // unchanged.
    const auto listed = store.listSessions();
    EXPECT_EQ(names(listed), (std::vector<QString>{"s00.json", "first.json", "last.json", "s01.json"}));
    EXPECT_EQ(vornix::json::formatDate(listed[1].startDate), "0001-01-01T00:00:00Z");
    EXPECT_EQ(vornix::json::formatDate(listed[2].startDate), "9999-12-31T23:59:59Z");
}

TEST_F(SessionLogStoreTest, FilesTooDeepAreRefusedWithALineAndNothingElseIsLost)
{
    vornix::platform::LogCapture logs;
    writeSessions(1);
    const QByteArray deep = QByteArray::fromStdString(vornix::test::nestedJson(vornix::test::crashDepth));
    // Replaces the session file only; the index still lists s00.json, which the pending check
    // below depends on.
    ASSERT_TRUE(vornix::platform::writeFileAtomically(dir() + QStringLiteral("/s00.json"), deep));
    ASSERT_TRUE(vornix::platform::writeFileAtomically(store.uploadedPath(), deep));
    EXPECT_FALSE(store.loadSession(QStringLiteral("s00.json")).has_value());
    EXPECT_TRUE(store.uploadedFilenames().isEmpty());
    // The session still counts as pending although its file cannot be loaded: the index lists it,
    // and the unreadable uploaded list counts as empty.
    EXPECT_EQ(names(store.pendingUploads()), (std::vector<QString>{"s00.json"}));
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[SessionLog] s00.json is nested too deeply; not read")));
    EXPECT_TRUE(
        vornix::test::logged(logs, QStringLiteral("[SessionLog] uploaded.json is nested too deeply; not read")));

    // Done last, because it destroys the index that the checks above rely on.
    writeIndexText(deep);
    EXPECT_TRUE(store.listSessions().empty());
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[SessionLog] index.json is nested too deeply; not read")));
}

TEST_F(SessionLogStoreTest, NamesThatLeaveTheFolderAreNeverReadOrDeleted)
{
    // Lies in the folder directly above the store's, where "../victim.json" would lead.
    ASSERT_TRUE(vornix::platform::writeFileAtomically(tmp.path() + QStringLiteral("/Vornix/victim.json"), "{}"));
    // Besides paths that climb out, this covers the folder's own names, an empty name and a name
    // with a zero character in the middle, at which a C file call would stop reading.
    for (const QString& bad : {QStringLiteral("../victim.json"), QStringLiteral(".."), QStringLiteral("."), QString(),
                               QStringLiteral("a") + QChar(0) + QStringLiteral("b")}) {
        EXPECT_FALSE(SessionLogStore::isPlainFilename(bad)) << bad.toStdString();
        EXPECT_FALSE(store.loadSession(bad).has_value());
    }
    // Written by hand: 21 entries, the oldest pointing outside the folder.
    writeSessions(20);
    Json index = *vornix::json::parse(readAll(store.indexPath()));
    Json outside = index[0];
    outside["filename"] = "../victim.json";
    // Dated 2000 so that it is the oldest of the 21 entries. If the trim counted it, this would be
    // the one session over the limit and its file would be the one deleted.
    outside["startDate"] = "2000-01-01T00:00:00Z";
    index.push_back(outside);
    writeIndexText(vornix::json::prettyBytes(index));
    store.cleanupOldLogs();
    EXPECT_TRUE(QFile::exists(tmp.path() + QStringLiteral("/Vornix/victim.json")));
    // Refused on write as well.
    store.write(meta(QStringLiteral("../w.json"), kBase), {});
    EXPECT_FALSE(QFile::exists(tmp.path() + QStringLiteral("/Vornix/w.json")));
}

TEST_F(SessionLogStoreTest, LegacyPayloadKeyIsReadAsData)
{
    store.write(meta(QStringLiteral("legacy.json"), kBase), someEvents(kBase));
    const QString path = dir() + QStringLiteral("/legacy.json");
    QByteArray text = readAll(path);
    // Makes sure there is something to replace. Without it, a change in spacing would leave the
    // file in its current form and the test would pass without trying the old key.
    ASSERT_TRUE(text.contains("\"data\" :"));
    text.replace("\"data\" :", "\"_0\" :");
    ASSERT_TRUE(vornix::platform::writeFileAtomically(path, text));
    const auto log = store.loadSession(QStringLiteral("legacy.json"));
    ASSERT_TRUE(log.has_value());
    // Checked first because the next line dereferences the result of get(), which is null for any
    // other kind.
    ASSERT_TRUE(log->events[1].event.is<kinds::QualitySnapshot>());
    EXPECT_EQ(log->events[1].event.get<kinds::QualitySnapshot>()->data.fps, 29.5);

    // Damaged beyond the rewrite, or not a log at all: absent; the entry stays pending.
    ASSERT_TRUE(vornix::platform::writeFileAtomically(path, text.left(text.size() / 2)));
    EXPECT_FALSE(store.loadSession(QStringLiteral("legacy.json")).has_value());
    // This one is valid JSON of the right outline, but the metadata lacks its required fields.
    // Reading must give no log, not one filled with defaults.
    ASSERT_TRUE(vornix::platform::writeFileAtomically(path, "{\"events\" : [], \"metadata\" : {}}"));
    EXPECT_FALSE(store.loadSession(QStringLiteral("legacy.json")).has_value());
    // Damage to a session file does not touch the index, so the session is still listed as waiting
    // for upload.
    EXPECT_EQ(store.pendingUploads().size(), 1u);
}
