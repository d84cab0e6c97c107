// Routing of received control and latency frames, and the logged drops of a channel's reader.
#include "VornixCore/collaboration/DataChannelRouter.h"
#include "VornixCore/collaboration/DropLog.h"
#include "VornixCore/collaboration/WireJson.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vornix::collaboration;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

// Sends frames through the two routing functions and then drives a drop log. Both functions turn
// raw bytes into a route value, and the table compares its kind and contents. The channel decides
// the outcome: a mute-status is Unrecognized on the control channel but a MuteStatus on the
// latency channel, and a remote-control-state goes the other way, ending there as
// UnhandledMessage. The drop log is one object with a running count, so the numbers expected from
// it depend on the order of the drops.
QByteArray bytes(const char* text)
{
    return QByteArray(text);
}

TEST(ControlRouting, EachShapeOfTheControlChannelGetsItsRoute)
{
    // Two requests share a route: request-reshare and request-renegotiation both become
    // RenegotiationRequest, with "requested" standing in when the reason is absent or, like 42,
    // not a string. A boolean "remoteControl" is enough for a route without a type, and even
    // beside the unknown type "whatever", but the string "yes" is not. Sharing notices are read
    // leniently, so a "seq" of 12.9 arrives as 12.
    const struct {
        QByteArray frame;
        ControlRoute expected;
    } cases[] = {
        {R"({"type":"sharing-status","sharing":true,"name":"Ada","userId":"u1","seq":5})",
         SharingStatus{true, QString("Ada"), QString("u1"), 5}},
        {R"({"type":"sharing-status","sharing":false,"name":3,"seq":12.9})",
         SharingStatus{false, std::nullopt, std::nullopt, 12}},
        {R"({"type":"remote-control-state","state":"denied"})", RemoteControlStateNotice{RemoteControlState::denied}},
        {R"({"type":"webcam-stopped","x":1})", WebcamStopped{}},
        {R"({"type":"webcam-prompt"})", WebcamPrompt{}},
        {R"({"type":"request-media-state"})", RequestMediaState{}},
        {R"({"type":"request-reshare"})", RenegotiationRequest{"requested"}},
        {R"({"type":"request-renegotiation","reason":"decoder gave up"})", RenegotiationRequest{"decoder gave up"}},
        {R"({"type":"request-renegotiation","reason":42})", RenegotiationRequest{"requested"}},
        {R"({"type":"request-reshare-legacy"})", LegacyReshareRequest{}},
        {R"({"remoteControl":true})", RemoteControlRequest{true}},
        {R"({"type":"whatever","remoteControl":false})", RemoteControlRequest{false}},
        // A notice the control channel does not take as one, and everything malformed.
        {R"({"type":"mute-status","muted":true})", Unrecognized{}},
        {R"({"type":"remote-control-permission","allowed":true})", Unrecognized{}},
        {R"({"remoteControl":"yes"})", Unrecognized{}},
        {R"({"type":"sharing-status","name":"Ada"})", Unrecognized{}},
        {R"({"type":"remote-control-state","state":"maybe"})", Unrecognized{}},
        {R"({"mouseMove":{"x":0.5,"y":0.5,"modifiers":0}})", Unrecognized{}},
        {"not json", Unrecognized{}},
        {"[1,2]", Unrecognized{}},
        {"{}", Unrecognized{}},
        {"", Unrecognized{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.toStdString());
        EXPECT_EQ(DataChannelRouter::routeControl(c.frame), c.expected);
    }
}

TEST(LatencyRouting, ReadersAreTriedInOrderAndTheFirstAnswerWins)
{
    // The hidden flag is set after construction and must come back with the position and shape,
    // since the route is compared as a whole.
    CursorMessage hide(0.5, 0.5, CursorShape::arrow);
    hide.hidden = true;
    // The packets are built by their own encoders, so the test ties routing to what encode()
    // writes without repeating the byte layout. Differing values keep one kind from passing for
    // the other.
    const ViewerCursorPacket viewer{3, 12.5, 0.25f, 0.5f, 1};
    const CursorPositionPacket host{4, 99.0, 0.75f, 0.125f};
    // UnhandledMessage and Unrecognized are different answers: the first is for a valid notice
    // that this channel does not act on, the second for a frame that none of the readers took, as
    // with latency_tick. A host packet cut to its first 18 bytes must not be read as a packet.
    const struct {
        // A name for the trace, because the encoded packets are not readable text.
        const char* what;
        QByteArray frame;
        LatencyRoute expected;
    } cases[] = {
        {"screen info", bytes(R"({"type":"viewer-screen-info","width":2560,"height":1440})"),
         ViewerScreenInfo{2560, 1440}},
        {"viewer packet", viewer.encode(), viewer},
        {"host packet", host.encode(), host},
        {"cursor update", *hide.toJSON(), hide},
        {"mute", bytes(R"({"type":"mute-status","muted":false})"), MuteStatus{false}},
        {"sharing copy", bytes(R"({"type":"sharing-status","sharing":true,"seq":7})"),
         SharingStatus{true, std::nullopt, std::nullopt, 7}},
        {"permission", bytes(R"({"type":"remote-control-permission","allowed":true})"), RemoteControlPermission{true}},
        {"control-only notice", bytes(R"({"type":"remote-control-state","state":"granted"})"), UnhandledMessage{}},
        {"control-only request", bytes(R"({"type":"request-media-state"})"), UnhandledMessage{}},
        {"latency tick", bytes(R"({"type":"latency_tick","tickId":1,"sentAt":2.5})"), Unrecognized{}},
        {"control ping", bytes(R"({"type":"control_ping","pingId":1,"sentAt":2.5})"), Unrecognized{}},
        {"empty", QByteArray(), Unrecognized{}},
        {"not JSON", bytes("hello"), Unrecognized{}},
        {"array", bytes("[]"), Unrecognized{}},
        {"short packet", host.encode().left(18), Unrecognized{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DataChannelRouter::routeLatency(c.frame), c.expected);
    }
}

// A reader's dropped frames: why and the message's type, never its contents, and a bounded number
// of lines for a flood.
TEST(DropLog, SaysWhyAndTheTypeNeverTheContentsAndLittleForAFlood)
{
    vornix::platform::LogCapture log;
    DropLog drops(QStringLiteral("control"));
    drops.drop(R"({"type":"screen-party","x":1})", QStringLiteral("not a control message"));
    drops.drop(R"({"insertText":{"text":"hunter2","x":1}})", QStringLiteral("not an input event"));
    // The type holds a real line break. Its second half must not reach the log, yet the frame
    // still counts as the third drop.
    drops.drop("{\"type\":\"line\nbreak\"}", QStringLiteral("not a control message"));
    EXPECT_TRUE(logged(log, "[DataChannel] control: dropped a frame of 29 bytes: not a control message "
                            "(type \"screen-party\") [1 dropped]"));
    // The count follows the reason directly: this frame has no "type", and its own key is not
    // quoted in its place.
    EXPECT_TRUE(logged(log, "not an input event [2 dropped]"));
    EXPECT_TRUE(logged(log, "not a control message [3 dropped]"));
    EXPECT_TRUE(notLogged(log, "hunter2"));
    EXPECT_TRUE(notLogged(log, "break"));

    // Three frames are already dropped, so starting at 3 adds 997 and ends at 1000. Of the 20
    // lines in total, the loop causes 17: drops 4 to 10, then the ten hundreds.
    for (int i = 3; i < 1000; ++i) {
        drops.drop("garbage", QStringLiteral("not a control message"));
    }
    // count() includes the drops that wrote no line.
    EXPECT_EQ(drops.count(), 1000u);
    // The first ten, then every hundredth (100 to 1000).
    EXPECT_EQ(log.count("[DataChannel] control: dropped"), 10 + 10);
    // The running total in each line tells how much went unlogged: between the lines for 900 and
    // 1000 lie 99 silent drops.
    EXPECT_TRUE(logged(log, "[1000 dropped]"));
}

} // namespace
