// The onboarding invitation form: its fields, the address check, the send button's label and one
// send of several addresses with refusals, against answers given per address.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <map>

#include "VornixCore/invitations/MenuInvites.h"
#include "VornixCore/onboarding/OnboardingInviteForm.h"
#include "support/QtPrinters.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using namespace onboarding;

// Drives the invitation form against a scripted send call: the fixture records each address in
// asked and answers it from refusals, or with success when the address has no entry there. A test
// therefore fills refusals before it sends. The form is built on first use and tells its success
// to a private notification center, whose observer counts the posts in posted. sendAndWait joins
// the two ends by starting a send and waiting until the form is no longer sending.
class InviteForm : public ::testing::Test {
protected:
    InviteForm()
    {
        token = center.addObserver(invitations::vornixContactRequestsChanged, [this](const auto&) { ++posted; });
    }
    ~InviteForm() override { center.removeObserver(token); }

    static QCoro::Task<api::Result<api::Done>> answer(api::Result<api::Done> result) { co_return result; }

    // Later calls return the same form, so fields, sent addresses and the error message carry over
    // between the sends of one test. The send callback uses asked and refusals and the form holds
    // on to center; m_form is declared after them all and so is destroyed first.
    OnboardingInviteForm& form()
    {
        if (!m_form) {
            m_form = std::make_unique<OnboardingInviteForm>(
                [this](QString address) {
                    asked.push_back(address);
                    const auto it = refusals.find(address);
                    // Both branches are spelled out as a Result because an error and Done have no
                    // common type for the conditional.
                    return answer(it != refusals.end() ? api::Result<api::Done>(it->second)
                                                       : api::Result<api::Done>(api::Done{}));
                },
                center);
        }
        return *m_form;
    }

    // Sends and waits for the send to end; true when onSent ran.
    bool sendAndWait()
    {
        bool sent = false;
        form().send([&] { sent = true; });
        EXPECT_TRUE(waitUntil([&] { return !form().isSending(); }));
        return sent;
    }

    platform::NotificationCenter center;
    platform::NotificationCenter::Token token = 0;
    int posted = 0;
    QStringList asked;
    std::map<QString, api::VornixAPIError> refusals;
    std::unique_ptr<OnboardingInviteForm> m_form;
};

TEST_F(InviteForm, FieldsStayBetweenOneAndThree)
{
    // Removing the only field is ignored, so there is still one to type in.
    form().removeField(0);
    EXPECT_EQ(form().emails().size(), 1);
    form().addField();
    form().addField();
    // This would be a fourth field; the count stays at three.
    form().addField();
    EXPECT_EQ(form().emails().size(), 3);
    form().setEmail(1, QStringLiteral("b@x.io"));
    form().removeField(0);
    EXPECT_EQ(form().emails(), (QStringList{QStringLiteral("b@x.io"), QString()}));
    // With two fields left, indexes 5 and 7 are out of range, and both calls must leave the list
    // as it is.
    form().setEmail(5, QStringLiteral("gone@x.io")); // a field being removed
    form().removeField(7);
    EXPECT_EQ(form().emails().size(), 2);
}

TEST_F(InviteForm, ValidAddressesAndTheSendLabel)
{
    form().addField();
    form().addField();
    const struct {
        const char* entries[3];
        QStringList valid;
        const char* label;
    } cases[] = {
        {{"", "", ""}, {}, "Send invite"},
        {{" a@x.io\n", "a@x", "a b@x.io"}, {QStringLiteral("a@x.io")}, "Send invite"},
        {{"a@x.io", "b@y.co", "a@@x.io"}, {QStringLiteral("a@x.io"), QStringLiteral("b@y.co")}, "Send 2 invites"},
        {{"a@x.io", "a@x.io", "c@z.io"},
         {QStringLiteral("a@x.io"), QStringLiteral("a@x.io"), QStringLiteral("c@z.io")},
         "Send 3 invites"},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 3; ++i)
            form().setEmail(i, QString::fromUtf8(c.entries[i]));
        EXPECT_EQ(form().validEmails(), c.valid) << c.label;
        EXPECT_EQ(form().sendLabel(), QString::fromUtf8(c.label));
    }
}

TEST_F(InviteForm, WithoutAValidAddressNothingIsSent)
{
    form().setEmail(0, QStringLiteral("a b@x.io"));
    EXPECT_FALSE(sendAndWait());
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(form().errorMessage(), QStringLiteral("Enter an email address like alex@yourcompany.com."));
    // The rejected text stays in its field so that it can be corrected.
    EXPECT_EQ(form().emails(), QStringList{QStringLiteral("a b@x.io")});
}

TEST_F(InviteForm, APartlyRefusedSendConfirmsTheDeliveredAndListsTheRefusals)
{
    refusals[QStringLiteral("c@z.io")] = api::VornixAPIError::inviteError(QStringLiteral("Already a contact"));
    form().addField();
    form().setEmail(0, QStringLiteral(" b@y.co "));
    form().setEmail(1, QStringLiteral("c@z.io"));
    // One delivered address is enough for onSent to run, even though the other was refused.
    EXPECT_TRUE(sendAndWait());
    EXPECT_EQ(asked, (QStringList{QStringLiteral("b@y.co"), QStringLiteral("c@z.io")})) << "in field order, trimmed";
    EXPECT_EQ(form().sent(), QStringList{QStringLiteral("b@y.co")});
    // Both fields collapse into one empty field; the refused address lives on only in the error
    // message.
    EXPECT_EQ(form().emails(), QStringList{QString()});
    EXPECT_TRUE(form().showsSentConfirmation());
    EXPECT_EQ(form().errorMessage(), QStringLiteral("c@z.io: Already a contact"));
    EXPECT_EQ(posted, 1);

    // The same address again is not listed twice.
    form().setEmail(0, QStringLiteral("b@y.co"));
    EXPECT_TRUE(sendAndWait());
    EXPECT_EQ(form().sent(), QStringList{QStringLiteral("b@y.co")});
    EXPECT_EQ(form().errorMessage(), std::nullopt);
}

TEST_F(InviteForm, AnAllRefusedSendKeepsTheFieldsAndTellsNobody)
{
    refusals[QStringLiteral("b@y.co")] =
        api::VornixAPIError::networkError(QNetworkReply::HostNotFoundError, QStringLiteral("down"));
    refusals[QStringLiteral("c@z.io")] = api::VornixAPIError::of(api::VornixAPIError::Kind::unauthorized);
    form().addField();
    form().setEmail(0, QStringLiteral("b@y.co"));
    form().setEmail(1, QStringLiteral("c@z.io"));
    EXPECT_FALSE(sendAndWait());
    EXPECT_EQ(form().emails(), (QStringList{QStringLiteral("b@y.co"), QStringLiteral("c@z.io")}));
    EXPECT_FALSE(form().showsSentConfirmation());
    EXPECT_TRUE(form().sent().isEmpty());
    EXPECT_EQ(posted, 0);
    // Each refusal gets its own line in field order. The network error's own text, "down", is
    // replaced by advice about the connection, whereas an invite error's text is shown as it came.
    EXPECT_EQ(
        form().errorMessage(),
        QStringLiteral("b@y.co: Not sent. Check your connection.\nc@z.io: You\u2019re signed out. Sign in again."));
}

} // namespace
} // namespace vornix::test
