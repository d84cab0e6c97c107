// Two engines over a real "tosslet" data channel between two clients on loopback: a large file
// arrives byte-identical, files travel both ways at once, and a cancel or the peer's loss leaves no
// file behind.
#include "VornixCore/media/WebRTCClientFixture.h"

#include "EngineFixture.h"
#include "VornixCore/transfer/ReceivedFileStore.h"
#include "VornixCore/transfer/TossletChannelAdapter.h"
#include "VornixCore/transfer/TossletTransferEngine.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

using namespace vornix::media;
using namespace vornix::media::test;
using namespace vornix::transfer;
using vornix::test::waitUntil;

namespace {

// Hands the client's file-transfer traffic to an engine, as the managers and the session do.
class EngineDelegate : public RecordingDelegate {
public:
    // Null until Side::make fills it and again after teardown, which is why each callback checks
    // it first. The delegate shares ownership, so an engine lives on until both this pointer and
    // the one in Side are dropped.
    std::shared_ptr<TossletTransferEngine> engine;
    void webRTCClientDidReceiveTossletControl(WebRTCClientProtocol&, const QByteArray& d) override
    {
        if (engine) {
            routeTossletControl(*engine, d);
        }
    }
    void webRTCClientDidReceiveTossletBinary(WebRTCClientProtocol&, const QByteArray& d) override
    {
        if (engine) {
            engine->handleBinaryMessage(d);
        }
    }
    void webRTCClientTossletChannelDidClose(WebRTCClientProtocol&) override
    {
        // Counted even without an engine, as the test of a vanishing peer waits on this number.
        ++tossletCloseReports;
        if (engine) {
            engine->handleChannelClosed();
        }
    }
    // The channel's queue of unsent data has drained to its low mark; the engine has to hear of it
    // because only the client can see the queue.
    void webRTCClientTossletBufferAmountLow(WebRTCClientProtocol&) override
    {
        if (engine) {
            engine->handleBufferAmountLow();
        }
    }
};

// One end of the connection with its own engine, folders and recorded reports. The handler set by
// acceptAll keeps a reference to this object, so the object must outlive its engine.
struct Side {
    QTemporaryDir downloads;
    QTemporaryDir ledger;
    std::shared_ptr<TossletChannelAdapter> adapter;
    std::shared_ptr<TossletTransferEngine> engine;
    vornix::transfer::test::Reports reports;

    // The order matters: the engine gets its file sink at creation, then its way to send and its
    // reporting, and only then is it given to the delegate. No incoming frame can therefore reach
    // an engine that is half set up.
    void make(const std::shared_ptr<WebRTCClient>& client, EngineDelegate& delegate)
    {
        TossletTransferEngine::Options o;
        o.fileSink = std::make_shared<ReceivedFileStore>(downloads.path(), ledger.path());
        engine = TossletTransferEngine::create(std::move(o));
        // The adapter gets only a weak reference, so it does not keep the client alive.
        adapter = std::make_shared<TossletChannelAdapter>(std::weak_ptr<WebRTCClientProtocol>(client));
        engine->setChannelSender(adapter);
        reports.attach(*engine);
        delegate.engine = engine;
    }
    // False for an id with no reported state yet, so waiting on this also covers the time before
    // the offer reaches the other side.
    bool ended(const QString& id) const
    {
        const auto s = reports.lastState(id);
        return s && s->isTerminal();
    }
};

// A file of pseudo-random bytes; its SHA-256.
QByteArray writeRandomFile(const QString& path, qint64 size, quint32 seed)
{
    // Writes and hashes block by block, so that even a 200 MB file needs only 1 MiB of memory. The
    // same seed gives the same bytes each time.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The seed must not be zero: shifts and exclusive-ors of zero stay zero, and the file would
    // hold nothing but zero bytes.
    quint32 x = seed;
    for (qint64 done = 0; done < size;) {
        // The last block may be short. For 200 MiB + 12345 bytes there are 200 full blocks and
        // then one of 12345; the block is still refilled whole, but only the first n bytes are
        // written and hashed.
        const qint64 n = std::min<qint64>(block.size(), size - done);
        auto* words = reinterpret_cast<quint32*>(block.data());
        for (qsizetype i = 0; i < block.size() / 4; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            words[i] = x;
        }
        f.write(block.constData(), n);
        hash.addData(QByteArrayView(block.constData(), n));
        done += n;
    }
    return hash.result();
}

QByteArray fileHash(const QString& path)
{
    // A file that cannot be opened gives an empty array, which never equals a 32-byte SHA-256
    // digest, so a missing file fails the comparison in the calling test.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

class TransferOverChannelTest : public ClientPairTest {
protected:
    void SetUp() override
    {
        ClientPairTest::SetUp();
        // The routing delegates replace the base fixture's before setup and negotiation start, so
        // they also see the events of connecting. The base's own pointers are set to the same
        // objects.
        hostRouting = std::make_shared<EngineDelegate>();
        viewerRouting = std::make_shared<EngineDelegate>();
        hostRouting->other = viewer;
        viewerRouting->other = host;
        hostDelegate = hostRouting;
        viewerDelegate = viewerRouting;
        host->setDelegate(hostDelegate);
        viewer->setDelegate(viewerDelegate);
        setupBoth();
        negotiate();
        waitConnected();
        // The engines are made only once both ends report the channel open, so a test can send
        // files at once. An end may not have its channel yet, hence the null checks before the
        // state is read.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto h = host->channel("tosslet");
                const auto v = viewer->channel("tosslet");
                return h && v && h->state() == DataChannelState::Open && v->state() == DataChannelState::Open;
            },
            20000));
        hostSide.make(host, *hostRouting);
        viewerSide.make(viewer, *viewerRouting);
    }

    void TearDown() override
    {
        // Each engine has two owners, the delegate and the side. Both let go before the base class
        // takes the clients down, so that closing the channel no longer reaches an engine.
        hostRouting->engine.reset();
        viewerRouting->engine.reset();
        hostSide.engine.reset();
        viewerSide.engine.reset();
        ClientPairTest::TearDown();
    }

    // The receiving side accepts every offer as it is prompted.
    static void acceptAll(Side& side)
    {
        // The assignment replaces any handler set earlier, so this one also records the offer
        // before accepting it.
        side.engine->onIncomingRequest = [&side](const TossletMessage::Request& r) {
            side.reports.offers.push_back(r);
            side.engine->acceptTransfer(r.id);
        };
    }

    std::shared_ptr<EngineDelegate> hostRouting;
    std::shared_ptr<EngineDelegate> viewerRouting;
    Side hostSide;
    Side viewerSide;
    QTemporaryDir outgoing;
};

TEST_F(TransferOverChannelTest, A200MegabyteFileArrivesByteIdentical)
{
    // The extra 12345 bytes keep the size from being a whole number of MiB, so the end of the file
    // is tested with an uneven remainder.
    const qint64 size = 200LL * 1024 * 1024 + 12345;
    const QString path = outgoing.filePath("capture.mov");
    const QByteArray expected = writeRandomFile(path, size, 7);
    acceptAll(hostSide);
    const auto id = viewerSide.engine->sendFiles(std::vector<QString>{path}, "Viewer");
    ASSERT_TRUE(id);
    // The two ends reach their final state separately, so the test waits for both.
    ASSERT_TRUE(waitUntil([&] { return hostSide.ended(*id) && viewerSide.ended(*id); }, 240000));
    EXPECT_EQ(hostSide.reports.lastState(*id), TossletTransferState::completed());
    EXPECT_EQ(viewerSide.reports.lastState(*id), TossletTransferState::completed());
    const QString saved = hostSide.downloads.filePath("capture.mov");
    EXPECT_EQ(QFileInfo(saved).size(), size);
    EXPECT_EQ(fileHash(saved), expected);
    // The finished file must be the only entry, so a partial file left under another name would
    // fail the test.
    EXPECT_EQ(vornix::transfer::test::folderEntries(hostSide.downloads.path()), QStringList{"capture.mov"});
    // The test passes only a path, so the type in the offer was worked out on the sending side.
    EXPECT_EQ(hostSide.reports.offers.at(0).files.at(0).mimeType, "video/quicktime");
}

TEST_F(TransferOverChannelTest, FilesTravelBothWaysAtOnceAndCollidingNamesGetTheNextFreeName)
{
    // Occupies the name in the host's download folder beforehand. The incoming file must then be
    // saved as "notes (1).txt", and the contents of this one must survive.
    QFile taken(hostSide.downloads.filePath("notes.txt"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("already here");
    taken.close();
    const QString a = outgoing.filePath("a");
    ASSERT_TRUE(QDir().mkpath(a));
    const QByteArray toHost = writeRandomFile(a + "/notes.txt", 3 * 1024 * 1024 + 1, 1);
    const QByteArray toViewer = writeRandomFile(outgoing.filePath("photo.raw"), 2 * 1024 * 1024, 2);
    acceptAll(hostSide);
    acceptAll(viewerSide);
    // Both transfers are started before either is waited for, so they share the channel in
    // opposite directions.
    const auto up = viewerSide.engine->sendFiles(std::vector<QString>{a + "/notes.txt"}, "Viewer");
    const auto down = hostSide.engine->sendFiles(std::vector<QString>{outgoing.filePath("photo.raw")}, "Host");
    ASSERT_TRUE(up && down);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each id is checked on both sides, since every transfer has a sender and a receiver
            // that must finish.
            return hostSide.ended(*up) && viewerSide.ended(*down) && viewerSide.ended(*up) && hostSide.ended(*down);
        },
        60000));
    EXPECT_EQ(fileHash(hostSide.downloads.filePath("notes (1).txt")), toHost);
    EXPECT_EQ(fileHash(viewerSide.downloads.filePath("photo.raw")), toViewer);
    QFile kept(hostSide.downloads.filePath("notes.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "already here");
}

TEST_F(TransferOverChannelTest, CancellingOnEitherSideMidTransferLeavesNoFile)
{
    const QString path = outgoing.filePath("big.bin");
    writeRandomFile(path, 40LL * 1024 * 1024, 3);
    // Both rounds send the same file between the same engines, so the second also shows that a
    // cancelled transfer does not block the next one.
    for (const bool receiverCancels : {false, true}) {
        SCOPED_TRACE(receiverCancels ? "receiver cancels" : "sender cancels");
        acceptAll(hostSide);
        const auto id = viewerSide.engine->sendFiles(std::vector<QString>{path}, "Viewer");
        ASSERT_TRUE(id);
        // Waits until the host has counted more than 1 MiB of the 40, so that the cancel falls in
        // the middle of the transfer and there is received data to remove.
        ASSERT_TRUE(waitUntil(
            [&] {
                return !hostSide.reports.progress.empty()
                       && hostSide.reports.progress.back().overallBytesSent > 1024 * 1024;
            },
            60000));
        if (receiverCancels) {
            hostSide.engine->cancelReceive(*id);
        } else {
            viewerSide.engine->cancelSend(*id);
        }
        ASSERT_TRUE(waitUntil([&] { return hostSide.ended(*id) && viewerSide.ended(*id); }, 30000));
        // Whichever side cancels, both must end as cancelled and not as failed.
        EXPECT_EQ(hostSide.reports.lastState(*id), TossletTransferState::cancelled());
        EXPECT_EQ(viewerSide.reports.lastState(*id), TossletTransferState::cancelled());
        // Without this, the second round's wait would pass at once on the progress figures of the
        // first, and the cancel could come before any data.
        hostSide.reports.progress.clear();
    }
    // Chunks still on the way find the transfer ended. The barrier: a small file sent afterwards on
    // the same ordered channel arrives after all of them, and is the only file there.
    const QString small = outgoing.filePath("after.bin");
    writeRandomFile(small, 64 * 1024, 5);
    const auto after = viewerSide.engine->sendFiles(std::vector<QString>{small}, "Viewer");
    ASSERT_TRUE(after);
    ASSERT_TRUE(waitUntil([&] { return hostSide.ended(*after) && viewerSide.ended(*after); }, 60000));
    EXPECT_EQ(hostSide.reports.lastState(*after), TossletTransferState::completed());
    EXPECT_EQ(vornix::transfer::test::folderEntries(hostSide.downloads.path()), QStringList{"after.bin"});
}

// A peer silent for 2.5 s counts as gone.
class TransferToAVanishingPeer : public TransferOverChannelTest {
protected:
    // Set in the constructor because that runs before SetUp, where the connection is brought up.
    TransferToAVanishingPeer() { livenessTimeoutMs = 2500; }
};

TEST_F(TransferToAVanishingPeer, LosingThePeerMidTransferLeavesNoFile)
{
    const QString path = outgoing.filePath("big.bin");
    writeRandomFile(path, 60LL * 1024 * 1024, 4);
    acceptAll(hostSide);
    const auto id = viewerSide.engine->sendFiles(std::vector<QString>{path}, "Viewer");
    ASSERT_TRUE(id);
    ASSERT_TRUE(waitUntil(
        [&] {
            return !hostSide.reports.progress.empty()
                   && hostSide.reports.progress.back().overallBytesSent > 1024 * 1024;
        },
        60000));
    // The viewer vanishes without a word.
    viewerRouting->engine.reset();
    // The delegate's reference is already gone, so this drops the other one the fixture holds.
    // Both go before the connection closes, so the viewer's engine does not get to react to the
    // close.
    viewerSide.engine.reset();
    viewer->peerConnection()->close();
    // The loss can show first as a closed channel or as a change of the ICE state, depending on
    // timing, so any of the three signs ends the wait.
    ASSERT_TRUE(waitUntil(
        [&] {
            return hostRouting->tossletCloseReports > 0 || hostRouting->sawState(IceConnectionState::disconnected)
                   || hostRouting->sawState(IceConnectionState::failed);
        },
        30000));
    // The session lets the engine know when the peer is gone, if the channel did not say so.
    hostSide.engine->handleChannelClosed();
    // The engine may by now have been told of the close twice, once by the delegate and once by
    // the test; the transfer must still end with a single clear reason.
    ASSERT_TRUE(waitUntil([&] { return hostSide.ended(*id); }, 10000));
    EXPECT_EQ(hostSide.reports.lastState(*id), TossletTransferState::failed("Connection lost"));
    // The part of the file received so far must be gone as well, which leaves the download folder
    // empty.
    EXPECT_EQ(vornix::transfer::test::folderEntries(hostSide.downloads.path()), QStringList{});
}

} // namespace
