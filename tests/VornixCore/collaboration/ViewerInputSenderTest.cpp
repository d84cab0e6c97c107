// The viewer's input toward its host: what goes on which channel, what is printed (never typed
// text), and the one-time notice when input cannot go out.
#include "VornixCore/collaboration/ViewerInputSender.h"
#include "VornixCore/collaboration/CursorPackets.h"

#include "support/FakeWebRTCClient.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vornix::collaboration;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

// Drives a ViewerInputSender against a fake client that records the bytes handed to it on the
// control and latency channels, so a test can count them, decode them and compare them with what
// was sent. The sender gets its client through a callback, which lets a test take the client away
// with hasClient or close the control channel with ready. Log capture and the collected notices
// show what is said about each event, and a manual clock supplies the time stamped into cursor
// packets.
class ChannelClient final : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    void sendData(const QByteArray& data) override { control.push_back(data); }
    void sendLatencyData(const QByteArray& data) override { latency.push_back(data); }
    bool controlChannelReady() const override { return ready; }

    std::vector<QByteArray> control;
    std::vector<QByteArray> latency;
    // sendData does not look at this flag, so an empty control list proves that the sender itself
    // held the event back.
    bool ready = true;
};

class ViewerInputSenderTest : public ::testing::Test {
protected:
    ViewerInputSenderTest()
    {
        sender.onDiagnostic = [this](const QString& text) { notices << text; };
    }

    vornix::platform::ManualClock clock;
    std::shared_ptr<ChannelClient> client = std::make_shared<ChannelClient>(QStringLiteral("host-1"));
    bool hasClient = true;
    // The callback reads client and hasClient and the sender is given the clock, so all three are
    // declared, and thus constructed, before it. The explicit return type converts the fake to the
    // base client pointer.
    ViewerInputSender sender{[this]() -> vornix::media::WebRTCClientPtr { return hasClient ? client : nullptr; },
                             clock};
    QStringList notices;
};

TEST_F(ViewerInputSenderTest, PointerEventsGoWithACursorPacketAndKeysAndTextAlone)
{
    clock.advance(2.5);
    sender.send(InputEvent::MouseDown{0.25, 0.75, InputEvent::MouseButton::left, 2, 0});
    sender.send(InputEvent::KeyDown{9, 0x100000});
    sender.send(InputEvent::InsertText{QStringLiteral("é")});

    // Three events give three control messages in the order sent, but only the click carries a
    // position, so there is one latency packet.
    ASSERT_EQ(client->control.size(), 3u);
    EXPECT_EQ(InputEvent::fromJSON(client->control[0]),
              InputEvent(InputEvent::MouseDown{0.25, 0.75, InputEvent::MouseButton::left, 2, 0}));
    EXPECT_EQ(InputEvent::fromJSON(client->control[2]), InputEvent(InputEvent::InsertText{QStringLiteral("é")}));
    ASSERT_EQ(client->latency.size(), 1u);
    const auto packet = ViewerCursorPacket::decode(client->latency[0]);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->seq, 1);
    EXPECT_FLOAT_EQ(packet->x, 0.25f);
    EXPECT_FLOAT_EQ(packet->y, 0.75f);
    EXPECT_EQ(packet->flags, 0);
    // The clock has not moved since the send, so its present reading is still the packet's send
    // time.
    EXPECT_DOUBLE_EQ(packet->t, clock.monotonicSeconds());
    EXPECT_EQ(sender.sentEventCount(), 3u);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ViewerInputSenderTest, TheFirstThreeAndEveryHundredthArePrintedAndTypedTextNever)
{
    vornix::platform::LogCapture log;
    sender.send(InputEvent::InsertText{QStringLiteral("secret words")});
    // The text is event #1 and the moves are #2 to #200, so the run reaches both multiples of one
    // hundred checked below.
    for (int i = 0; i < 199; ++i) {
        sender.send(InputEvent::MouseMove{0.5, 0.5, 0});
    }
    EXPECT_TRUE(logged(log, QStringLiteral("[Viewer] Sent input event #1: insertText(12 characters)")));
    EXPECT_TRUE(logged(log, QStringLiteral("[Viewer] Sent input event #3: mouseMove(0.500, 0.500)")));
    // The colon ends the number, so a line for #40 could not match.
    EXPECT_TRUE(notLogged(log, QStringLiteral("#4:")));
    EXPECT_TRUE(notLogged(log, QStringLiteral("#99:")));
    EXPECT_TRUE(logged(log, QStringLiteral("[Viewer] Sent input event #100: ")));
    EXPECT_TRUE(logged(log, QStringLiteral("[Viewer] Sent input event #200: ")));
    EXPECT_TRUE(notLogged(log, QStringLiteral("secret")));
    ASSERT_EQ(client->latency.size(), 199u) << "one cursor packet a move";
    const auto last = ViewerCursorPacket::decode(client->latency.back());
    ASSERT_TRUE(last);
    // The cursor sequence counts packets, not events: the text took an event number but no packet,
    // so event #200 carries sequence 199.
    EXPECT_EQ(last->seq, 199);
}

// Keys are what the user types: the log tells a key event's kind and count, never its key.
TEST_F(ViewerInputSenderTest, KeyEventsAreLoggedByKindNeverByKey)
{
    vornix::platform::LogCapture log;
    sender.send(InputEvent::KeyDown{12, 0});
    sender.send(InputEvent::KeyUp{12, 0});
    // Two events came before, so the 98th of these is #100, which is printed; key 37 therefore
    // gets its chance to leak into the log.
    for (int i = 0; i < 98; ++i) {
        sender.send(InputEvent::KeyDown{37, 0});
    }
    EXPECT_TRUE(logged(log, QStringLiteral("[Viewer] Sent input event #1: keyDown")));
    EXPECT_TRUE(logged(log, QStringLiteral("[Viewer] Sent input event #2: keyUp")));
    EXPECT_TRUE(logged(log, QStringLiteral("[Viewer] Sent input event #100: keyDown")));
    EXPECT_TRUE(notLogged(log, QStringLiteral("(12)")));
    EXPECT_TRUE(notLogged(log, QStringLiteral("37")));
}

TEST_F(ViewerInputSenderTest, InputThatCannotGoOutIsToldOnceAndUnencodableEventsAreNotCounted)
{
    vornix::platform::LogCapture log;
    client->ready = false;
    sender.send(InputEvent::MouseMove{0.1, 0.2, 0});
    sender.send(InputEvent::KeyDown{0, 0});
    EXPECT_TRUE(client->control.empty());
    // Only the move has a position to send; the key event adds nothing here.
    EXPECT_EQ(client->latency.size(), 1u); // the marker still follows
    EXPECT_EQ(notices, QStringList{QStringLiteral("Input unavailable: control channel closed")});
    EXPECT_TRUE(logged(log, QStringLiteral("[Viewer] Input unavailable: control channel closed")));

    hasClient = false;
    sender.send(InputEvent::KeyUp{0, 0});
    // Losing the client is a different cause from a closed channel, yet the same sender stays
    // silent after its first notice.
    EXPECT_EQ(notices.size(), 1);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    sender.send(InputEvent::MouseMove{nan, 0.5, 0});
    // The count includes events that could not go out: two with the channel closed and one without
    // a client make 3, and the NaN move adds nothing.
    EXPECT_EQ(sender.sentEventCount(), 3u);

    // A fresh sender without a client names that.
    ViewerInputSender lonely([] { return vornix::media::WebRTCClientPtr(); }, clock);
    QString told;
    lonely.onDiagnostic = [&](const QString& text) { told = text; };
    lonely.send(InputEvent::KeyDown{0, 0});
    EXPECT_EQ(told, QStringLiteral("Input Error: WebRTC client is nil"));
}

TEST_F(ViewerInputSenderTest, TheCursorSequenceWrapsAround)
{
    // The first packet has sequence 1, so the 65535th has 65535 and the 65536th wraps to 0.
    for (int i = 0; i < 65536; ++i) {
        sender.sendCursorPacket(0.5, 0.5, ViewerCursorPacket::flagDrawing);
    }
    const auto last = ViewerCursorPacket::decode(client->latency.back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->seq, 0);
    EXPECT_TRUE(last->isDrawing());
}

} // namespace
