// The notice for each answer to an opened invitation link, failures included.
#include "VornixAppCore/panel/InviteLinkAcceptor.h"

#include <gtest/gtest.h>

namespace vornix::panel {
namespace {

using api::InviteAcceptance;
using api::VornixAPIError;
using Kind = InviteAcceptance::Kind;

TEST(InviteLinkAcceptor, EveryAnswerAndEveryFailureHasItsNotice)
{
    // noticeFor() takes the whole Result, so a row can hold an answer or an error in the same
    // field and the test needs no account service.
    struct Case {
        const char* name;
        api::Result<InviteAcceptance> answer;
        QString message;
        bool isError;
    };
    const Case cases[] = {
        {"connected", InviteAcceptance{Kind::connected, QStringLiteral("Ben"), std::nullopt},
         QStringLiteral("You and Ben are connected"), false},
        {"connected, no name", InviteAcceptance{Kind::connected, std::nullopt, std::nullopt},
         QStringLiteral("You're connected"), false},
        {"already connected", InviteAcceptance{Kind::alreadyConnected, QStringLiteral("Ben"), std::nullopt},
         QStringLiteral("You and Ben are already connected"), false},
        {"another account", InviteAcceptance{Kind::sentToAnotherAccount, std::nullopt, QStringLiteral("d@x.test")},
         QStringLiteral("This invitation was sent to d@x.test. Sign in with that address to accept it."), true},
        {"another account, no address", InviteAcceptance{Kind::sentToAnotherAccount, std::nullopt, std::nullopt},
         QStringLiteral("This invitation was sent to another account. Sign in with that address to accept it."), true},
        {"gone", InviteAcceptance{Kind::gone, std::nullopt, std::nullopt},
         QStringLiteral("This invitation is no longer open"), true},
        {"transport", VornixAPIError::networkError(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused")),
         QStringLiteral("Couldn\u2019t accept the invitation \u2014 try the link again"), true},
        {"signed out meanwhile", VornixAPIError::of(VornixAPIError::Kind::unauthorized),
         QStringLiteral("Couldn\u2019t accept the invitation \u2014 try the link again"), true},
        {"server error", VornixAPIError::invalidResponse(500),
         QStringLiteral("Couldn\u2019t accept the invitation \u2014 try the link again"), true},
    };
    for (const auto& c : cases) {
        // The rows run through the same two checks, so the trace is what tells which one failed.
        SCOPED_TRACE(c.name);
        const auto notice = InviteLinkAcceptor::noticeFor(c.answer);
        // Compared as std::string so that a mismatch prints as readable text. EXPECT lets isError
        // be checked even when the message is wrong.
        EXPECT_EQ(notice.message.toStdString(), c.message.toStdString());
        EXPECT_EQ(notice.isError, c.isError);
    }
}

} // namespace
} // namespace vornix::panel
