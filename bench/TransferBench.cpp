// File transfer between two engines over a real "tosslet" data channel on loopback: throughput of
// a 500 MB file and the process's peak resident memory while it moves, against a 100 MB file for
// comparison (memory must not grow with the file). Both engines live in this process, so the peak
// is an upper bound for the receiver alone. Prints figures; asserts nothing.
#include "../tests/VornixCore/media/WebRTCClientFixture.h"
#include "MachineLoad.h"
#include "VornixCore/transfer/ReceivedFileStore.h"
#include "VornixCore/transfer/TossletChannelAdapter.h"
#include "VornixCore/transfer/TossletTransferEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

using namespace vornix::media;
using namespace vornix::media::test;
using namespace vornix::transfer;
using vornix::test::waitUntil;

namespace {

// Hands what arrives on a client's channel to the transfer engine of that side. The engine is
// attached only once the channel is open and is detached before teardown; while it is null,
// messages are dropped.
class EngineDelegate : public RecordingDelegate {
public:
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
    void webRTCClientTossletBufferAmountLow(WebRTCClientProtocol&) override
    {
        if (engine) {
            engine->handleBufferAmountLow();
        }
    }
};

// The fixture is used here without a test runner. The empty TestBody makes the class concrete, and
// the using-declarations make the fixture's members public so that run() and main() can drive
// them.
struct Pair : ClientPairTest {
    void TestBody() override {}
    using ClientPairTest::host;
    using ClientPairTest::hostDelegate;
    using ClientPairTest::negotiate;
    using ClientPairTest::SetUp;
    using ClientPairTest::setupBoth;
    using ClientPairTest::TearDown;
    using ClientPairTest::viewer;
    using ClientPairTest::viewerDelegate;
    using ClientPairTest::waitConnected;
};

// Peak resident size of this process in KiB (VmHWM), and a reset of it to the current size.
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is six characters long, so substr(6) leaves the padded number and its unit;
        // stol skips the blanks and stops at the unit. A status without this line gives -1.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}
long currentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}
void resetPeak()
{
    // Writing 5 makes the kernel lower the peak to the current resident size. Without it the 500
    // MB run would start from the peak left by the 100 MB run. The temporary stream is flushed and
    // closed at the end of the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
}

void writeFile(const QString& path, qint64 size)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    // A xorshift generator, whose state must not be zero or it would stay zero. The fixed seed
    // gives the same bytes in every run.
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i + 4 <= block.size(); i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::memcpy(block.data() + i, &x, 4);
    }
    // The same 1 MiB block is written over and over, so memory use here does not depend on the
    // file size. The last write is cut to fit: 100,000,000 bytes are 95 whole blocks and 385,280
    // bytes.
    for (qint64 done = 0; done < size; done += block.size()) {
        f.write(block.constData(), std::min<qint64>(block.size(), size - done));
    }
}

struct Figures {
    qint64 bytes = 0;
    double seconds = 0;
    long baseKiB = 0;
    long peakKiB = 0;
    bool complete = false;
};

// Sends one file from the viewer to the host. The caller must have called SetUp on the pair;
// TearDown happens here, so a pair serves for one run.
Figures run(Pair& pair, qint64 size)
{
    QTemporaryDir outgoing;
    QTemporaryDir downloads;
    QTemporaryDir ledger;
    const QString path = outgoing.filePath("payload.bin");
    writeFile(path, size);

    auto hostRouting = std::make_shared<EngineDelegate>();
    auto viewerRouting = std::make_shared<EngineDelegate>();
    hostRouting->other = pair.viewer;
    viewerRouting->other = pair.host;
    // The routing delegates are installed before negotiation, so they are already in place when
    // the channel comes up.
    pair.hostDelegate = hostRouting;
    pair.viewerDelegate = viewerRouting;
    pair.host->setDelegate(pair.hostDelegate);
    pair.viewer->setDelegate(pair.viewerDelegate);
    pair.setupBoth();
    pair.negotiate();
    pair.waitConnected();
    // Both ends are checked, since one side can report the channel open before the other does.
    waitUntil(
        [&] {
            const auto h = pair.host->channel("tosslet");
            const auto v = pair.viewer->channel("tosslet");
            return h && v && h->state() == DataChannelState::Open && v->state() == DataChannelState::Open;
        },
        20000);

    TossletTransferEngine::Options receiving;
    receiving.fileSink = std::make_shared<ReceivedFileStore>(downloads.path(), ledger.path());
    auto receiver = TossletTransferEngine::create(std::move(receiving));
    // The adapter is given a weak pointer, so this argument does not keep the client alive.
    auto receiverAdapter = std::make_shared<TossletChannelAdapter>(std::weak_ptr<WebRTCClientProtocol>(pair.host));
    receiver->setChannelSender(receiverAdapter);
    hostRouting->engine = receiver;
    auto sender = TossletTransferEngine::create({});
    auto senderAdapter = std::make_shared<TossletChannelAdapter>(std::weak_ptr<WebRTCClientProtocol>(pair.viewer));
    sender->setChannelSender(senderAdapter);
    viewerRouting->engine = sender;

    Figures f;
    f.bytes = size;
    bool done = false;
    QElapsedTimer timer;
    // Timing starts when the request reaches the receiver, so whatever the sender does before that
    // is not counted. The lambdas capture by reference, so the receiver does not own itself
    // through them.
    receiver->onIncomingRequest = [&](const TossletMessage::Request& r) {
        timer.start();
        receiver->acceptTransfer(r.id);
    };
    receiver->onStateChanged = [&](const QString&, const TossletTransferState& s) {
        // Any terminal state ends the wait, a failed one too; only the completed kind counts as
        // success.
        if (s.isTerminal()) {
            f.seconds = double(timer.nsecsElapsed()) / 1e9;
            f.complete = s.kind == TossletTransferState::Kind::completed;
            done = true;
        }
    };
    // Taken after the payload is written and the connection is up, so the growth reported later
    // covers the transfer and not the setup.
    f.baseKiB = currentKiB();
    resetPeak();
    sender->sendFiles(std::vector<QString>{path}, "Bench");
    waitUntil([&] { return done; }, 600000);
    f.peakKiB = peakKiB();
    // A missing file has size 0 here and so counts as incomplete. The size is compared, not the
    // contents.
    f.complete = f.complete && QFileInfo(downloads.filePath("payload.bin")).size() == size;

    // Each engine is held both by its delegate and by a local pointer; both are let go before the
    // clients are torn down.
    hostRouting->engine.reset();
    viewerRouting->engine.reset();
    receiver.reset();
    sender.reset();
    pair.TearDown();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    MediaEngine::shared().warmUp();
    std::vector<Figures> all;
    // The small file goes first, each size on a new pair. Megabytes are decimal: 100 gives
    // 100,000,000 bytes.
    for (const qint64 mb : {100LL, 500LL}) {
        Pair pair;
        pair.SetUp();
        all.push_back(run(pair, mb * 1000 * 1000));
    }
    std::printf("\n=== File transfer over a loopback data channel (both engines in one process) ===\n");
    std::printf("targets: >= 25 MB/s; peak memory independent of file size\n");
    for (const auto& f : all) {
        // Speed uses decimal megabytes, memory divides KiB by 1024: 500,000,000 bytes in 10 s
        // print as 50.0 MB/s, and 102,400 KiB as 100.0 MB.
        std::printf("%4lld MB: %.2f s = %.1f MB/s, %s; resident before %.1f MB, peak while moving %.1f MB (+%.1f MB)\n",
                    static_cast<long long>(f.bytes / 1000000), f.seconds, double(f.bytes) / 1e6 / f.seconds,
                    f.complete ? "complete, size matches" : "INCOMPLETE", f.baseKiB / 1024.0, f.peakKiB / 1024.0,
                    (f.peakKiB - f.baseKiB) / 1024.0);
    }
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
