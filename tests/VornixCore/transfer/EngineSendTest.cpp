// The sending engine against a recording channel: what goes on the wire in which order, the
// pause at the channel's high-water mark, refusals, cancels and read failures.
#include "EngineFixture.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <QFile>

using namespace vornix::transfer;
using namespace vornix::transfer::test;
using vornix::test::waitUntil;

namespace {

QByteArray filled(qsizetype size, char c)
{
    return QByteArray(size, c);
}

// The file is closed when `f` goes out of scope, so its bytes are on disk before the path is
// handed to the engine.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Adds the steps shared by the sending tests. The engine sends from its own work queue, so after
// an accept a test has to wait for an outcome before it looks at the channel or the reports.
class EngineSendTest : public EngineTest {
protected:
    // Offers, has the peer accept, and waits until the send ended.
    QString sendAndAccept(std::vector<std::pair<QString, QByteArray>> files)
    {
        const auto id = engine->sendFiles(files, "Me");
        EXPECT_TRUE(id);
        engine->handleControlMessage(*TossletMessage::accept(*id).toJSON());
        return *id;
    }
    // Waits for an ending of whatever kind, success or failure, so a test that cares which one it
    // was has to check the state afterwards. Until the first report arrives `lastState` is empty
    // and the wait goes on.
    bool waitEnded(const QString& id)
    {
        return waitUntil(
            [&] {
                const auto s = reports.lastState(id);
                return s && s->isTerminal();
            },
            20000);
    }
};

// 20000 bytes become chunks of 16384 and 3616, and the empty file becomes a completion alone. With
// the request in front that makes five messages: request, two chunks, two completions.
TEST_F(EngineSendTest, AcceptedFilesGoAsChunksThenCompletionsInOrder)
{
    const QString id = sendAndAccept({{"A.bin", filled(20000, 'a')}, {"B.txt", QByteArray()}});
    ASSERT_TRUE(waitEnded(id));
    const auto sent = channel->sent();
    ASSERT_EQ(sent.size(), 5u);
    const auto request = TossletMessage::fromJSON(sent[0]);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, TossletMessage::MessageType::request);
    EXPECT_EQ(request->transferId(), id);
    const auto& files = std::get<TossletMessage::Request>(request->payload).files;
    EXPECT_EQ(files, (std::vector<TossletFileInfo>{{"A.bin", 20000, "application/octet-stream", std::nullopt},
                                                   {"B.txt", 0, "text/plain", std::nullopt}}));
    EXPECT_EQ(sent[1], "#chunk 16384");
    EXPECT_EQ(sent[2], "#chunk 3616");
    EXPECT_EQ(TossletMessage::fromJSON(sent[3]), TossletMessage::complete({id, 0}));
    EXPECT_EQ(TossletMessage::fromJSON(sent[4]), TossletMessage::complete({id, 1}));
    // Chunks carry the id's hash and restart their sequence per file.
    EXPECT_EQ(TossletChunkHeader::fromData(channel->chunks[1]), TossletChunkHeader(id, 1));
    drainMainQueue();
    EXPECT_EQ(reports.completed, std::vector<QString>{id});
    // Chunks sent while a report is on its way ride on it: one or two reports, the last with all.
    ASSERT_FALSE(reports.progress.empty());
    EXPECT_LE(reports.progress.size(), 2u);
    EXPECT_EQ(reports.progress.back().overallBytesSent, 20000);
    const auto history = engine->transferHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].direction, TossletTransferRecord::Direction::sent);
    // The record covers the whole transfer: it carries the name of the first file and the number
    // of files.
    EXPECT_EQ(history[0].fileName, "A.bin");
    EXPECT_EQ(history[0].fileCount, 2);
}

// The first file is exactly 64 chunks long and the second one chunk shorter, so one progress
// message is due for the first and none for the second.
TEST_F(EngineSendTest, ThePeerHearsOfProgressAfterEverySixtyFourthChunkOfAFile)
{
    const QString id = sendAndAccept({{"64.bin", filled(64 * 16384, 'x')}, {"63.bin", filled(63 * 16384, 'y')}});
    ASSERT_TRUE(waitEnded(id));
    const auto sent = channel->sent();
    std::vector<std::size_t> progressAt;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Chunks stand in this list as `#chunk` texts, which do not parse as JSON, so the loop
        // passes over them.
        if (const auto m = TossletMessage::fromJSON(sent[i]); m && m->type == TossletMessage::MessageType::progress) {
            progressAt.push_back(i);
            EXPECT_EQ(*m, TossletMessage::progress({id, 0, 64 * 16384, 64 * 16384}));
        }
    }
    ASSERT_EQ(progressAt.size(), 1u);
    // Index 0 is the request and 1 to 64 are the chunks. Progress at 65 comes before the
    // completion at 66, even though the file is already sent in full.
    EXPECT_EQ(progressAt[0], 65u); // request, 64 chunks, then the progress
    EXPECT_EQ(TossletMessage::fromJSON(sent[66]), TossletMessage::complete({id, 0}));
}

// Tests both sides of the mark. One byte above it holds back even the first chunk; exactly at it
// all five chunks go out, so the engine must compare with greater than, not with greater or equal.
TEST_F(EngineSendTest, TheLoopWaitsWhileTheChannelHoldsMoreThanTheHighWaterMark)
{
    channel->buffered = TossletTransferEngine::bufferHighWater + 1;
    const QString id = sendAndAccept({{"big.bin", filled(5 * 16384, 'b')}});
    // The loop has looked and paused once its retry is armed.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() > 0; }));
    EXPECT_EQ(channel->chunkCount(), 0u);
    // Exactly the mark does not pause.
    channel->buffered = TossletTransferEngine::bufferHighWater;
    // The manual clock has not moved, so the armed retry cannot fire and this call is what wakes
    // the loop.
    engine->handleBufferAmountLow();
    ASSERT_TRUE(waitEnded(id));
    EXPECT_EQ(channel->chunkCount(), 5u);
}

// A wake-up of the loop sends what the channel has room for, not one chunk: the channel's fill is
// read once a batch. A channel that never drains gets no more than the mark and one chunk.
TEST_F(EngineSendTest, TheLoopSendsABatchAWakeUpAndNeverFillsTheChannelPastTheMark)
{
    // Three full batches and five chunks over. The limit on looks below would be far exceeded if
    // the channel's fill were read before each chunk.
    const qsizetype chunks = 3 * qsizetype(TossletTransferEngine::kChunksPerWake) + 5;
    const QString id = sendAndAccept({{"many.bin", filled(chunks * 16384, 'm')}});
    ASSERT_TRUE(waitEnded(id));
    EXPECT_EQ(channel->chunkCount(), std::size_t(chunks));
    EXPECT_LE(channel->fillLooks.load(), 5) << "one look a batch of " << TossletTransferEngine::kChunksPerWake;

    drainMainQueue();
    // Empties the recorded messages, so that the chunk count at the end covers just the second
    // send. The fill counters are not reset by it.
    channel->clear();
    // From here each full chunk adds 16384 + 8 bytes to `buffered`. The file has to be larger than
    // the mark, or the send would finish without pausing.
    channel->holdsWhatItIsGiven = true;
    const auto timersBefore = clock.pendingCount(); // the ended transfer's retention
    const QString stuck = sendAndAccept({{"stuck.bin", filled(chunks * 16384, 's')}});
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() > timersBefore; })); // paused, its retry armed
    EXPECT_GT(channel->buffered.load(), TossletTransferEngine::bufferHighWater);
    // The last chunk may leave when the fill is exactly at the mark, so the most it can reach is
    // the mark plus one chunk with its header.
    EXPECT_LE(channel->buffered.load(), TossletTransferEngine::bufferHighWater + 16384 + 8);
    // Drained, it goes on where it stopped.
    channel->holdsWhatItIsGiven = false;
    // The fill is set to zero before the wake-up, since a loop woken earlier could find the
    // channel still full and pause again.
    channel->buffered = 0;
    engine->handleBufferAmountLow();
    ASSERT_TRUE(waitEnded(stuck));
    // The count includes the chunks from before the pause. An exact match means that none was lost
    // or sent twice when the loop went on.
    EXPECT_EQ(channel->chunkCount(), std::size_t(chunks));
    EXPECT_EQ(reports.lastState(stuck), TossletTransferState::completed());
}

// Here the channel drains without telling the engine, so the timed retry is all that can restart
// the loop. Without it a missed notice would leave the send hanging.
TEST_F(EngineSendTest, APausedLoopLooksAgainOnItsOwnWhenNoBufferChangeArrives)
{
    channel->buffered = TossletTransferEngine::bufferHighWater + 1;
    const QString id = sendAndAccept({{"big.bin", filled(3 * 16384, 'b')}});
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() > 0; }));
    // Must come before the clock moves: a retry that found the channel still full would just pause
    // the loop again.
    channel->buffered = 0;
    clock.advance(TossletTransferEngine::kPausedRetryInterval);
    ASSERT_TRUE(waitEnded(id));
    EXPECT_EQ(reports.lastState(id), TossletTransferState::completed());
}

// Each refusal has to happen before anything is sent or reported, and one bad file is enough to
// refuse the whole list. The end of the test then shows that the limits themselves, 256 files and
// exactly `maxFileSize`, are allowed.
TEST_F(EngineSendTest, RefusedOffersMakeAndSendNothing)
{
    QTemporaryDir dir;
    const QString ok = writeFile(dir, "ok.txt", "ok");
    QFile huge(dir.filePath("huge.bin"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // `resize` sets the length without writing data, so a file over the limit costs hardly any
    // disk space or time.
    ASSERT_TRUE(huge.resize(TossletTransferEngine::maxFileSize + 1)); // sparse
    huge.close();
    QFile exact(dir.filePath("exact.bin"));
    ASSERT_TRUE(exact.open(QIODevice::WriteOnly));
    ASSERT_TRUE(exact.resize(TossletTransferEngine::maxFileSize));
    exact.close();

    // The vector type is spelled out because `sendFiles` takes either paths or pairs of name and
    // bytes, and a bare list would not say which is meant.
    EXPECT_FALSE(engine->sendFiles(std::vector<QString>{}, "Me"));
    EXPECT_FALSE(engine->sendFiles(std::vector<QString>{dir.path()}, "Me"));
    EXPECT_FALSE(engine->sendFiles(std::vector<QString>{ok, dir.filePath("missing.txt")}, "Me"));
    EXPECT_FALSE(engine->sendFiles(std::vector<QString>{ok, huge.fileName()}, "Me"));
    std::vector<std::pair<QString, QByteArray>> many(257, {"a.txt", "a"});
    EXPECT_FALSE(engine->sendFiles(many, "Me"));
    EXPECT_FALSE(engine->sendFiles(std::vector<std::pair<QString, QByteArray>>{{"..", "a"}}, "Me"));
    EXPECT_TRUE(channel->sent().empty());
    drainMainQueue();
    EXPECT_TRUE(reports.states.empty());

    // Down from 257 to 256 entries, the largest number allowed.
    many.pop_back();
    EXPECT_TRUE(engine->sendFiles(many, "Me"));
    EXPECT_TRUE(engine->sendFiles(std::vector<QString>{exact.fileName(), ok}, "Me"));
    EXPECT_EQ(channel->messages().size(), 2u);
}

// Lowers the channel's message limit in three steps. Previews are given up first, because an offer
// can do without them; when even the bare offer does not fit, `sendFiles` refuses.
TEST_F(EngineSendTest, AnOfferTooLargeForTheChannelDropsPreviewsAndThenIsRefused)
{
    TossletTransferEngine::Options o;
    o.clock = &clock;
    o.fileSink = store;
    // Every image gets a preview of 10000 characters, so four of them alone exceed the first limit
    // of 30000.
    o.thumbnails.fromData = [](const QByteArray&, const QString&) {
        return std::optional<QString>(QString(10000, 'T'));
    };
    engine = TossletTransferEngine::create(std::move(o));
    engine->setChannelSender(channel);
    channel->maxMessage = 30000;
    std::vector<std::pair<QString, QByteArray>> images{{"a.png", "1"}, {"b.png", "2"}, {"c.png", "3"}, {"d.png", "4"}};
    ASSERT_TRUE(engine->sendFiles(images, "Me"));
    auto request = std::get<TossletMessage::Request>(channel->messages().back().payload);
    EXPECT_TRUE(request.files[0].thumbnail.has_value());
    EXPECT_FALSE(request.files[1].thumbnail.has_value());
    EXPECT_FALSE(request.files[3].thumbnail.has_value());

    // Not even one preview fits into 5000, yet the offer still goes out with its names and sizes.
    channel->maxMessage = 5000;
    ASSERT_TRUE(engine->sendFiles(images, "Me"));
    request = std::get<TossletMessage::Request>(channel->messages().back().payload);
    EXPECT_FALSE(request.files[0].thumbnail.has_value());

    vornix::platform::LogCapture log;
    // 100 bytes are too few for four file entries even without previews, so nothing may be sent at
    // all.
    channel->maxMessage = 100;
    channel->clear();
    EXPECT_FALSE(engine->sendFiles(images, "Me"));
    EXPECT_TRUE(channel->sent().empty());
    EXPECT_TRUE(vornix::test::logged(log, "too large for the channel"));
}

// The peer has to be told, since it may still be showing the offer. Its accept can cross the
// cancel on the way and must not start the send loop.
TEST_F(EngineSendTest, CancellingBeforeTheAnswerSendsCancelAndNoChunk)
{
    const auto id = engine->sendFiles(std::vector<std::pair<QString, QByteArray>>{{"a.txt", "abc"}}, "Me");
    ASSERT_TRUE(id);
    engine->cancelSend(*id);
    EXPECT_EQ(channel->messages().back(), TossletMessage::cancel(*id));
    // A late accept finds it ended.
    engine->handleControlMessage(*TossletMessage::accept(*id).toJSON());
    drainMainQueue();
    EXPECT_EQ(channel->chunkCount(), 0u);
    EXPECT_EQ(reports.lastState(*id), TossletTransferState::cancelled());
    EXPECT_EQ(engine->transferHistory().size(), 1u);
}

// The second offer is accepted first, so an engine that went by offer order would fail here.
TEST_F(EngineSendTest, TwoAcceptedSendsRunOneAfterTheOtherInAcceptOrder)
{
    const auto first =
        engine->sendFiles(std::vector<std::pair<QString, QByteArray>>{{"1.bin", filled(40000, '1')}}, "Me");
    const auto second =
        engine->sendFiles(std::vector<std::pair<QString, QByteArray>>{{"2.bin", filled(40000, '2')}}, "Me");
    ASSERT_TRUE(first && second);
    engine->handleControlMessage(*TossletMessage::accept(*second).toJSON());
    engine->handleControlMessage(*TossletMessage::accept(*first).toJSON());
    ASSERT_TRUE(waitEnded(*first));
    ASSERT_TRUE(waitEnded(*second));
    // Chunks of one send never interleave with the other's.
    std::vector<std::uint32_t> hashes;
    // The id hash in each header is what tells the two sends apart.
    for (const auto& c : channel->chunks) {
        hashes.push_back(TossletChunkHeader::fromData(c)->transferIdHash);
    }
    const std::uint32_t h2 = TossletChunkHeader::fnv1a(*second);
    const std::uint32_t h1 = TossletChunkHeader::fnv1a(*first);
    // 40000 bytes make three chunks for each send, all of the first accepted one before any of the
    // other.
    EXPECT_EQ(hashes, (std::vector<std::uint32_t>{h2, h2, h2, h1, h1, h1}));
}

// The offer promises 65536 bytes, but the file is cut to 16384 before the first read. Chunk 0 can
// still be read and sent; the next read comes up short, so the send fails and the peer gets a
// cancel in place of a completion.
TEST_F(EngineSendTest, AFileCutShortWhileSendingFailsAndTellsThePeer)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "shrinks.bin", filled(4 * 16384, 's'));
    channel->buffered = TossletTransferEngine::bufferHighWater + 1; // hold the loop before the first chunk
    const auto id = engine->sendFiles(std::vector<QString>{path}, "Me");
    ASSERT_TRUE(id);
    engine->handleControlMessage(*TossletMessage::accept(*id).toJSON());
    // Once the retry is armed the loop is known to be paused, so the cut cannot race with a read.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() > 0; }));
    QFile(path).resize(16384);
    channel->buffered = 0;
    engine->handleBufferAmountLow();
    ASSERT_TRUE(waitEnded(*id));
    EXPECT_EQ(reports.lastState(*id), TossletTransferState::failed("Couldn't read file"));
    EXPECT_EQ(channel->chunkCount(), 1u);
    EXPECT_EQ(channel->messages().back(), TossletMessage::cancel(*id));
}

// The peer already knows that these sends are over, so an answer would be pointless traffic. The
// extra cancel for the declined one must neither turn its state into cancelled nor add a third
// record.
TEST_F(EngineSendTest, ThePeersDeclineOrCancelEndsASendWithoutAReply)
{
    const auto declined = engine->sendFiles(std::vector<std::pair<QString, QByteArray>>{{"a.txt", "a"}}, "Me");
    const auto cancelled = engine->sendFiles(std::vector<std::pair<QString, QByteArray>>{{"b.txt", "b"}}, "Me");
    // Removes the two requests, so anything found on the channel later would be a reply.
    channel->clear();
    engine->handleControlMessage(*TossletMessage::decline(*declined).toJSON());
    engine->handleControlMessage(*TossletMessage::cancel(*cancelled).toJSON());
    engine->handleControlMessage(*TossletMessage::cancel(*declined).toJSON()); // ended already
    EXPECT_TRUE(channel->sent().empty());
    drainMainQueue();
    EXPECT_EQ(reports.lastState(*declined), TossletTransferState::declined());
    EXPECT_EQ(reports.lastState(*cancelled), TossletTransferState::cancelled());
    EXPECT_EQ(engine->transferHistory().size(), 2u);
}

} // namespace
