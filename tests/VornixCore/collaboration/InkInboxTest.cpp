// The ink channel's inbox: frames decoded before the main thread, a burst of one stroke's points
// merged into one message within a stroke's cap, straight lines kept batch by batch, the waiting
// messages bounded, and every drop stated in the log.
#include "VornixCore/collaboration/InkInbox.h"
#include "VornixCore/collaboration/InkManager.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace vornix::collaboration;
using vornix::platform::LogCapture;

namespace {

QByteArray beginFrame(const QString& id, bool straight = false)
{
    InkBegin b;
    b.id = id;
    b.width = 0.01;
    b.straightLine = straight;
    b.screen = QStringLiteral("A");
    return *InkMessage(b).toJSON();
}

QByteArray pointsFrame(const QString& id, int count, double at = 0.5)
{
    InkPoints p;
    p.id = id;
    p.screen = QStringLiteral("A");
    for (int i = 0; i < count; ++i) {
        p.points.push_back({at, i / double(count), double(i), std::nullopt});
    }
    return *InkMessage(p).toJSON();
}

std::size_t pointsOf(const InkInbox::Item& item)
{
    const auto* p = std::get_if<InkPoints>(&item.message.value);
    return p ? p->points.size() : 0;
}

TEST(InkInbox, ABurstOfOneStrokesPointsIsOneMessageWithinTheStrokesCap)
{
    LogCapture log;
    InkInbox inbox;
    EXPECT_TRUE(inbox.receive("B", 1, beginFrame("s")));       // wakes the consumer
    EXPECT_FALSE(inbox.receive("B", 1, pointsFrame("s", 60))); // already woken
    const int batches = int(InkManager::maxRemotePoints / 60) + 20;
    for (int i = 1; i < batches; ++i) {
        EXPECT_FALSE(inbox.receive("B", 1, pointsFrame("s", 60)));
    }
    auto items = inbox.take();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<InkBegin>(items[0].message.value));
    EXPECT_FALSE(items[0].frame.isEmpty()); // a frame taken as it came is passed on as it came
    EXPECT_EQ(pointsOf(items[1]), InkManager::maxRemotePoints);
    EXPECT_TRUE(items[1].frame.isEmpty()); // merged: written again when passed on
    EXPECT_EQ(log.count("[Ink] dropped points of a stroke from B"), 1) << log.dump().toStdString();
    const std::size_t dropped = std::size_t(batches) * 60 - InkManager::maxRemotePoints;
    EXPECT_TRUE(vornix::test::logged(
        log, QStringLiteral("[Ink] a burst of ink dropped 0 messages and %1 points in all").arg(dropped)));

    // After a take the consumer is woken again, and a later batch starts a message of its own.
    EXPECT_TRUE(inbox.receive("B", 1, pointsFrame("s", 3)));
    items = inbox.take();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(pointsOf(items[0]), 3u);
}

TEST(InkInbox, OnlyConsecutiveBatchesOfOneOrdinaryStrokeFromOneConnectionMerge)
{
    struct Case {
        const char* name;
        QByteArray second;
        QString sender;
        quintptr source;
        std::size_t items;
    };
    InkInbox inbox;
    inbox.receive("B", 1, beginFrame("line", true));
    inbox.receive("B", 1, beginFrame("s"));
    inbox.receive("C", 2, beginFrame("c"));
    (void)inbox.take();
    const Case cases[] = {
        {"same stroke", pointsFrame("s", 2), "B", 1, 1},
        {"another stroke", pointsFrame("c", 2), "B", 1, 2},
        {"another sender", pointsFrame("s", 2), "C", 1, 2},
        {"another connection", pointsFrame("s", 2), "B", 9, 2},
        // Each batch of a straight line moves its end: merged, two batches would draw another line.
        {"straight line", pointsFrame("line", 2), "B", 1, 2},
        // A stroke whose begin never came through here.
        {"unknown stroke", pointsFrame("zz", 2), "B", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = std::get<InkPoints>(InkMessage::fromJSON(c.second)->value).id;
        inbox.receive("B", 1, pointsFrame(id, 2));
        inbox.receive(c.sender, c.source, c.second);
        EXPECT_EQ(inbox.take().size(), c.items);
    }
}

TEST(InkInbox, WaitingMessagesAreBoundedAndUndecodableFramesDroppedWithoutTheirContent)
{
    LogCapture log;
    InkInbox inbox;
    inbox.receive("B", 1, R"({"type":"ink_scribble","secret":"hunter2"})");
    for (std::size_t i = 0; i < InkInbox::maxWaiting + 5; ++i) {
        inbox.receive("B", 1, beginFrame(QStringLiteral("s%1").arg(i)));
    }
    EXPECT_EQ(inbox.take().size(), InkInbox::maxWaiting);
    EXPECT_TRUE(vornix::test::logged(log, "[DataChannel] ink: dropped a frame"));
    EXPECT_TRUE(vornix::test::notLogged(log, "hunter2"));
    EXPECT_EQ(log.count("[Ink] dropped ink from B"), 1) << log.dump().toStdString();
    EXPECT_TRUE(vornix::test::logged(log, "[Ink] a burst of ink dropped 5 messages and 0 points in all"));
}

TEST(InkInbox, FramesFromChannelThreadsReachTheConsumerInOrderOfEachSender)
{
    InkInbox inbox;
    constexpr int perSender = 200;
    static_assert(2 * perSender < int(InkInbox::maxWaiting));
    auto send = [&](const QString& who) {
        for (int i = 0; i < perSender; ++i) {
            inbox.receive(who, 1, beginFrame(QStringLiteral("%1-%2").arg(who).arg(i)));
        }
    };
    std::thread b(send, QStringLiteral("B"));
    std::thread c(send, QStringLiteral("C"));
    std::map<QString, int> next;
    int taken = 0;
    auto takeAll = [&] {
        for (const auto& item : inbox.take()) {
            const auto& begin = std::get<InkBegin>(item.message.value);
            EXPECT_EQ(begin.id, QStringLiteral("%1-%2").arg(item.senderId).arg(next[item.senderId]++));
            ++taken;
        }
    };
    // Fewer than maxWaiting in all: nothing is dropped, however late the takes come.
    while (taken < 2 * perSender) {
        takeAll();
    }
    b.join();
    c.join();
    EXPECT_EQ(taken, 2 * perSender);
}

} // namespace
