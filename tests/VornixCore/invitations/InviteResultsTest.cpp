// Sending a batch through a scripted send operation, the texts made of the results, and the banner
// of an opened invitation link.
#include <gtest/gtest.h>

#include "VornixCore/invitations/InviteResults.h"
#include "support/QtPrinters.h"

#include <QCoroTask>

namespace vornix::test {
namespace {

using api::VornixAPIError;
using namespace invitations;

// The result comes by value, so the coroutine frame holds its own copy and nothing refers back to
// the caller's temporary.
QCoro::Task<api::Result<api::Done>> answer(api::Result<api::Done> result)
{
    co_return result;
}

// Addresses that are keys in the failures map get that error; the others count as delivered.
// Blocks until the whole batch has finished, so a test can check plain values afterwards.
InviteBatchResult runBatch(const QStringList& addresses, std::map<QString, VornixAPIError> failures,
                           QStringList* sentOrder)
{
    // The lambda captures by reference, which holds because the failures map and the caller's list
    // outlive the wait at the end of this function.
    auto task = InviteSender::send(addresses, [&](QString address) {
        // Noted before the outcome is looked up, so refused addresses are listed as well.
        sentOrder->push_back(address);
        const auto it = failures.find(address);
        // Both arms are spelled out as the same result type, since the conditional operator needs
        // one common type for an error and a success.
        return answer(it != failures.end() ? api::Result<api::Done>(it->second) : api::Result<api::Done>(api::Done{}));
    });
    return QCoro::waitFor(task);
}

TEST(InviteSender, SendsEveryAddressInOrderAndExplainsEachFailure)
{
    QStringList order;
    // One success comes first, then four different kinds of failure, so each later address is
    // reached only if the earlier failure did not end the batch.
    const auto result = runBatch(
        {QStringLiteral("a@x.io"), QStringLiteral("b@x.io"), QStringLiteral("c@x.io"), QStringLiteral("d@x.io"),
         QStringLiteral("e@x.io")},
        {{QStringLiteral("b@x.io"), VornixAPIError::networkError(QNetworkReply::HostNotFoundError, "down")},
         {QStringLiteral("c@x.io"), VornixAPIError::inviteError(QStringLiteral("They already have an account"))},
         {QStringLiteral("d@x.io"), VornixAPIError::of(VornixAPIError::Kind::unauthorized)},
         {QStringLiteral("e@x.io"), VornixAPIError::invalidResponse(500)}},
        &order);
    EXPECT_EQ(order.size(), 5) << "a failure never stops the batch";
    EXPECT_EQ(result.delivered, QStringList{QStringLiteral("a@x.io")});
    ASSERT_EQ(result.refused.size(), 4u);
    // One line for each refused address, in sending order, with no newline at the end. The invite
    // error's own text is passed on, while the other kinds get fixed sentences: neither "down" nor
    // 500 shows up.
    EXPECT_EQ(result.problemText(), QStringLiteral("b@x.io: Not sent. Check your connection.\n"
                                                   "c@x.io: They already have an account\n"
                                                   "d@x.io: You\u2019re signed out. Sign in again.\n"
                                                   "e@x.io: Not sent. Try again in a moment."));

    // With no addresses the operation is not called, and the problem text is absent rather than an
    // empty string.
    QStringList none;
    const auto empty = runBatch({}, {}, &none);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(empty, InviteBatchResult{});
    EXPECT_EQ(empty.problemText(), std::nullopt);
}

TEST(InviteTexts, TraceLinesAndHeadlines)
{
    EXPECT_EQ(InviteTrace::sent({QStringLiteral("a@x.io"), QStringLiteral("b@x.io")}, 0),
              QStringLiteral("[E2E] invites-sent delivered=a@x.io,b@x.io refused=0"));
    // With nothing delivered the key stays with an empty value, so the line keeps its shape.
    EXPECT_EQ(InviteTrace::sent({}, 2), QStringLiteral("[E2E] invites-sent delivered= refused=2"));
    EXPECT_EQ(InviteTrace::resent(QStringLiteral("a@x.io"), 2), QStringLiteral("[E2E] invite-resent a@x.io left=2"));

    // The wording depends on the count: up to two addresses are named in full, and from three on
    // only the first is, so three give "2 others" (3 - 1).
    const std::vector<std::pair<QStringList, QString>> headlines{
        {{}, QStringLiteral("Invite a contact")},
        {{QStringLiteral("a@x.io")}, QStringLiteral("Invite sent to a@x.io")},
        {{QStringLiteral("a@x.io"), QStringLiteral("b@x.io")}, QStringLiteral("Invites sent to a@x.io and b@x.io")},
        {{QStringLiteral("a@x.io"), QStringLiteral("b@x.io"), QStringLiteral("c@x.io")},
         QStringLiteral("Invites sent to a@x.io and 2 others")},
    };
    for (const auto& [names, text] : headlines)
        EXPECT_EQ(PendingInviteCopy::headline(names), text);
}

TEST(InviteNotice, EveryAnswerOfAnInvitationLink)
{
    using Kind = api::InviteAcceptance::Kind;
    const QString ann = QStringLiteral("Ann");
    // Each acceptance holds the kind, then a name, then an address. An empty name or address
    // selects a sentence that reads whole without it. The flag is false for both connected kinds
    // and true for the two where the invitation was not accepted.
    const std::vector<std::pair<api::InviteAcceptance, InviteNotice>> cases{
        {{Kind::connected, ann, {}}, {QStringLiteral("You and Ann are connected"), false}},
        {{Kind::connected, {}, {}}, {QStringLiteral("You're connected"), false}},
        {{Kind::alreadyConnected, ann, {}}, {QStringLiteral("You and Ann are already connected"), false}},
        {{Kind::alreadyConnected, {}, {}}, {QStringLiteral("You're already connected"), false}},
        {{Kind::sentToAnotherAccount, {}, QStringLiteral("bo@y.io")},
         {QStringLiteral("This invitation was sent to bo@y.io. Sign in with that address to accept it."), true}},
        {{Kind::sentToAnotherAccount, {}, {}},
         {QStringLiteral("This invitation was sent to another account. Sign in with that address to accept it."),
          true}},
        {{Kind::gone, {}, {}}, {QStringLiteral("This invitation is no longer open"), true}},
    };
    for (const auto& [acceptance, notice] : cases)
        EXPECT_EQ(InviteNotice::from(acceptance), notice);
}

} // namespace
} // namespace vornix::test
