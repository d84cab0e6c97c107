/*
 * Feeds raw control bytes to `TossletControlLink::dispatch` and checks which handler method they
 * reach. A table pairs each message with the calls it should cause; real messages are encoded
 * first, so parsing and routing are tested together. The handler notes each call as text, and that
 * list is compared with the expected one. Offers, acceptances, refusals and cancels get through,
 * while progress, completions and unreadable data cause no call.
 */
#include "VornixCore/transfer/TossletControlLink.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace vornix::transfer {
namespace {

// Writes down which side each message reached, and with which id.
class RecordingHandler final : public TossletControlHandler {
public:
    QStringList calls;
    void handleRequest(const TossletMessage::Request& offer) override
    {
        calls << QStringLiteral("request ") + offer.id;
    }
    void handleAccept(const QString& id) override { calls << QStringLiteral("accept ") + id; }
    void handleDecline(const QString& id) override { calls << QStringLiteral("decline ") + id; }
    void handleRemoteCancel(const QString& id) override { calls << QStringLiteral("cancel ") + id; }
};

// A message that fails to encode marks the test as failed here and yields empty bytes, so the
// table can still be built.
QByteArray encoded(const TossletMessage& message)
{
    const auto bytes = message.toJSON();
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(QByteArray());
}

TEST(TossletControlLink, HandsEachMessageToTheSideItConcernsAndDropsTheRest)
{
    const TossletMessage::Request offer{
        QStringLiteral("T1"),
        QStringLiteral("Ann"),
        {TossletFileInfo{QStringLiteral("a.txt"), 3, QStringLiteral("text/plain"), {}}}};
    // An empty `expected` list means that the data must be dropped without a call.
    struct Case {
        const char* name;
        QByteArray data;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"an offer", encoded(TossletMessage::request(offer)), {QStringLiteral("request T1")}},
        {"an acceptance", encoded(TossletMessage::accept(QStringLiteral("T2"))), {QStringLiteral("accept T2")}},
        {"a refusal", encoded(TossletMessage::decline(QStringLiteral("T3"))), {QStringLiteral("decline T3")}},
        {"a cancel", encoded(TossletMessage::cancel(QStringLiteral("T4"))), {QStringLiteral("cancel T4")}},
        {"progress: the receiver measures its own",
         encoded(TossletMessage::progress({QStringLiteral("T5"), 0, 1, 2})),
         {}},
        {"a completion: it comes through the channel",
         encoded(TossletMessage::complete({QStringLiteral("T6"), 0})),
         {}},
        {"not JSON", QByteArrayLiteral("\x01\x02not json"), {}},
        {"an unknown type", QByteArrayLiteral(R"({"type":"shred","transferId":"T7"})"), {}},
        {"empty", QByteArray(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh handler for each case keeps the calls of earlier cases out of the comparison.
        RecordingHandler handler;
        TossletControlLink::dispatch(c.data, handler);
        EXPECT_EQ(handler.calls, c.expected);
    }
}

} // namespace
} // namespace vornix::transfer
