// The signalling client's writing on its own: what goes out, what waits for the subscription and
// what is dropped, seen through the envelopes it hands over and its connection role.
#include "VornixCore/signaling/SignalingSender.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

#include <QObject>

#include <gtest/gtest.h>

#include <cmath>

using namespace vornix::signaling;
using nlohmann::json;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

// A connection with no socket: nothing reaches a wire, every envelope is seen by the hook.
struct FakeConnection final : SignalingSender::Connection {
    bool subscribed = false;
    // Types in the order the sender reported them, which lets the tests check the sending order as
    // well as the count.
    std::vector<QString> sent;

    // Without a socket the sender still calls messageSent and the raw hook, so a recorded type
    // means the message reached the sending step, not that it was written.
    QWebSocket* currentSocket() const override { return nullptr; }
    bool sendingSubscribed() const override { return subscribed; }
    void messageSent(const QString& type) override { sent.push_back(type); }
};

// The sender is given the clock, context, connection and courier, so these are declared before it:
// they are built first and destroyed after it.
struct SenderRig {
    vornix::platform::ManualClock clock;
    QObject context;
    FakeConnection connection;
    CallEndCourier callEnds;
    SignalingSender sender{connection, callEnds, clock, &context};
    std::vector<json> envelopes;

    SenderRig()
    {
        // The hook captures this, so a rig has to stay where it was built; the tests keep it as a
        // local.
        sender.setOnRawSend([this](const WireDict& envelope) { envelopes.push_back(envelope); });
    }
    // The data of the n-th envelope, parsed.
    json dataOf(std::size_t n) const { return json::parse(envelopes.at(n).at("data").get<std::string>()); }
};

} // namespace

TEST(SignalingSender, EachActionIsSentQueuedOrDroppedByItsKindTheSubscriptionAndItsData)
{
    struct Case {
        const char* name;
        QString action;
        json data;
        bool subscribed;
        int queued;       // held for the subscription afterwards
        QString sentType; // what the connection heard went out; empty: nothing
        QString line;     // a line logged; empty: none of the sender's
    };
    // The data is judged before the subscription: invalid UTF-8 in an unsubscribed relay is
    // reported as DROPPED and not queued. NAN has to be refused explicitly, since the JSON library
    // would otherwise write it as null. The line lists only the names of the data's members, in
    // sorted order because JSON objects keep their keys sorted. The depth counts the message just
    // queued, hence 1 for the first.
    const Case cases[] = {
        {"a relay waits for the subscription",
         QStringLiteral("relay"),
         json{{"type", "call-end"}, {"target", "u2"}},
         false,
         1,
         {},
         QStringLiteral("[Signaling] Queued call-end — not subscribed (depth 1)")},
        {"any other action is dropped while unsubscribed",
         QStringLiteral("ping"),
         json::object(),
         false,
         0,
         {},
         QStringLiteral("[Signaling] Dropped ping — not subscribed")},
        {"a knock answer is dropped while unsubscribed",
         QStringLiteral("answer_knock"),
         json{{"joinRequestId", "J"}, {"admit", true}},
         false,
         0,
         {},
         QStringLiteral("[Signaling] Dropped answer_knock — not subscribed")},
        {"data that cannot go on the wire is dropped even while subscribed",
         QStringLiteral("relay"),
         json{{"type", "offer"}, {"n", NAN}},
         true,
         0,
         {},
         QStringLiteral(R"([Signaling] DROPPED non-JSON-serialisable offer message — ["n", "type"])")},
        {"unserialisable data is not queued either",
         QStringLiteral("relay"),
         json{{"type", "offer"}, {"s", std::string("\xff\xfe")}},
         false,
         0,
         {},
         QStringLiteral("DROPPED non-JSON-serialisable offer message")},
        {"a subscribed relay goes out under its type",
         QStringLiteral("relay"),
         json{{"type", "call-invite"}, {"target", "u2"}},
         true,
         0,
         QStringLiteral("call-invite"),
         {}},
        {"an action without a type goes out under the action",
         QStringLiteral("room_ready"),
         json{{"sessionId", "S1"}},
         true,
         0,
         QStringLiteral("room_ready"),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vornix::platform::LogCapture logs;
        // A fresh rig for each row starts with an empty queue, which the expected "depth 1" relies
        // on.
        SenderRig rig;
        rig.connection.subscribed = c.subscribed;
        rig.sender.sendAction(c.action, c.data);
        EXPECT_EQ(rig.sender.queuedCount(), c.queued);
        if (c.sentType.isEmpty()) {
            EXPECT_TRUE(rig.connection.sent.empty());
            EXPECT_TRUE(rig.envelopes.empty());
        } else {
            EXPECT_EQ(rig.connection.sent, std::vector<QString>{c.sentType});
            ASSERT_EQ(rig.envelopes.size(), 1u);
            EXPECT_EQ(rig.envelopes[0].at("command"), "message");
            EXPECT_EQ(rig.envelopes[0].at("identifier"), SignalingSender::channelIdentifier);
            // The envelope carries its data as JSON text inside a string, which dataOf parses
            // back. The sender adds the action to the caller's members and leaves the rest as they
            // were.
            json expected = c.data;
            expected["action"] = c.action.toStdString();
            EXPECT_EQ(rig.dataOf(0), expected);
        }
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(logged(logs, c.line));
        } else {
            EXPECT_TRUE(notLogged(logs, QStringLiteral("[Signaling] Queued")));
            EXPECT_TRUE(notLogged(logs, QStringLiteral("[Signaling] Dropped")));
            EXPECT_TRUE(notLogged(logs, QStringLiteral("DROPPED")));
        }
    }
}

TEST(SignalingSender, QueuedRelaysGoOutOldestFirstAsRelaysWhateverActionTheyNamed)
{
    vornix::platform::LogCapture logs;
    SenderRig rig;
    // The data names its own action, "room_ready", to show that the flush overwrites it with
    // "relay".
    rig.sender.sendAction(QStringLiteral("relay"), json{{"type", "offer"}, {"n", 1}, {"action", "room_ready"}});
    rig.sender.sendAction(QStringLiteral("relay"), json{{"type", "ice-candidate"}, {"n", 2}});
    ASSERT_EQ(rig.sender.queuedCount(), 2);
    EXPECT_TRUE(rig.envelopes.empty());

    // Becoming subscribed sends nothing by itself; the queue moves only when flushQueued is
    // called, and the flag is set first so that the messages can go out.
    rig.connection.subscribed = true;
    rig.sender.flushQueued();
    EXPECT_TRUE(logged(logs, QStringLiteral("[Signaling] flushing 2 queued message(s) after subscribe")));
    EXPECT_EQ(rig.sender.queuedCount(), 0);
    EXPECT_EQ(rig.connection.sent, (std::vector<QString>{QStringLiteral("offer"), QStringLiteral("ice-candidate")}));
    ASSERT_EQ(rig.envelopes.size(), 2u);
    EXPECT_EQ(rig.dataOf(0), (json{{"type", "offer"}, {"n", 1}, {"action", "relay"}}));
    EXPECT_EQ(rig.dataOf(1), (json{{"type", "ice-candidate"}, {"n", 2}, {"action", "relay"}}));

    // A second flush has nothing to send and says nothing.
    vornix::platform::LogCapture again;
    // A second capture is needed because the first one already holds the "flushing" line. The
    // envelope count is cumulative, so 2 means nothing was added.
    rig.sender.flushQueued();
    EXPECT_EQ(rig.envelopes.size(), 2u);
    EXPECT_TRUE(notLogged(again, QStringLiteral("flushing")));

    // A cleared queue sends nothing later.
    rig.connection.subscribed = false;
    // Unsubscribed again, so that the message is queued rather than sent. The subscription is back
    // before the last flush, which leaves the emptied queue as the only reason for the count to
    // stay at 2.
    rig.sender.sendAction(QStringLiteral("relay"), json{{"type", "call-end"}});
    rig.sender.clearQueue();
    rig.connection.subscribed = true;
    rig.sender.flushQueued();
    EXPECT_EQ(rig.envelopes.size(), 2u);
}

TEST(SignalingSender, AFlushingSendThatCannotBeWrittenIsReportedUnsentAtOnce)
{
    struct Case {
        const char* name;
        json message;
        bool subscribed;
        bool recorded;    // the connection heard it went out (it was handed to the socket step)
        bool droppedLine; // the refusal of its data was logged
    };
    // The last row shows that recorded and written differ: the connection hears of the message,
    // yet the callback still gets false because there is no socket.
    const Case cases[] = {
        {"not subscribed", json{{"type", "call-end"}}, false, false, false},
        {"not serialisable", json{{"type", "call-end"}, {"n", INFINITY}}, true, false, true},
        {"subscribed but no socket", json{{"type", "call-end"}}, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vornix::platform::LogCapture logs;
        SenderRig rig;
        rig.connection.subscribed = c.subscribed;
        std::vector<bool> outcomes;
        // The manual clock is not moved and no event loop runs, so the callback has to come from
        // within this call. Comparing the whole list also requires that it comes exactly once.
        rig.sender.sendAndFlush(c.message, 5.0, [&outcomes](bool written) { outcomes.push_back(written); });
        EXPECT_EQ(outcomes, std::vector<bool>{false});
        EXPECT_EQ(rig.connection.sent.size(), c.recorded ? 1u : 0u);
        EXPECT_EQ(rig.sender.queuedCount(), 0); // a flushing send is never queued
        // Compared with the row's flag, so the line must be there for the unserialisable message
        // and absent for the other two.
        EXPECT_EQ(logs.contains(QStringLiteral("[Signaling] DROPPED non-JSON-serialisable call-end sendAndFlush "
                                               "message — [\"n\", \"type\"]")),
                  c.droppedLine)
            << logs.dump().toStdString();
    }
}
