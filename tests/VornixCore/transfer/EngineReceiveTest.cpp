// The receiving engine against a peer played by the test: offer checks and limits, names, the
// automatic decline, chunk rules, saving to disk, and the end of transfers.
#include "EngineFixture.h"

#include "Platform/PartFile.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace vornix::transfer;
using namespace vornix::transfer::test;

namespace {

using Kind = TossletTransferState::Kind;

// Makes bytes that depend on their position, so a repeated or swapped chunk shows when a saved
// file is compared. With seed 1, byte 0 is 17 and byte 256 is 18: the first term repeats every 256
// bytes, and `i >> 8` moves each following block on by one. The full 16 KiB chunks of a file under
// 64 KiB therefore all differ.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        b[i] = char((i * 131 + seed * 17 + (i >> 8)) & 0xff);
    }
    return b;
}

// A file that cannot be opened yields a marker text and not an empty array. A test that expects an
// empty file, such as `empty.txt`, thus still fails when the file is missing.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Each case breaks an offer rule, and the engine has to answer with exactly one decline and report
// nothing. Replies are read straight after the call, but reports are read after draining the main
// queue, because an unwanted one could still be waiting there.
TEST_F(EngineTest, BadOffersAreDeclinedAtOnceAndLeaveNoTrace)
{
    const QString big = QString(257, 'x');
    std::vector<std::pair<QString, std::int64_t>> tooMany;
    // One file more than the 256 that the next test shows being taken.
    for (int i = 0; i < 257; ++i) {
        tooMany.emplace_back(QString("f%1").arg(i), 1);
    }
    const struct {
        const char* what;
        QByteArray offer;
    } cases[] = {
        {"no files", offer("A", {})},
        {"257 files", offer("B", tooMany)},
        {"negative size", offer("C", {{"a.txt", -1}})},
        {"over 1 GiB", offer("D", {{"a.txt", 1073741825}})},
        {"dot-dot", offer("E", {{"..", 1}})},
        {"only slashes", offer("F", {{"///", 1}})},
        {"only white space", offer("G", {{" \n\t", 1}})},
        {"one bad file spoils the offer", offer("H", {{"good.txt", 1}, {"a/..", 1}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the declines of earlier cases would add to the count of one.
        channel->clear();
        engine->handleControlMessage(c.offer);
        const auto sent = channel->messages();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], TossletMessage::decline(TossletMessage::fromJSON(c.offer)->transferId()));
    }
    // Unreadable control messages are dropped without a reply.
    channel->clear();
    // The closing brace is missing here, and the next message is 2 MiB of opening braces. Neither
    // gives an id that a decline could name.
    engine->handleControlMessage("{\"type\":\"tosslet:request\"");
    engine->handleControlMessage(QByteArray(2 * 1024 * 1024, '{'));
    EXPECT_TRUE(channel->messages().empty());
    drainMainQueue();
    EXPECT_TRUE(reports.offers.empty());
    EXPECT_TRUE(reports.states.empty());
    EXPECT_TRUE(engine->transferHistory().empty());
}

TEST_F(EngineTest, OffersAtTheLimitsAreTakenWithNamesCleanedAndOversizedPreviewsDropped)
{
    std::vector<std::pair<QString, std::int64_t>> files;
    for (int i = 0; i < 256; ++i) {
        files.emplace_back(QString("f%1.bin").arg(i), 1);
    }
    engine->handleControlMessage(offer("MAX", files));

    // Built by hand because the fixture's `offer` sets no preview and gives every file the same
    // type. The first two files sit on either side of the preview limit: 15000 characters are
    // kept, while 15001 are dropped and the file itself stays in the offer.
    TossletMessage::Request hostile{"NAMES", "", {}};
    hostile.files = {
        {"../x", 1073741824, "", QString(15000, 'A')},
        {QString("invoice\u202egnp.sh"), 0, "text/x-shellscript", QString(15001, 'A')},
        {QString(300, 'n') + ".txt", 0, "", std::nullopt},
        {"line\nbreak.txt", 0, "", std::nullopt},
        {"dir\\sub\\a.txt", 0, "", std::nullopt},
    };
    engine->handleControlMessage(*TossletMessage::request(hostile).toJSON());
    EXPECT_TRUE(channel->messages().empty()); // nothing declined
    drainMainQueue();
    ASSERT_EQ(reports.offers.size(), 2u);
    EXPECT_EQ(reports.offers[0].files.size(), 256u);
    const auto& clean = reports.offers[1];
    EXPECT_EQ(clean.id, "NAMES");
    EXPECT_EQ(clean.senderName, ""); // passed on as offered; never shown
    ASSERT_EQ(clean.files.size(), 5u);
    // Just the last path component survives, so `../x` cannot point outside the folder.
    // Backslashes count as separators too, which is why the fifth file ends up as `a.txt`.
    EXPECT_EQ(clean.files[0].name, "x");
    EXPECT_EQ(clean.files[0].thumbnail, QString(15000, 'A'));
    // U+202E, the right-to-left override, makes the text after it display backwards: `gnp.sh`
    // would read as `hs.png`, and a script would look like a picture. With the mark taken out the
    // real ending is visible.
    EXPECT_EQ(clean.files[1].name, "invoicegnp.sh");
    EXPECT_EQ(clean.files[1].mimeType, "text/x-shellscript");
    EXPECT_FALSE(clean.files[1].thumbnail.has_value());
    // 300 letters and `.txt` make 304 bytes. The name is cut to 255 bytes in front of the
    // extension, so 251 letters and the four characters of `.txt` remain.
    EXPECT_EQ(clean.files[2].name.toUtf8().size(), 255);
    EXPECT_TRUE(clean.files[2].name.endsWith(".txt"));
    EXPECT_EQ(clean.files[3].name, "line_break.txt");
    EXPECT_EQ(clean.files[4].name, "a.txt");
    // The state comes before the offer.
    EXPECT_EQ(reports.order,
              (std::vector<QString>{"state:incomingRequest", "offer", "state:incomingRequest", "offer"}));
}

// P0 to P7 fill the eight places for unanswered offers, so P8 is refused. The peer gets a decline,
// but the user is not asked.
TEST_F(EngineTest, ANinthWaitingOfferIsDeclinedWithoutAPrompt)
{
    vornix::platform::LogCapture log;
    for (int i = 0; i < 9; ++i) {
        engine->handleControlMessage(offer(QString("P%1").arg(i), {{"a.txt", 1}}));
    }
    drainMainQueue();
    EXPECT_EQ(reports.offers.size(), 8u);
    ASSERT_EQ(channel->messages().size(), 1u);
    EXPECT_EQ(channel->messages()[0], TossletMessage::decline("P8"));
    EXPECT_TRUE(vornix::test::logged(log, "[Tosslet] Declined an offer: too many offers waiting"));
    // The refused offer leaves no history record either; the other eight are still waiting and
    // have no outcome yet.
    EXPECT_TRUE(engine->transferHistory().empty());
    // Answering one makes room again.
    engine->declineTransfer("P0");
    // With P0 answered seven offers wait, so P9 becomes the eighth and is reported: 8 + 1 = 9
    // prompts in all.
    engine->handleControlMessage(offer("P9", {{"a.txt", 1}}));
    drainMainQueue();
    EXPECT_EQ(reports.offers.size(), 9u);
}

// The second offer arrives after the first chunk, when the id already has an open part file, a
// byte count and a next sequence number. None of these may change.
TEST_F(EngineTest, AnOfferReusingAnIdMidTransferIsDroppedAndTheTransferGoesOn)
{
    vornix::platform::LogCapture log;
    const QByteArray content = pattern(40000, 1);
    engine->handleControlMessage(offer("SAME", {{"real.bin", content.size()}}));
    engine->acceptTransfer("SAME");
    engine->handleBinaryMessage(chunk("SAME", 0, content.left(16384)));
    channel->clear();
    // A decline would carry the id of the running transfer, so the peer could not tell it from a
    // refusal of that transfer. The clash is just logged.
    engine->handleControlMessage(offer("SAME", {{"swapped.sh", 5}}));
    EXPECT_TRUE(channel->messages().empty()); // no reply at all
    EXPECT_TRUE(vornix::test::logged(log, "[Tosslet] Dropped an offer whose id is already in use"));
    engine->handleBinaryMessage(chunk("SAME", 1, content.mid(16384, 16384)));
    // 40000 bytes make chunks of 16384, 16384 and 7232. Sequences 1 and 2 are still accepted,
    // which shows that the dropped offer reset neither the counter nor the expected size.
    engine->handleBinaryMessage(chunk("SAME", 2, content.mid(32768)));
    complete("SAME", 0);
    drainMainQueue();
    EXPECT_EQ(reports.offers.size(), 1u);
    EXPECT_EQ(reports.lastState("SAME"), TossletTransferState::completed());
    EXPECT_EQ(readAll(downloads + "/real.bin"), content);
    EXPECT_EQ(folderEntries(downloads), QStringList{"real.bin"});
}

TEST_F(EngineTest, AnOfferWhoseIdHashesLikeAHeldTransferIsDeclinedSoChunksCannotBeRedirected)
{
    // A chunk header carries the FNV-1a hash of the transfer id, not the id itself. These two
    // words share one hash; if the hash function changes and they no longer collide, the test
    // stops here instead of passing for the wrong reason.
    ASSERT_EQ(TossletChunkHeader::fnv1a(QString("costarring")), TossletChunkHeader::fnv1a(QString("liquid")));
    engine->handleControlMessage(offer("costarring", {{"a.bin", 4}}));
    engine->acceptTransfer("costarring");
    channel->clear();
    // Taking this offer would leave a chunk with two possible owners, so it is refused for as long
    // as the first transfer is held.
    engine->handleControlMessage(offer("liquid", {{"b.bin", 4}}));
    EXPECT_EQ(channel->messages(), std::vector<TossletMessage>{TossletMessage::decline("liquid")});
    engine->handleBinaryMessage(chunk("liquid", 0, "abcd")); // lands on the transfer that holds the hash
    complete("costarring", 0);
    drainMainQueue();
    EXPECT_EQ(reports.offers.size(), 1u);
    EXPECT_EQ(readAll(downloads + "/a.bin"), "abcd");
}

TEST_F(EngineTest, AnUnansweredOfferIsDeclinedAfterThirtySecondsAndAnAcceptedOneIsNot)
{
    engine->handleControlMessage(offer("LATE", {{"a.txt", 1}}));
    engine->handleControlMessage(offer("TAKEN", {{"b.txt", 1}}));
    engine->acceptTransfer("TAKEN");
    channel->clear();
    // The offers were made without moving the clock, so 29.9 s is just short of the limit, and the
    // further 0.2 s brings it to 30.1 s, just past it.
    clock.advance(29.9);
    EXPECT_TRUE(channel->messages().empty());
    clock.advance(0.2);
    ASSERT_EQ(channel->messages().size(), 1u);
    EXPECT_EQ(channel->messages()[0], TossletMessage::decline("LATE"));
    drainMainQueue();
    EXPECT_EQ(reports.lastState("LATE"), TossletTransferState::declined());
    // Its timeout passed as well, so accepting must have taken the transfer out of the automatic
    // decline.
    EXPECT_EQ(reports.lastState("TAKEN"), TossletTransferState::transferring());
    const auto history = engine->transferHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].outcome.kind, TossletTransferRecord::Outcome::Kind::declined);
    EXPECT_EQ(history[0].direction, TossletTransferRecord::Direction::received);
    EXPECT_EQ(history[0].peerName, "Grace"); // the locally known peer, not the offer's "Eve"
    // The ended offer leaves the tables 5 s later; a late cancel for it finds it ended.
    engine->handleControlMessage(*TossletMessage::cancel("LATE").toJSON());
    clock.advance(5.0);
    drainMainQueue();
    // A late cancel taken for a new ending would have added a second record.
    EXPECT_EQ(engine->transferHistory().size(), 1u);
}

// Follows one file from offer to saved path: two names are taken beforehand, the folder is looked
// at midway and again at the end, and then the reports, their order and the history record are
// compared with the file on disk.
TEST_F(EngineTest, AReceivedFileIsStreamedToDiskAndTakesTheNextFreeName)
{
    ASSERT_TRUE(QDir().mkpath(downloads));
    QFile existing(downloads + "/report.pdf");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("theirs");
    existing.close();
    // A planted link, dangling or not, counts as taken and is never followed.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(downloads + "/report (1).pdf").constData()), 0);

    // 3 * 16384 + 77 = 49229 bytes, so three full chunks are followed by a short one.
    const QByteArray content = pattern(3 * 16384 + 77, 2);
    engine->handleControlMessage(offer("R1", {{"report.pdf", content.size()}}));
    engine->acceptTransfer("R1");
    EXPECT_EQ(channel->messages().back(), TossletMessage::accept("R1"));
    // While it arrives, only its part file exists, in plain sight.
    engine->handleBinaryMessage(chunk("R1", 0, content.left(16384)));
    QStringList during = folderEntries(downloads);
    // Both names were there before the transfer, so whatever is left after removing them must come
    // from it.
    during.removeAll("report.pdf");
    during.removeAll("report (1).pdf");
    ASSERT_EQ(during.size(), 1);
    // The part file is named after the offered name even though `report.pdf` itself is taken.
    EXPECT_EQ(during[0], "report.pdf.vornix-part");

    std::uint32_t seq = 1;
    for (qsizetype at = 16384; at < content.size(); at += 16384) {
        engine->handleBinaryMessage(chunk("R1", seq++, content.mid(at, 16384)));
    }
    complete("R1", 0);
    drainMainQueue();
    // `report.pdf` and `report (1).pdf` are both taken, the second by the dangling link, so 2 is
    // the next free number. An existence check that follows links would have called number 1 free.
    const QString saved = downloads + "/report (2).pdf";
    EXPECT_EQ(readAll(saved), content);
    EXPECT_EQ(readAll(downloads + "/report.pdf"), "theirs");
    EXPECT_EQ(folderEntries(downloads), (QStringList{"report (1).pdf", "report (2).pdf", "report.pdf"}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(saved).constData(), &st), 0);
    // The saved file gets the ordinary permissions of a new file under the process's umask,
    // without execute bits. A umask of 022 gives 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~vornix::platform::currentUmask() & ~0111u);

    ASSERT_EQ(reports.files.size(), 1u);
    // The listener is given the offered name, while the path next to it holds the numbered name on
    // disk.
    EXPECT_EQ(std::get<2>(reports.files[0]), "report.pdf");
    EXPECT_EQ(std::get<3>(reports.files[0]), saved);
    // The file and the history change are reported before the completed state, so a listener that
    // reacts to completion can already find both.
    EXPECT_EQ(reports.order, (std::vector<QString>{"state:incomingRequest", "offer", "state:transferring", "file",
                                                   "history", "state:completed", "complete"}));
    // The four chunks came in one turn of the main thread: one report, with the latest figures.
    ASSERT_EQ(reports.progress.size(), 1u);
    EXPECT_EQ(reports.progress.back().overallBytesSent, content.size());
    EXPECT_EQ(reports.progress.back().fileName, "report.pdf");
    const auto history = engine->transferHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].savedPath, saved);
    EXPECT_EQ(history[0].fileSize, content.size());
}

// A file ends with its completion message and not with its last byte. That is how the empty file
// in the middle can arrive without a chunk, and why the transfer stays open until the third
// completion.
TEST_F(EngineTest, SeveralFilesArriveOneAfterAnotherAndAnEmptyFileNeedsNoChunk)
{
    const QByteArray a = pattern(20000, 3);
    engine->handleControlMessage(offer("M", {{"a.bin", a.size()}, {"empty.txt", 0}, {"c.bin", 5}}));
    engine->acceptTransfer("M");
    deliverFile("M", 0, a);
    complete("M", 1);
    drainMainQueue();
    EXPECT_EQ(reports.files.size(), 2u);
    EXPECT_TRUE(reports.completed.empty());
    // `deliverFile` starts again at sequence 0, because the engine counts chunks per file and not
    // per transfer.
    deliverFile("M", 2, "12345");
    drainMainQueue();
    EXPECT_EQ(reports.files.size(), 3u);
    EXPECT_EQ(reports.completed, std::vector<QString>{"M"});
    // Three files in one transfer make one history record.
    EXPECT_EQ(engine->transferHistory().size(), 1u);
    EXPECT_EQ(readAll(downloads + "/a.bin"), a);
    EXPECT_EQ(readAll(downloads + "/empty.txt"), QByteArray());
    EXPECT_EQ(readAll(downloads + "/c.bin"), "12345");
    // A repeated completion after the end is ignored.
    channel->clear();
    complete("M", 2);
    drainMainQueue();
    EXPECT_TRUE(channel->messages().empty());
    EXPECT_EQ(engine->transferHistory().size(), 1u);
}

// Each case is a short script run against a freshly accepted transfer of one 40000-byte file.
// Whatever rule it breaks, the result must be the same: a cancel to the peer, a failed state with
// the given reason, and an empty folder.
TEST_F(EngineTest, ChunksThatBreakTheRulesFailTheTransferTellThePeerAndLeaveNoFile)
{
    const QByteArray data = pattern(40000, 4);
    const struct {
        const char* reason;
        std::function<void(const QString&)> act;
    } cases[] = {
        {"Out-of-order chunk", [&](const QString& id) { engine->handleBinaryMessage(chunk(id, 1, data.left(100))); }},
        {"Out-of-order chunk",
         [&](const QString& id) {
             // The same sequence number twice: after chunk 0 the engine expects 1, so a repeat is
             // refused and not written again.
             engine->handleBinaryMessage(chunk(id, 0, data.left(100)));
             engine->handleBinaryMessage(chunk(id, 0, data.left(100)));
         }},
        {"Received more data than expected",
         [&](const QString& id) {
             // Two chunks make 32768 bytes and still fit into 40000; the third would make 49152
             // and fails.
             engine->handleBinaryMessage(chunk(id, 0, data.left(16384)));
             engine->handleBinaryMessage(chunk(id, 1, data.left(16384)));
             engine->handleBinaryMessage(chunk(id, 2, data.left(16384)));
         }},
        {"Incomplete file received",
         [&](const QString& id) {
             // 16384 of 40000 bytes have arrived when the completion comes, so a file that is too
             // short must not be saved as finished.
             engine->handleBinaryMessage(chunk(id, 0, data.left(16384)));
             complete(id, 0);
         }},
        {"Invalid completion index", [&](const QString& id) { complete(id, 1); }},
        {"Invalid completion index", [&](const QString& id) { complete(id, -1); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new id for each case keeps `lastState` and the history from mixing the cases up.
        const QString id = QString("BAD%1").arg(n++);
        SCOPED_TRACE(id.toStdString() + " " + c.reason);
        engine->handleControlMessage(offer(id, {{"victim.bin", data.size()}}));
        engine->acceptTransfer(id);
        channel->clear();
        c.act(id);
        EXPECT_EQ(channel->messages().back(), TossletMessage::cancel(id));
        // Further chunks of the ended transfer are dropped without a word.
        channel->clear();
        engine->handleBinaryMessage(chunk(id, 0, data.left(10)));
        EXPECT_TRUE(channel->messages().empty());
        drainMainQueue();
        EXPECT_EQ(reports.lastState(id), TossletTransferState::failed(c.reason));
        EXPECT_EQ(folderEntries(downloads), QStringList{});
    }
    // One record for each failed transfer: the chunk sent after the end must not have added
    // another.
    EXPECT_EQ(engine->transferHistory().size(), std::size(cases));
}

// Dropped chunks must not use up a sequence number. If the early chunk 0 had been counted, the
// same chunk sent after accepting would be out of order and the transfer would fail.
TEST_F(EngineTest, ChunksWithoutPayloadUnknownOrNotYetAcceptedAreDropped)
{
    engine->handleControlMessage(offer("W", {{"w.bin", 10}}));
    channel->clear();
    engine->handleBinaryMessage(chunk("W", 0, "0123456789")); // not accepted yet
    engine->handleBinaryMessage(chunk("W", 0, QByteArray())); // header only
    engine->handleBinaryMessage(chunk("OTHER", 0, "x"));      // unknown transfer
    // Three bytes are too few for the 8-byte chunk header, so there is no id hash or sequence to
    // read.
    engine->handleBinaryMessage(QByteArray(3, 'x'));
    EXPECT_TRUE(channel->messages().empty());
    engine->acceptTransfer("W");
    engine->handleBinaryMessage(chunk("W", 0, "0123456789")); // the first must carry sequence 0
    complete("W", 0);
    drainMainQueue();
    EXPECT_EQ(reports.lastState("W"), TossletTransferState::completed());
    EXPECT_EQ(readAll(downloads + "/w.bin"), "0123456789");
}

// Covers both kinds of end, a decline and a completion. Later accepts and cancels, whether local
// or from the peer, must send nothing, change no state and add no record.
TEST_F(EngineTest, EndedTransfersStayEnded)
{
    engine->handleControlMessage(offer("D", {{"d.txt", 1}}));
    engine->declineTransfer("D");
    channel->clear();
    engine->acceptTransfer("D"); // too late: no accept goes out
    engine->cancelReceive("D");
    engine->handleControlMessage(*TossletMessage::cancel("D").toJSON());
    EXPECT_TRUE(channel->messages().empty());

    // The same late calls, now after success: the saved file has to survive them too.
    engine->handleControlMessage(offer("C", {{"c.txt", 1}}));
    engine->acceptTransfer("C");
    deliverFile("C", 0, "z");
    channel->clear();
    engine->cancelReceive("C");
    engine->handleControlMessage(*TossletMessage::cancel("C").toJSON());
    EXPECT_TRUE(channel->messages().empty());
    drainMainQueue();
    EXPECT_EQ(engine->transferHistory().size(), 2u);
    EXPECT_EQ(reports.lastState("D"), TossletTransferState::declined());
    EXPECT_EQ(reports.lastState("C"), TossletTransferState::completed());
    EXPECT_EQ(readAll(downloads + "/c.txt"), "z");
}

// A disk that reports less room than the offer needs.
class SmallDisk : public TossletFileSink {
public:
    // Wraps a real store, and all calls but `availableBytes` go on to it. Tests pass the fixture's
    // own `store`, so looking at `downloads` still shows what was written.
    explicit SmallDisk(std::shared_ptr<TossletFileSink> inner) : inner(std::move(inner)) {}
    std::optional<std::int64_t> availableBytes() const override { return 1000; }
    bool begin(const QString& id, const QString& name) override { return inner->begin(id, name); }
    bool write(const QString& id, const char* d, std::size_t n) override { return inner->write(id, d, n); }
    std::optional<QString> finish(const QString& id) override { return inner->finish(id); }
    void abort(const QString& id) override { inner->abort(id); }
    std::shared_ptr<TossletFileSink> inner;
};

// Each file of 600 bytes would fit into the 1000 free ones, but together they need 1200. The check
// must therefore add up the whole offer, and do so before an accept goes out or a part file is
// made.
TEST_F(EngineTest, AcceptingMoreThanTheDiskHoldsFailsWithoutAccepting)
{
    TossletTransferEngine::Options o;
    o.clock = &clock;
    o.fileSink = std::make_shared<SmallDisk>(store);
    // Replaces the engine from `SetUp`. The new one knows neither the channel nor the listeners,
    // so both have to be connected again before the first message.
    engine = TossletTransferEngine::create(std::move(o));
    engine->setChannelSender(channel);
    reports.attach(*engine);
    engine->handleControlMessage(offer("BIG", {{"a.bin", 600}, {"b.bin", 600}}));
    engine->acceptTransfer("BIG");
    EXPECT_EQ(channel->messages(), std::vector<TossletMessage>{TossletMessage::cancel("BIG")});
    drainMainQueue();
    EXPECT_EQ(reports.lastState("BIG"), TossletTransferState::failed("Not enough disk space"));
    EXPECT_EQ(folderEntries(downloads), QStringList{});
}

// A disk that takes the bytes but cannot give the file its name (full, or gone).
class FailingFinish : public SmallDisk {
public:
    using SmallDisk::SmallDisk;
    // Reports no figure instead of the 1000 bytes of the base class. The engine accepts without
    // one, which lets the test get as far as saving.
    std::optional<std::int64_t> availableBytes() const override { return std::nullopt; }
    std::optional<QString> finish(const QString& id) override
    {
        // Removes the part file before reporting the failure, since the caller gets no path that
        // it could clean up.
        inner->abort(id);
        return std::nullopt;
    }
};

// All bytes arrive correctly and the completion is valid, so the failed save is the sole reason to
// fail. The peer must hear a cancel, and neither the file nor the transfer may be reported as
// complete.
TEST_F(EngineTest, AFileThatCannotBeSavedFailsTheTransferInsteadOfReportingSuccess)
{
    TossletTransferEngine::Options o;
    o.clock = &clock;
    o.fileSink = std::make_shared<FailingFinish>(store);
    engine = TossletTransferEngine::create(std::move(o));
    engine->setChannelSender(channel);
    reports.attach(*engine);
    engine->handleControlMessage(offer("S", {{"s.bin", 3}}));
    engine->acceptTransfer("S");
    deliverFile("S", 0, "abc");
    EXPECT_EQ(channel->messages().back(), TossletMessage::cancel("S"));
    drainMainQueue();
    EXPECT_EQ(reports.lastState("S"), TossletTransferState::saveFailed("s.bin"));
    EXPECT_EQ(reports.lastState("S")->reason, QStringLiteral("Failed to save s.bin"));
    EXPECT_TRUE(reports.files.empty());
    EXPECT_TRUE(reports.completed.empty());
    EXPECT_EQ(folderEntries(downloads), QStringList{});
}

// Sets up one transfer in each situation before the channel closes: finished, halfway through,
// waiting for the user's answer, and offered by this side but not yet answered.
TEST_F(EngineTest, ClosingTheChannelFailsOnlyUnfinishedTransfersAndRemovesTheirPartFiles)
{
    engine->handleControlMessage(offer("DONE", {{"done.txt", 2}}));
    engine->acceptTransfer("DONE");
    deliverFile("DONE", 0, "ok");
    engine->handleControlMessage(offer("HALF", {{"half.bin", 50000}}));
    engine->acceptTransfer("HALF");
    engine->handleBinaryMessage(chunk("HALF", 0, pattern(16384, 5)));
    engine->handleControlMessage(offer("ASK", {{"ask.txt", 1}}));
    const auto sent = engine->sendFiles(std::vector<std::pair<QString, QByteArray>>{{"mine.txt", "abc"}}, "Me");
    ASSERT_TRUE(sent);
    drainMainQueue();
    // The earlier states are forgotten here, so an entry found for a transfer after the close was
    // caused by the close. For DONE there must be none.
    reports.states.clear();
    const std::size_t before = engine->transferHistory().size();
    channel->clear();

    engine->handleChannelClosed();
    EXPECT_TRUE(channel->messages().empty());
    drainMainQueue();
    const TossletTransferState lost = TossletTransferState::failed("Connection lost");
    EXPECT_EQ(reports.states.size(), 3u); // HALF, ASK and the offer of mine; not DONE
    EXPECT_EQ(reports.lastState("HALF"), lost);
    EXPECT_EQ(reports.lastState("ASK"), lost);
    EXPECT_EQ(reports.lastState(*sent), lost);
    EXPECT_FALSE(reports.lastState("DONE").has_value());
    EXPECT_EQ(engine->transferHistory().size(), before + 3);
    // The finished file stays, and the part file of HALF is gone.
    EXPECT_EQ(folderEntries(downloads), QStringList{"done.txt"});
    // Nothing is held any more: the peer's late messages find nothing.
    engine->handleBinaryMessage(chunk("HALF", 1, "x"));
    engine->handleControlMessage(*TossletMessage::accept(*sent).toJSON());
    EXPECT_TRUE(channel->messages().empty());
}

// Constructing the store is enough to create the folder, including its missing parent `fresh`.
// Mode 0700 keeps other users of the machine out.
TEST_F(EngineTest, ADownloadsFolderThatIsMissingIsCreatedPrivate)
{
    const QString folder = scratch.filePath("fresh/Downloads");
    ReceivedFileStore fresh(folder, scratch.filePath("ledger"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(ReceivedFileStore::quarantineText(0x6789abcd).startsWith("0082;6789abcd;Vornix;"));
    // The fixed start is 21 characters long: 4 + 8 + 6 and three semicolons. Another 36 characters
    // follow it.
    EXPECT_EQ(ReceivedFileStore::quarantineText(0x6789abcd).size(), 21 + 36);
}

} // namespace
