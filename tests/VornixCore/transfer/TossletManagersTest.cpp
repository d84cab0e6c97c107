// The host-side and viewer-side managers with recording views: which view reacts to which
// transfer, what the user is told, and the drop rules.
#include "VornixCore/transfer/TossletManagers.h"
#include "VornixCore/transfer/TossletRouter.h"

#include "EngineFixture.h"
#include "support/FakeWebRTCClient.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/RunningCallTosslets.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace vornix::transfer;
using namespace vornix::transfer::test;
using vornix::test::waitUntil;

namespace {

// Records what the engine sends over the fake client, from any thread.
class ChannelClient : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    // Parsed back into messages, so tests compare what was meant and not the JSON text.
    void sendTossletControlData(const QByteArray& d) override
    {
        std::lock_guard lock(mutex);
        controls.push_back(*TossletMessage::fromJSON(d));
    }
    void sendTossletBinaryData(const QByteArray&) override { ++chunks; }
    // Returns a copy taken under the lock, so a test can look through it while the engine goes on
    // sending. Two calls give two separate vectors, so iterators from one must not be paired with
    // those of another.
    std::vector<TossletMessage> sent()
    {
        std::lock_guard lock(mutex);
        return controls;
    }
    std::mutex mutex;
    std::vector<TossletMessage> controls;
    std::atomic<int> chunks{0};
};

// One list shared by all the fake views of a test, so a single comparison checks both what each
// view was told and the order across views. It has no lock, so the views must be called on the
// thread that reads it.
struct Journal {
    QStringList lines;
    void add(const QString& s) { lines << s; }
};

// Carries the number FakeViews gave it, so a journal line tells which prompt reacted when a newer
// one has taken the place of an older one.
class FakePrompt : public TossletPromptSurface {
public:
    FakePrompt(Journal& j, int n) : journal(j), name(QString("prompt%1").arg(n)) {}
    void configure(const TossletMessage::Request& offer, const TossletSender& sender) override
    {
        // Writes the label the manager resolved, not the name the offer claims, so a test sees
        // which of the two reached the user.
        journal.add(name + " configure " + offer.id + " from " + sender.label);
    }
    void show() override { journal.add(name + " show"); }
    void transitionToProgress() override { journal.add(name + " progress-state"); }
    void update(const TossletProgress& p) override { journal.add(name + " update " + p.transferId); }
    // Only the file name, since the scratch folder's path differs from run to run.
    void setSavedFilePath(const QString& path) override { journal.add(name + " saved " + QFileInfo(path).fileName()); }
    void showSuccess() override { journal.add(name + " success"); }
    void showFailure(const QString& reason) override { journal.add(name + " failure " + reason); }
    void showCancelled() override { journal.add(name + " cancelled"); }
    void dismiss() override { journal.add(name + " dismiss"); }
    Journal& journal;
    QString name;
};

class FakeStrip : public TossletStripSurface {
public:
    explicit FakeStrip(Journal& j) : journal(j) {}
    void show() override { journal.add("strip show"); }
    void hide() override { journal.add("strip hide"); }
    void update(const TossletProgress& p) override { journal.add("strip update " + p.transferId); }
    void showSuccess() override { journal.add("strip success"); }
    Journal& journal;
};

class FakeHistory : public TossletHistorySurface {
public:
    explicit FakeHistory(Journal& j) : journal(j) {}
    void reload(const std::vector<TossletTransferRecord>& records) override
    {
        // The count is enough for the tests to tell which transfers made it into the history.
        journal.add(QString("history reload %1").arg(records.size()));
    }
    void setOpen(bool open) override { journal.add(open ? "history open" : "history close"); }
    Journal& journal;
};

class FakeDropZone : public TossletDropZoneSurface {
public:
    explicit FakeDropZone(Journal& j) : journal(j) {}
    void show() override { journal.add("drop show"); }
    void hide() override { journal.add("drop hide"); }
    Journal& journal;
};

// Hands out the views a manager asks for while it runs. The viewer's strip, history and drop zone
// do not come from here; tests pass those to its constructor.
class FakeViews : public TossletViewFactory {
public:
    explicit FakeViews(Journal& j) : journal(j) {}
    std::shared_ptr<TossletPromptSurface> makePrompt() override
    {
        auto p = std::make_shared<FakePrompt>(journal, ++prompts);
        // Kept weakly, so the fake does not hold the prompt alive. Tests reach the newest prompt
        // through it to press its buttons, and see from expired() that the manager has let it go.
        last = p;
        return p;
    }
    std::shared_ptr<TossletStripSurface> makeStrip() override
    {
        // Noted because the moment of making matters: a host gets a strip only when progress has
        // no prompt to go to.
        journal.add("make strip");
        return std::make_shared<FakeStrip>(journal);
    }
    void playSound(const QString& name) override { journal.add("sound " + name); }
    void revealFile(const QString& path) override { journal.add("reveal " + QFileInfo(path).fileName()); }
    Journal& journal;
    int prompts = 0;
    std::weak_ptr<FakePrompt> last;
};

// An offer of one file as the peer would send it. The claimed sender differs on purpose from the
// name wire() resolves, so using the wrong one shows up in the checks.
QByteArray offer(const QString& id, const QString& name, std::int64_t size, const QString& claimedSender = "Mallory")
{
    return *TossletMessage::request({id, claimedSender, {{name, size, "text/plain", std::nullopt}}}).toJSON();
}
// One binary message: the header with the transfer id and sequence number, then the payload
// straight after it.
QByteArray chunk(const QString& id, std::uint32_t seq, const QByteArray& payload)
{
    return TossletChunkHeader(id, seq).toData() + payload;
}

class ManagersTest : public ::testing::Test {
protected:
    // Each call makes a new file store over the same two scratch folders, while client, views and
    // clock are shared. The clock is passed as a bare pointer into the fixture, so a manager must
    // not outlive the test.
    TossletManagerBase::Dependencies deps()
    {
        TossletManagerBase::Dependencies d;
        d.client = client;
        d.views = views;
        d.fileSink = std::make_shared<ReceivedFileStore>(scratch.filePath("Downloads"), scratch.filePath("ledger"));
        d.clock = &clock;
        return d;
    }
    // Gives the manager a known peer and sends its toasts to the journal as "text (seconds)". The
    // two names differ so tests can tell them apart: prompts show "Grace H.", while the history
    // and the viewer's toast about a received file use "Grace". A manager left unwired calls the
    // peer "Someone".
    void wire(TossletManagerBase& m)
    {
        m.resolveSender = [](const vornix::media::WebRTCClientProtocol&) {
            return std::optional<TossletSender>(TossletSender{"Grace H.", "Grace", QString("g-1"), std::nullopt});
        };
        m.onShowToast = [this](const QString& text, double seconds) {
            journal.add(QString("toast %1 (%2)").arg(text).arg(seconds));
        };
    }
    // The peer offers, this side accepts, and the peer delivers the bytes.
    void receive(TossletManagerBase& m, const QString& id, const QString& name, const QByteArray& bytes)
    {
        // The order matters. The prompt is built on the main queue, so the queue must be drained
        // before there is one to accept, and the accept must come before the bytes. The offered
        // size is that of the single chunk, so the transfer is whole when the peer says it is
        // complete.
        m.handleTossletControl(offer(id, name, bytes.size()));
        drainMainQueue();
        views->last.lock()->onAccept();
        m.engine().handleBinaryMessage(chunk(id, 0, bytes));
        m.handleTossletControl(*TossletMessage::complete({id, 0}).toJSON());
        drainMainQueue();
    }

    vornix::platform::ManualClock clock;
    QTemporaryDir scratch;
    // Declared before the views, which keep a reference to it.
    Journal journal;
    // "peer-7" is the id that the log lines and the router's lookup go by.
    std::shared_ptr<ChannelClient> client = std::make_shared<ChannelClient>("peer-7");
    std::shared_ptr<FakeViews> views = std::make_shared<FakeViews>(journal);
};

TEST_F(ManagersTest, HostPromptsWithTheKnownPeerAndSavesWhatItAccepts)
{
    vornix::platform::LogCapture log;
    HostTossletManager host(deps());
    wire(host);
    receive(host, "T1", "notes.txt", "hello");
    // The whole life of a receive in order: the prompt is set up before it is shown, turns to
    // progress on accept, and learns the saved path before it reports success.
    EXPECT_EQ(journal.lines, (QStringList{"sound Tink", "prompt1 configure T1 from Grace H.", "prompt1 show",
                                          "prompt1 progress-state", "prompt1 update T1", "prompt1 saved notes.txt",
                                          "sound Glass", "prompt1 success", "toast Transfer complete (5)"}));
    EXPECT_TRUE(vornix::test::logged(log, "[E2E] tossletPromptShown peerId=peer-7"));
    EXPECT_TRUE(vornix::test::logged(log, "[E2E] tossletFileReceived peerId=peer-7"));
    EXPECT_TRUE(vornix::test::logged(log, "[Tosslet] Host saved file to "));
    EXPECT_EQ(host.engine().transferHistory().at(0).peerName, "Grace"); // the known peer, never the offer's "Mallory"
    journal.lines.clear();
    // The prompt stays for the same 5 seconds as the toast, and goes through the manual clock
    // without any real waiting.
    clock.advance(5.0);
    EXPECT_EQ(journal.lines, QStringList{"prompt1 dismiss"});
    EXPECT_TRUE(views->last.expired()) << "the prompt is let go";
}

TEST_F(ManagersTest, ADisplacedOffersExpiryLeavesTheNewerPromptAlone)
{
    HostTossletManager host(deps());
    wire(host);
    host.handleTossletControl(offer("OLD", "a.txt", 1));
    drainMainQueue();
    // Long enough for the second offer to replace the first prompt, since one arriving within a
    // second would be declined instead.
    clock.advance(10.0);
    host.handleTossletControl(offer("NEW", "b.txt", 1));
    drainMainQueue();
    journal.lines.clear();
    // Now 30.5 s after OLD but only 20.5 s after NEW, so the time limit has passed for the first
    // offer alone.
    clock.advance(20.5); // the first offer runs out
    drainMainQueue();
    EXPECT_EQ(client->sent().back(), TossletMessage::decline("OLD"));
    EXPECT_EQ(journal.lines, QStringList{});
    ASSERT_FALSE(views->last.expired()) << "the newer prompt stays";
    // The prompt's cancel ends its own receive, not whatever else runs.
    views->last.lock()->onAccept();
    // A second transfer the other way, which the peer does not answer, so that cancelling the
    // prompt has something else it could wrongly end.
    const auto mine = host.engine().sendFiles(std::vector<std::pair<QString, QByteArray>>{{"mine.txt", "x"}}, "Me");
    ASSERT_TRUE(mine);
    views->last.lock()->onCancel();
    drainMainQueue();
    EXPECT_EQ(client->sent().back(), TossletMessage::cancel("NEW"));
    // Taken once, because begin() and end() must come from the same copy.
    const auto sent = client->sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), TossletMessage::cancel(*mine)), 0)
        << "the send still waits for its answer";
}

TEST_F(ManagersTest, ABurstOfOffersBuildsOnePromptAndDeclinesTheRestInTwoLines)
{
    vornix::platform::LogCapture log;
    HostTossletManager host(deps());
    wire(host);
    const auto declined = [&](const QString& id) {
        return std::ranges::count(client->sent(), TossletMessage::decline(id)) > 0;
    };
    // Offers arrive at 0, 0.1 and so on up to 0.5 s, so B1 to B5 all fall within the first second
    // of B0's prompt.
    for (int i = 0; i < 6; ++i) {
        host.handleTossletControl(offer(QString("B%1").arg(i), "a.txt", 1));
        drainMainQueue();
        clock.advance(0.1);
    }
    EXPECT_EQ(views->prompts, 1);
    EXPECT_EQ(journal.lines.count("sound Tink"), 1);
    for (int i = 1; i < 6; ++i) {
        EXPECT_TRUE(declined(QString("B%1").arg(i))) << i;
    }
    EXPECT_FALSE(declined("B0"));
    // B1 gets a line of its own at once. B2 to B5 are only counted, and the summary of 4 comes
    // when the clock moves on, so a flood of offers cannot flood the log.
    EXPECT_EQ(log.count("[Tosslet] Declined an offer from peer-7: another offer's prompt was shown under 1 s ago"), 1)
        << log.dump().toStdString();
    clock.advance(1.0);
    drainMainQueue();
    EXPECT_TRUE(vornix::test::logged(log, "[Tosslet] Declined 4 more offers from peer-7 while a prompt was new"));

    // Once the prompt has been up a while, or was answered, a newer offer is shown again.
    host.handleTossletControl(offer("LATE", "b.txt", 1));
    drainMainQueue();
    EXPECT_EQ(views->prompts, 2);
    views->last.lock()->onAccept();
    // The clock has not moved since LATE was shown. The accept alone is what lets this offer
    // through.
    host.handleTossletControl(offer("NEXT", "c.txt", 1));
    drainMainQueue();
    EXPECT_EQ(views->prompts, 3);
}

TEST_F(ManagersTest, HostShowsProgressWithoutAPromptInAPanelOfItsOwn)
{
    HostTossletManager host(deps());
    wire(host);
    host.handleTossletControl(offer("S", "s.txt", 3));
    drainMainQueue();
    views->last.lock()->onAccept();
    // The receive was accepted and goes on without its prompt, so the progress that follows needs
    // another place to show.
    host.dismissPrompt(); // the channel's closing or the peer leaving took the prompt
    journal.lines.clear();
    host.engine().handleBinaryMessage(chunk("S", 0, "abc"));
    host.handleTossletControl(*TossletMessage::complete({"S", 0}).toJSON());
    drainMainQueue();
    // The strip is made at the first progress, not before, and no line comes from the prompt that
    // is gone.
    EXPECT_EQ(journal.lines, (QStringList{"make strip", "strip show", "strip update S", "sound Glass", "strip success",
                                          "toast Transfer complete (5)"}));
    journal.lines.clear();
    // The strip hides after the 5 seconds that the prompt would have stayed.
    clock.advance(5.0);
    EXPECT_EQ(journal.lines, QStringList{"strip hide"});
}

TEST_F(ManagersTest, ViewerDropsOfferRegularFilesAndRefuseTheWholeDropOverOneGigabyte)
{
    TossletManager viewer(deps(), std::make_shared<FakeStrip>(journal), std::make_shared<FakeHistory>(journal),
                          std::make_shared<FakeDropZone>(journal));
    wire(viewer);
    // Sets the length without writing any data, so where the file system supports sparse files
    // even the 2 GB one takes almost no room. It uses EXPECT because ASSERT cannot stand in a
    // lambda that returns a value.
    auto sparse = [&](const QString& name, qint64 size) {
        QFile f(scratch.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size));
        return f.fileName();
    };
    const QString small = sparse("small.bin", 50LL << 20);
    // Exactly 100 MiB (100 x 1024 x 1024). The last drop below shows no warning for it, so the
    // large file warning starts above this size.
    const QString exact = sparse("exact.bin", 104857600);
    const QString large = sparse("large.bin", 200LL << 20);
    // Needs the LL: 2 << 30 is 2147483648, one more than a 32-bit int holds.
    const QString huge = sparse("huge.bin", 2LL << 30);
    const QString folder = scratch.filePath("folder");
    ASSERT_TRUE(QDir().mkpath(folder));

    // A folder is not a regular file, so nothing is left to offer: no id comes back and no toast
    // is shown, but the drop zone still hides.
    EXPECT_FALSE(viewer.handleDrop({folder}));
    EXPECT_EQ(journal.lines, QStringList{"drop hide"});
    journal.lines.clear();
    // The files are looked at in order. The large one is warned about before the huge one refuses
    // the drop, so both toasts appear, yet not even the small file is offered.
    EXPECT_FALSE(viewer.handleDrop({small, large, huge}));
    EXPECT_EQ(journal.lines,
              (QStringList{"drop hide", QString("toast Large file (200.0 MB) \u2014 speed depends on connection (3)"),
                           "toast Files over 1 GB aren't supported yet (3)"}));
    EXPECT_TRUE(client->sent().empty());
    journal.lines.clear();
    vornix::platform::LogCapture log;
    // The folder is skipped without spoiling the drop, and the two files keep their order in the
    // request.
    const auto id = viewer.handleDrop({folder, exact, small});
    ASSERT_TRUE(id);
    EXPECT_EQ(journal.lines, QStringList{"drop hide"});
    // A copy, not a reference, because sent() returns a temporary. std::get throws if the last
    // message is something other than a request.
    const auto request = std::get<TossletMessage::Request>(client->sent().back().payload);
    EXPECT_EQ(request.senderName, "Unknown");
    ASSERT_EQ(request.files.size(), 2u);
    EXPECT_EQ(request.files[0].name, "exact.bin");
    EXPECT_TRUE(vornix::test::logged(log, "[Tosslet] Initiated transfer " + *id + " with 2 file(s)"));
}

TEST_F(ManagersTest, ViewerSendShowsTheStripAndItsCompletionOffersNoUnrelatedLink)
{
    TossletManager viewer(deps(), std::make_shared<FakeStrip>(journal), std::make_shared<FakeHistory>(journal),
                          std::make_shared<FakeDropZone>(journal));
    wire(viewer);
    QStringList links;
    // Runs the action at once, as if the user had clicked the link, so the reveal lands in the
    // journal.
    viewer.onShowToastWithLink = [&](const QString& text, const QString& link, double, std::function<void()> action) {
        links << text + " | " + link;
        action();
    };
    // A file received first, so that the manager has a saved path which the later send could
    // wrongly link to.
    receive(viewer, "IN", "photo.jpg", "jpeg");
    EXPECT_EQ(links, QStringList{"Transfer complete | Show in Folder"});
    EXPECT_TRUE(journal.lines.contains("reveal photo.jpg"));
    EXPECT_TRUE(journal.lines.contains("toast Received photo.jpg from Grace (3)"));

    journal.lines.clear();
    links.clear();
    QFile out(scratch.filePath("out.txt"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("payload");
    // Closed before the drop so that the bytes are on disk, not in QFile's buffer, when the file
    // is looked at.
    out.close();
    const auto id = viewer.handleDrop({out.fileName()});
    ASSERT_TRUE(id);
    viewer.handleTossletControl(*TossletMessage::accept(*id).toJSON());
    // Waits for the last line expected, so once it is there the full list below can be compared.
    ASSERT_TRUE(waitUntil([&] { return journal.lines.contains("toast Transfer complete (5)"); }));
    EXPECT_TRUE(links.isEmpty()); // a send's completion never links an earlier received file
    // The reload counts 2 records, the photo received before and this send. There is no "make
    // strip", because the viewer shows its own strip.
    EXPECT_EQ(journal.lines, (QStringList{"drop hide", "strip show", "strip update " + *id, "history reload 2",
                                          "sound Glass", "strip success", "toast Transfer complete (5)"}));
}

TEST_F(ManagersTest, ViewerToldOfPeersDeclineAndHistoryTogglesReloading)
{
    TossletManager viewer(deps(), std::make_shared<FakeStrip>(journal), std::make_shared<FakeHistory>(journal),
                          std::make_shared<FakeDropZone>(journal));
    wire(viewer);
    QFile out(scratch.filePath("x.txt"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
    out.close();
    const auto id = viewer.handleDrop({out.fileName()});
    ASSERT_TRUE(id);
    viewer.handleTossletControl(*TossletMessage::decline(*id).toJSON());
    drainMainQueue();
    EXPECT_TRUE(journal.lines.contains("toast Transfer declined (2)"));
    journal.lines.clear();
    // The first toggle reloads before it opens, so the panel does not come up with old rows, and
    // the second only closes it. The one record shows that a declined transfer stays in the
    // history.
    viewer.toggleHistory();
    viewer.toggleHistory();
    EXPECT_EQ(journal.lines, (QStringList{"history reload 1", "history open", "history close"}));
}

TEST_F(ManagersTest, AClosedWindowShowsNothingMoreAndLeavesNoPartFile)
{
    // Held by pointer so the test can destroy the manager after tearDown() and then run what is
    // still queued.
    auto viewer = std::make_unique<TossletManager>(deps(), std::make_shared<FakeStrip>(journal),
                                                   std::make_shared<FakeHistory>(journal),
                                                   std::make_shared<FakeDropZone>(journal));
    wire(*viewer);
    viewer->handleTossletControl(offer("R", "r.bin", 10));
    drainMainQueue();
    views->last.lock()->onAccept();
    // 5 of the 10 bytes offered, so the receive is still under way when the window closes.
    viewer->engine().handleBinaryMessage(chunk("R", 0, "12345"));
    drainMainQueue();
    journal.lines.clear();
    viewer->tearDown();
    drainMainQueue();
    // The views are only put away: no failure, cancel, sound or toast is shown for the receive
    // that was cut off.
    EXPECT_EQ(journal.lines, (QStringList{"drop hide", "strip hide", "history close", "prompt1 dismiss"}));
    // The unfinished file is gone from the folder as well, not only from the screen.
    EXPECT_EQ(folderEntries(scratch.filePath("Downloads")), QStringList{});
    viewer.reset();
    // Runs what is left in the queue after the manager's end, while the fixture's views and clock
    // still exist.
    drainMainQueue();
}

TEST_F(ManagersTest, ThePeersTrafficGoesToItsViewerWindowElseToAHostManagerMadeOnItsFirstControlMessage)
{
    // Each host-side manager made is wired to this test's views.
    using Test = std::remove_reference_t<decltype(*this)>;
    struct Hosts final : vornix::transfer::HostTossletMaker {
        // Has the type of this very test and not ManagersTest: deps() and wire() are protected,
        // and code inside a derived class may call them only through that derived type.
        Test& test;
        int made = 0;
        explicit Hosts(Test& t) : test(t) {}
        // Ignores the client it is given. The managers use the fixture's client through deps(),
        // which is the one this test routes as the host.
        std::unique_ptr<HostTossletManager> makeHostManager(const vornix::media::WebRTCClientPtr&) override
        {
            ++made;
            auto host = std::make_unique<HostTossletManager>(test.deps());
            test.wire(*host);
            return host;
        }
    } hosts{*this};
    int& made = hosts.made;
    // The one viewer window, showing "viewer-peer" once opened below.
    struct OneViewer final : vornix::transfer::ViewerTransfers {
        std::unique_ptr<TossletManager> manager;
        // Gives nothing for "viewer-peer" either until the window is opened, because the manager
        // is still null. A null answer sends the peer's traffic to the host side.
        TossletManager* transfers(const vornix::peer::PeerID& peer) const override
        {
            return peer == vornix::peer::PeerID("viewer-peer") ? manager.get() : nullptr;
        }
    } viewers;
    std::unique_ptr<TossletManager>& viewer = viewers.manager;
    vornix::test::RunningCallTosslets call;
    // Declared after the hosts, viewers and call it is built on, so it is destroyed before them.
    TossletRouter router(hosts, viewers, call);
    const vornix::media::WebRTCClientPtr host = client;

    router.binaryMessage(host, chunk("X", 0, "x")); // a chunk never makes a manager
    EXPECT_EQ(made, 0);
    router.controlMessage(host, offer("T", "t.txt", 2));
    drainMainQueue();
    clock.advance(1.0); // a newer offer replaces a prompt that has been up a while
    // The second control message finds the manager made for the first, so the count stays at 1.
    router.controlMessage(host, offer("U", "u.txt", 2));
    EXPECT_EQ(made, 1);
    ASSERT_NE(router.hostManager("peer-7"), nullptr);
    drainMainQueue();
    // The newest prompt is the one for U, which took the place of T's after the full second.
    views->last.lock()->onAccept();
    router.binaryMessage(host, chunk("U", 0, "ab"));
    router.controlMessage(host, *TossletMessage::complete({"U", 0}).toJSON());
    drainMainQueue();
    EXPECT_TRUE(QFileInfo::exists(scratch.filePath("Downloads/u.txt")));

    // The channel closes: what runs ends, the prompt goes, the manager stays until the peer leaves.
    journal.lines.clear();
    // The clock has not moved since the file was saved, so the prompt is still up. Its dismissal
    // comes from the closing and not from the 5 second timer.
    router.channelClosed(host);
    EXPECT_TRUE(std::any_of(journal.lines.begin(), journal.lines.end(), [](const QString& line) {
        return line.endsWith(QStringLiteral(" dismiss"));
    })) << journal.lines.join(" | ").toStdString();
    router.peerRemoved("peer-7");
    EXPECT_EQ(router.hostManager("peer-7"), nullptr);

    // A peer shown in a viewer window is that window's.
    auto other = std::make_shared<ChannelClient>("viewer-peer");
    // The same views and folders with another client, so this manager answers to "viewer-peer".
    auto d = deps();
    d.client = other;
    viewer = std::make_unique<TossletManager>(d, std::make_shared<FakeStrip>(journal),
                                              std::make_shared<FakeHistory>(journal),
                                              std::make_shared<FakeDropZone>(journal));
    // Reaches the open window, so no host manager is made and none is found under this peer's id.
    router.controlMessage(other, offer("V", "v.txt", 1));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(router.hostManager("viewer-peer"), nullptr);
    // Clearing here loses nothing, since the prompt is not built until the main queue is drained.
    journal.lines.clear();
    drainMainQueue();
    // The window's own prompt asks about it.
    EXPECT_EQ(journal.lines, (QStringList{"sound Tink", "prompt3 configure V from Someone", "prompt3 show"}));
    router.controlMessage(host, offer("W", "w.txt", 1));
    // The first host manager went when its peer was removed, so the same peer's next offer makes a
    // second one.
    EXPECT_EQ(made, 2);
    // Ending the call drops the host managers, even though this peer was not reported as gone.
    call.endCall();
    EXPECT_EQ(router.hostManager("peer-7"), nullptr);
    // The queue may still hold work for W's prompt. It runs here, after the manager has gone but
    // while the fixture still exists.
    drainMainQueue();
}

} // namespace
