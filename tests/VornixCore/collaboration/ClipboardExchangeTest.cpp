// The clipboard moves of a call between this side and its peers' connections, over a clipboard
// in memory and recording clients: who may paste, ask and write, the delayed request, fitting to
// the peer's limit, the no-echo rule and the acknowledgement a browser peer gets.
#include "VornixCore/collaboration/ClipboardExchange.h"
#include "VornixCore/collaboration/ClipboardChannel.h"
#include "VornixCore/events/SessionEventKind.h"

#include "support/FakeWebRTCClient.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/MemoryClipboard.h"

#include <gtest/gtest.h>

using namespace vornix::collaboration;
using vornix::callflow::IncomingControl;
using vornix::callflow::ViewerControlPhase;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

// Stands for the connection to one peer. The exchange finds it through the peer's session and
// hands it encoded envelopes, which are kept here in sending order instead of going out, so a test
// can decode them and count them.
class ClipboardClient final : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    void sendClipboardData(const QByteArray& data) override { sent.push_back(data); }
    std::int64_t remoteMaxMessageSize() const override { return limit; }

    std::vector<QByteArray> sent;
    // 256 * 1024 bytes, ample for the short texts used here; only the fitting test lowers it.
    std::int64_t limit = 262144;
};

// Keeps what the exchange reports in the order it was logged. The start of a session is ignored,
// since the tests look only at single events.
class RecordingSink final : public vornix::events::SessionEventSink {
public:
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(vornix::events::SessionEventKind event) override { events.push_back(std::move(event)); }

    std::vector<vornix::events::SessionEventKind> events;

    // Picks out the clipboard events as copies and skips the other kinds, so index 0 is the first
    // clipboard move even when feature events were logged in between.
    std::vector<vornix::events::kinds::ClipboardSync> clipboardEvents() const
    {
        std::vector<vornix::events::kinds::ClipboardSync> found;
        for (const auto& e : events) {
            if (const auto* c = e.get<vornix::events::kinds::ClipboardSync>()) {
                found.push_back(*c);
            }
        }
        return found;
    }
    int featureUses() const
    {
        int n = 0;
        for (const auto& e : events) {
            if (const auto* f = e.get<vornix::events::kinds::FeatureUsed>();
                f && f->name == QLatin1String("clipboard")) {
                ++n;
            }
        }
        return n;
    }
};

// The check doesn't stop the test, so a frame that can't be parsed falls back to a request
// envelope rather than reading an empty optional. The test has already failed by then, even if
// that fallback happens to equal the expected value.
ClipboardEnvelope decoded(const QByteArray& bytes)
{
    const auto envelope = ClipboardEnvelope::fromJSON(bytes);
    EXPECT_TRUE(envelope) << bytes.constData();
    return envelope.value_or(ClipboardEnvelope(ClipboardRequest{}));
}

// The fixture itself plays the three roles the exchange asks about its surroundings: whether this
// side shares, where feature use is marked and whether a refusal may be logged. Tests steer the
// answers through the plain fields at the end and change a peer's rights through its session.
class ClipboardExchangeTest : public ::testing::Test,
                              public SharingSide,
                              public CallFeatureMarks,
                              public NotControllingLogPace {
protected:
    // Registers a connected session under the id and returns its client, which the test and the
    // session then share. No control is given in either direction; a test sets that on the session
    // afterwards.
    std::shared_ptr<ClipboardClient> addPeer(const QString& id,
                                             vornix::peer::PeerClientKind kind = vornix::peer::PeerClientKind::mac)
    {
        auto client = std::make_shared<ClipboardClient>(id);
        client->setRemoteClient(kind);
        auto session = std::make_shared<vornix::callflow::PeerSession>(vornix::callflow::PeerID(id), client, id, false,
                                                                       vornix::callflow::PeerSession::State::connected,
                                                                       vornix::callflow::PeerIdentity{});
        peers.add(session);
        return client;
    }
    // Changes made through the result are seen by the exchange, as both use the same store. The
    // tests dereference it unchecked, so the id must have been added and not yet removed.
    vornix::callflow::PeerSessionPtr session(const QString& id) { return peers.session(id); }

    vornix::platform::ManualClock clock;
    std::shared_ptr<vornix::test::MemoryClipboard> board = std::make_shared<vornix::test::MemoryClipboard>();
    vornix::callflow::PeerSessionStore peers;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    bool isSharing() const override { return sharing; }
    // Bits gather over a test, so comparing the whole value also shows that no other feature was
    // marked.
    void markFeature(int bit) override { featureFlags |= bit; }
    bool mayLogNotControlling(const QString&) override { return mayLog; }
    // Members are built in the order they are declared, so the clipboard, store, sink and clock it
    // takes must stay above it. The flags below get their values after it, so its constructor must
    // not depend on them.
    ClipboardExchange exchange{std::make_shared<ClipboardSync>(board), peers, sink, *this, *this, *this, clock};
    bool sharing = false;
    bool mayLog = true;
    int featureFlags = 0;
};

TEST_F(ClipboardExchangeTest, ViewerPasteGoesToAControlledHostOnlyAndNeverEchoesWhatTheHostSent)
{
    const auto host = addPeer(QStringLiteral("host-1"));
    board->userCopies(QStringLiteral("from the viewer"));

    struct Case {
        ViewerControlPhase phase;
        bool sends;
    };
    // Pasting is allowed from the requested phase on, not only once control is confirmed. The
    // order of the rows matters too: the last one leaves host-1 in the controlling phase, which
    // the checks after the loop rely on.
    for (const Case& c : {Case{ViewerControlPhase::idle, false}, Case{ViewerControlPhase::pending, false},
                          Case{ViewerControlPhase::requested, true}, Case{ViewerControlPhase::assumed, true},
                          Case{ViewerControlPhase::controlling, true}}) {
        SCOPED_TRACE(static_cast<int>(c.phase));
        // The client outlives the row, so without this the count would include earlier pastes.
        host->sent.clear();
        session(QStringLiteral("host-1"))->viewerControl = c.phase;
        vornix::platform::LogCapture log;
        exchange.sendViewerClipboardToHost(QStringLiteral("host-1"));
        ASSERT_EQ(host->sent.size(), c.sends ? 1u : 0u);
        if (c.sends) {
            EXPECT_EQ(decoded(host->sent[0]), ClipboardEnvelope(ClipboardMessage{QStringLiteral("from the viewer"),
                                                                                 std::nullopt, std::nullopt}));
            // The log counts the text alone: "from the viewer" is 15 bytes. The event checked
            // below counts the whole JSON envelope.
            EXPECT_TRUE(logged(log, QStringLiteral("[Session] Sent clipboard to host (15 bytes)")));
        } else {
            EXPECT_TRUE(logged(log, QStringLiteral("[Session] clipboard not sent — not controlling host-1")));
        }
    }
    EXPECT_EQ(featureFlags, ClipboardExchange::clipboardFeatureBit);
    // Three of the five rows send, and each counts as a use. The text is the same every time, so
    // repeating one's own copy is not held back; only content that came from a peer is.
    EXPECT_EQ(sink->featureUses(), 3);
    ASSERT_EQ(sink->clipboardEvents().size(), 3u);
    EXPECT_EQ(sink->clipboardEvents()[0].direction, vornix::events::Direction::sent);
    EXPECT_EQ(sink->clipboardEvents()[0].contentType, QStringLiteral("text"));
    EXPECT_EQ(sink->clipboardEvents()[0].bytes,
              ClipboardEnvelope(ClipboardMessage{QStringLiteral("from the viewer"), std::nullopt, std::nullopt})
                  .toJSON()
                  .size());

    // The host's content written here is not sent back by the next paste; a new copy is.
    host->sent.clear();
    const auto fromHost = addPeer(QStringLiteral("host-2"));
    session(QStringLiteral("host-2"))->viewerControl = ViewerControlPhase::controlling;
    // The content comes from host-2 while the paste goes to host-1, so the rule covers every peer
    // and not just the sender. host-2 must be under control first, or its content would be dropped
    // and the old text would still be on the clipboard.
    exchange.handleContent(*fromHost, ClipboardMessage{QStringLiteral("from the host"), std::nullopt, std::nullopt});
    exchange.sendViewerClipboardToHost(QStringLiteral("host-1"));
    EXPECT_TRUE(host->sent.empty());
    board->userCopies(QStringLiteral("copied again"));
    exchange.sendViewerClipboardToHost(QStringLiteral("host-1"));
    EXPECT_EQ(host->sent.size(), 1u);
}

TEST_F(ClipboardExchangeTest, TheNotControllingLineIsWrittenOnlyWhenItsWindowAllows)
{
    addPeer(QStringLiteral("host-1"));
    board->userCopies(QStringLiteral("x"));
    vornix::platform::LogCapture log;
    // Closes the log window for both refusals that follow: a known host that isn't controlled and
    // an id without a session. Both are still refused, only without a line.
    mayLog = false;
    exchange.sendViewerClipboardToHost(QStringLiteral("host-1"));
    exchange.sendViewerClipboardToHost(QStringLiteral("nobody"));
    EXPECT_TRUE(notLogged(log, QStringLiteral("not controlling")));
    mayLog = true;
    // An id that has no session is treated like a host that isn't controlled, and is named in the
    // line as it was given.
    exchange.sendViewerClipboardToHost(QStringLiteral("nobody"));
    EXPECT_TRUE(logged(log, QStringLiteral("[Session] clipboard not sent — not controlling nobody")));
}

TEST_F(ClipboardExchangeTest, ACopyAsksTheHostAFifteenthOfASecondLaterWhileStillControlling)
{
    const auto host = addPeer(QStringLiteral("host-1"));
    session(QStringLiteral("host-1"))->viewerControl = ViewerControlPhase::controlling;
    vornix::platform::LogCapture log;

    exchange.requestHostClipboard(QStringLiteral("host-1"));
    // The request is due 0.15 seconds after the call: nothing has gone out at 0.149, and the next
    // 0.001 releases it. The manual clock runs due work inside advance, so the result can be
    // checked at once.
    clock.advance(0.149);
    EXPECT_TRUE(host->sent.empty());
    clock.advance(0.001);
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_EQ(decoded(host->sent[0]), ClipboardEnvelope(ClipboardRequest{}));
    EXPECT_TRUE(logged(log, QStringLiteral("[Session] Requested host clipboard")));
    ASSERT_EQ(sink->clipboardEvents().size(), 1u);
    // A request is reported too, with the size of its encoded frame.
    EXPECT_EQ(sink->clipboardEvents()[0].bytes, host->sent[0].size());
    EXPECT_EQ(featureFlags, 0); // a request is no content

    // Control ended, or the host left, before the request was due: nothing goes out.
    exchange.requestHostClipboard(QStringLiteral("host-1"));
    // The phase changes after the call and before the due time, so the right to ask must be
    // checked again when the delay ends, not just when it starts.
    session(QStringLiteral("host-1"))->viewerControl = ViewerControlPhase::idle;
    clock.advance(0.2);
    EXPECT_EQ(host->sent.size(), 1u);
    EXPECT_TRUE(logged(log, QStringLiteral("[Session] clipboard not sent — not controlling host-1")));

    session(QStringLiteral("host-1"))->viewerControl = ViewerControlPhase::controlling;
    exchange.requestHostClipboard(QStringLiteral("host-1"));
    // The delayed work has to look the session up again by id and cope with finding none. The
    // test's own pointer keeps the client alive, so its frames can still be counted.
    peers.remove(QStringLiteral("host-1"));
    clock.advance(0.2);
    EXPECT_EQ(host->sent.size(), 1u);
}

TEST_F(ClipboardExchangeTest, TheHostAnswersARequestOnlyWhileSharingToAGrantedPeer)
{
    const auto viewer = addPeer(QStringLiteral("viewer-1"));
    board->userCopies(QStringLiteral("host text"));

    struct Case {
        bool sharing;
        IncomingControl control;
        bool answers;
    };
    // Each refused row breaks one condition: granted without sharing, then sharing with control
    // still pending, then sharing with none. Only the last row meets both, and it leaves that
    // state behind for the check after the loop.
    for (const Case& c : {Case{false, IncomingControl::granted, false}, Case{true, IncomingControl::pending, false},
                          Case{true, IncomingControl::none, false}, Case{true, IncomingControl::granted, true}}) {
        SCOPED_TRACE(testing::Message() << c.sharing << " " << static_cast<int>(c.control));
        viewer->sent.clear();
        sharing = c.sharing;
        session(QStringLiteral("viewer-1"))->incomingControl = c.control;
        vornix::platform::LogCapture log;
        exchange.handleRequest(*viewer);
        ASSERT_EQ(viewer->sent.size(), c.answers ? 1u : 0u);
        if (c.answers) {
            EXPECT_EQ(decoded(viewer->sent[0]),
                      ClipboardEnvelope(ClipboardMessage{QStringLiteral("host text"), std::nullopt, std::nullopt}));
            EXPECT_TRUE(logged(log, QStringLiteral("[E2E] clipboardSent peerId=viewer-1")));
            // "host text" is 9 bytes; as with a paste, the line counts the text and not the
            // envelope.
            EXPECT_TRUE(logged(log, QStringLiteral("[Session] Sent clipboard to viewer (9 bytes)")));
        } else {
            EXPECT_TRUE(logged(log, QStringLiteral("[E2E] clipboardRequestRefused peer=viewer-1")));
        }
    }
    EXPECT_EQ(featureFlags, ClipboardExchange::clipboardFeatureBit);

    // A client that is not the peer's current one (replaced by a restart) counts as unknown.
    ClipboardClient stale(QStringLiteral("viewer-1"));
    vornix::platform::LogCapture log;
    // This client carries the id of a peer that is granted while sharing is on, so a lookup by id
    // alone would answer it. The refusal shows that the client object itself must be the one the
    // session holds.
    exchange.handleRequest(stale);
    EXPECT_TRUE(stale.sent.empty());
    EXPECT_TRUE(logged(log, QStringLiteral("[E2E] clipboardRequestRefused peer=unknown")));
}

TEST_F(ClipboardExchangeTest, ContentIsFittedToThePeersLimitLeavingTheImageOutOrSendingNothing)
{
    const auto viewer = addPeer(QStringLiteral("viewer-1"));
    sharing = true;
    session(QStringLiteral("viewer-1"))->incomingControl = IncomingControl::granted;
    QImage image(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Varied pixels give the image real content to encode. The factors keep each channel
            // within 0 to 255: 63 * 4 is 252, while x * y reaches 3969 and needs the remainder.
            image.setPixel(x, y, qRgba(x * 4, y * 4, (x * y) % 256, 255));
        }
    }
    board->userCopies(QStringLiteral("caption"), image);
    // Read through the exchange's own sync, so this is the very message a request would be
    // answered with.
    const auto full = exchange.sync().readLocal();
    ASSERT_TRUE(full && full->imageBase64);
    // The limit applies to the encoded envelope, so the bounds below are taken from its real
    // length and not from a fixed number.
    const auto wholeSize = ClipboardEnvelope(*full).toJSON().size();

    // Fits whole.
    viewer->limit = wholeSize;
    exchange.handleRequest(*viewer);
    ASSERT_EQ(viewer->sent.size(), 1u);
    EXPECT_EQ(decoded(viewer->sent[0]), ClipboardEnvelope(*full));

    // Fits only as text.
    viewer->sent.clear();
    // One byte less is enough to lose the image. It is left out whole, not scaled down, and the
    // text goes alone.
    viewer->limit = wholeSize - 1;
    vornix::platform::LogCapture log;
    exchange.handleRequest(*viewer);
    ASSERT_EQ(viewer->sent.size(), 1u);
    EXPECT_EQ(decoded(viewer->sent[0]),
              ClipboardEnvelope(ClipboardMessage{QStringLiteral("caption"), std::nullopt, std::nullopt}));
    EXPECT_TRUE(logged(
        log, QStringLiteral("[Session] clipboard image left out to fit %1 bytes for viewer-1").arg(wholeSize - 1)));

    // Not even the text fits.
    viewer->sent.clear();
    // Ten bytes can't hold even the JSON around the seven letters of "caption", so nothing is
    // sent.
    viewer->limit = 10;
    exchange.handleRequest(*viewer);
    EXPECT_TRUE(viewer->sent.empty());
    // The size in the line is the estimate for the full message with its image, not for the text
    // that was tried last.
    EXPECT_TRUE(logged(
        log, QStringLiteral("[E2E] clipboardTooLarge peer=viewer-1 bytes=%1 limit=10").arg(full->estimatedSize())));

    // The viewer's paste is fitted the same way.
    const auto host = addPeer(QStringLiteral("host-1"));
    session(QStringLiteral("host-1"))->viewerControl = ViewerControlPhase::controlling;
    // The clipboard still holds the caption and the image, so the same bound must give the same
    // text-only result in this direction.
    host->limit = wholeSize - 1;
    exchange.sendViewerClipboardToHost(QStringLiteral("host-1"));
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_EQ(decoded(host->sent[0]),
              ClipboardEnvelope(ClipboardMessage{QStringLiteral("caption"), std::nullopt, std::nullopt}));
}

TEST_F(ClipboardExchangeTest, ReceivedContentIsWrittenOnlyFromAPeerAllowedToWrite)
{
    const auto peer = addPeer(QStringLiteral("peer-1"));
    const ClipboardMessage message{QStringLiteral("remote"), std::nullopt, std::nullopt};

    struct Case {
        bool sharing;
        IncomingControl control;
        ViewerControlPhase phase;
        bool writes;
    };
    // A peer may write in two ways: this side shares and has granted it control, or this side is
    // the viewer controlling it. A grant without sharing is not enough, and neither is a pending
    // phase, while an assumed one is.
    for (const Case& c : {
             Case{false, IncomingControl::none, ViewerControlPhase::idle, false},
             Case{false, IncomingControl::granted, ViewerControlPhase::idle, false},
             Case{true, IncomingControl::pending, ViewerControlPhase::idle, false},
             Case{true, IncomingControl::granted, ViewerControlPhase::idle, true},
             Case{false, IncomingControl::none, ViewerControlPhase::assumed, true},
             Case{false, IncomingControl::none, ViewerControlPhase::pending, false},
         }) {
        SCOPED_TRACE(testing::Message() << c.sharing << " " << static_cast<int>(c.control) << " "
                                        << static_cast<int>(c.phase));
        sharing = c.sharing;
        session(QStringLiteral("peer-1"))->incomingControl = c.control;
        session(QStringLiteral("peer-1"))->viewerControl = c.phase;
        // Writes are counted against the value before the call, because the counter runs on over
        // the rows and the text is the same in each, so the text couldn't show which row wrote it.
        const int writesBefore = board->writes;
        vornix::platform::LogCapture log;
        exchange.handleContent(*peer, message);
        EXPECT_EQ(board->writes, writesBefore + (c.writes ? 1 : 0));
        EXPECT_TRUE(logged(log, c.writes ? QStringLiteral("[E2E] clipboardReceived")
                                         : QStringLiteral("[E2E] clipboardDroppedNoControl peer=peer-1")));
    }
    EXPECT_EQ(board->m_text, QStringLiteral("remote"));
    // Two of the six rows write, and dropped content leaves no event.
    ASSERT_EQ(sink->clipboardEvents().size(), 2u);
    EXPECT_EQ(sink->clipboardEvents()[0].direction, vornix::events::Direction::received);
    // Received content is counted by its text, 6 bytes for "remote", whereas a sent event counts
    // the whole envelope.
    EXPECT_EQ(sink->clipboardEvents()[0].bytes, 6);
    EXPECT_TRUE(peer->sent.empty()); // no id: no acknowledgement

    ClipboardClient stranger(QStringLiteral("stranger"));
    vornix::platform::LogCapture log;
    // This client was never added to the store, so there is no session to take rights or a name
    // from.
    exchange.handleContent(stranger, message);
    EXPECT_TRUE(logged(log, QStringLiteral("[E2E] clipboardDroppedNoControl peer=unknown")));
}

TEST_F(ClipboardExchangeTest, ABrowserPeersContentWithAnIdIsAcknowledgedOnceWritten)
{
    const auto web = addPeer(QStringLiteral("web-1"), vornix::peer::PeerClientKind::web);
    const auto mac = addPeer(QStringLiteral("mac-1"));
    sharing = true;
    session(QStringLiteral("web-1"))->incomingControl = IncomingControl::granted;
    session(QStringLiteral("mac-1"))->incomingControl = IncomingControl::granted;
    vornix::platform::LogCapture log;

    // All three conditions for an acknowledgement hold here: a browser peer, an id and content
    // that was written. The reply carries the same id back.
    exchange.handleContent(*web, ClipboardMessage{QStringLiteral("t"), std::nullopt, QStringLiteral("c-7")});
    ASSERT_EQ(web->sent.size(), 1u);
    EXPECT_EQ(decoded(web->sent[0]), ClipboardEnvelope(ClipboardApplied{QStringLiteral("c-7")}));
    EXPECT_TRUE(logged(log, QStringLiteral("[E2E] clipboardApplied id=c-7")));

    // A desktop peer gets none; nor does content that wrote nothing (broken image, no text).
    exchange.handleContent(*mac, ClipboardMessage{QStringLiteral("t"), std::nullopt, QStringLiteral("c-8")});
    // The image can't be decoded and there is no text to fall back on, so nothing reaches the
    // clipboard and the peer must not be told that it did.
    exchange.handleContent(*web,
                           ClipboardMessage{std::nullopt, QStringLiteral("@@not base64@@"), QStringLiteral("c-9")});
    EXPECT_TRUE(mac->sent.empty());
    EXPECT_EQ(web->sent.size(), 1u);
}

TEST(ClipboardChannelTest, AnAcknowledgementIsLoggedWithItsIdMadeSafeAndNotDelivered)
{
    // Both callbacks raise one counter, so an acknowledgement passed on as either kind would show
    // up in it.
    struct Delegate final : vornix::media::WebRTCClientDelegate {
        void webRTCClientDidReceiveClipboardMessage(vornix::media::WebRTCClientProtocol&,
                                                    const ClipboardMessage&) override
        {
            ++calls;
        }
        void webRTCClientDidReceiveClipboardRequest(vornix::media::WebRTCClientProtocol&) override { ++calls; }
        int calls = 0;
    };
    auto delegate = std::make_shared<Delegate>();
    vornix::test::FakeWebRTCClient client(QStringLiteral("web-1"));
    client.setDelegate(delegate);
    vornix::platform::LogCapture log;

    // In the raw string \n is a JSON escape, so the parsed id holds a real line break. It is
    // logged as a question mark, which keeps the entry on one line.
    ClipboardChannel::receive(client, R"({"applied":{"_0":{"id":"a\nb"}}})");
    ClipboardChannel::receive(client, R"({"request":{}})"); // the barrier: a request is delivered
    // The one call is the request's; the acknowledgement before it added none.
    EXPECT_EQ(delegate->calls, 1);
    EXPECT_TRUE(logged(log, QStringLiteral("[Clipboard] applied ack id=a?b — ignored (a Mac viewer sends no id)")));

    // An id of 100 characters is logged as its first 64 and an ellipsis. Matching from "id=" on
    // makes the count exact.
    const QString longId(100, QLatin1Char('x'));
    ClipboardChannel::receive(client, ClipboardEnvelope(ClipboardApplied{longId}).toJSON());
    EXPECT_TRUE(logged(log, QStringLiteral("id=") + QString(64, QLatin1Char('x')) + QStringLiteral("… — ignored")));
}

} // namespace
