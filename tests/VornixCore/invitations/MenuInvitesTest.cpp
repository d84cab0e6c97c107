// The panel's invitation model over a scripted account service whose answers the test releases,
// the manual clock, a private notification centre and a scratch defaults suite.
#include <gtest/gtest.h>

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/invitations/MenuInvites.h"
#include "VornixCore/onboarding/OnboardingProgress.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>

#include <deque>
#include <memory>

namespace vornix::test {
namespace {

using api::VornixAPIError;
using invitations::MenuInvites;
using onboarding::OnboardingStep;

// Releases one waiting call of the scripted service.
class Gate : public QObject {
    Q_OBJECT
public:
    // Returns after five rounds of event processing, so a test can check the model's state right
    // after a release without waiting itself.
    void open()
    {
        emit opened();
        // The awaiting coroutines resume on later turns of the event loop.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
signals:
    void opened();
};

// One call the service received, answered when the test opens its gate (or at once when an
// answer was scripted before the call).
struct Call {
    QString what;
    QString arg;
    bool held = true;
    Gate gate;
    // The flag has to drop before the signal: released() checks held again on waking, and with it
    // still true would wait for another opened().
    void release()
    {
        held = false;
        gate.open();
    }
    // Both answers are read after the release, so a test can still set them while the call is
    // held. Send and cancel return done, resend returns left.
    api::Result<api::Done> done = api::Done{};
    api::Result<qint64> left = qint64(0);
};

class Service {
public:
    std::deque<std::shared_ptr<Call>> calls;
    std::map<QString, VornixAPIError> sendFailures; // by address, answered at once
    // Concerns sendInvite only: with false a send runs through without the test releasing
    // anything, while resend and cancel wait for release() regardless.
    bool holdSends = false;

    // Calls still held when the test ends are answered, so no task stays suspended past it.
    ~Service()
    {
        for (const auto& call : calls) {
            if (call->held)
                call->release();
        }
    }

    // Coroutine lambdas lose their frame state under GCC 12; the fakes are member coroutines.
    MenuInvites::API api()
    {
        MenuInvites::API a;
        a.sendInvite = [this](QString email) { return sendInvite(std::move(email)); };
        a.resend = [this](QString id) { return resend(std::move(id)); };
        a.cancel = [this](QString id) { return cancel(std::move(id)); };
        return a;
    }

    // GCC 12 mishandles an await inside a conditional of the awaiting coroutine: every fake
    // awaits its call's release unconditionally.
    QCoro::Task<void> released(std::shared_ptr<Call> call)
    {
        // The flag is tested before the first wait, so a call that isn't held passes straight
        // through. Taking the pointer by value keeps the Call and its Gate alive while the
        // coroutine is suspended.
        while (call->held)
            co_await qCoro(&call->gate, &Gate::opened);
    }
    QCoro::Task<api::Result<api::Done>> sendInvite(QString email)
    {
        // Recorded ahead of the await, and a QCoro task starts running when called, so the call is
        // in the list as soon as the model makes it.
        auto call = record(QStringLiteral("send"), email);
        call->held = holdSends;
        if (auto it = sendFailures.find(email); it != sendFailures.end())
            call->done = it->second;
        co_await released(call);
        co_return call->done;
    }
    QCoro::Task<api::Result<qint64>> resend(QString id)
    {
        auto call = record(QStringLiteral("resend"), id);
        co_await released(call);
        co_return call->left;
    }
    QCoro::Task<api::Result<api::Done>> cancel(QString id)
    {
        auto call = record(QStringLiteral("cancel"), id);
        co_await released(call);
        co_return call->done;
    }

    // The list and the calling coroutine get the same object, which is how an answer set through
    // calls.front() reaches the co_return.
    std::shared_ptr<Call> record(const QString& what, const QString& arg)
    {
        auto call = std::make_shared<Call>();
        call->what = what;
        call->arg = arg;
        calls.push_back(call);
        return call;
    }
};

// Tests tell requests apart by id, which is also what resent() and justSent() hold. An empty name
// makes the model fall back on the address in its cancel notice.
api::ContactRequest outgoing(const QString& id, const QString& email, const QString& name = QStringLiteral("Bo"))
{
    api::ContactRequest r;
    r.id = id;
    r.email = email;
    r.name = name;
    r.resendsLeft = 3;
    return r;
}

class MenuInvitesTest : public ::testing::Test {
protected:
    // A suite per test: ctest runs the tests of this binary in parallel processes.
    MenuInvitesTest()
        : defaults(platform::UserDefaults::suite(QStringLiteral("menu-invites-")
                                                 + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        // Empties whatever the suite still holds, so inviteStepDone() can't answer true because of
        // an earlier run.
        defaults.removeAll();
        changedToken = center.addObserver(invitations::vornixContactRequestsChanged,
                                          [this](const platform::Notification&) { ++requestsChanged; });
        MenuInvites::Outlets outlets;
        // Reads the member each time it is asked, so a test can sign the user out later by
        // resetting ownEmail.
        outlets.ownEmail = [this] { return ownEmail; };
        outlets.log = [this](const QString& line) { logLines << line; };
        outlets.trace = [this](const QString& line) { traceLines << line; };
        // The callback for a delivered invite writes through a temporary store over the same
        // defaults that inviteStepDone() loads from.
        model = std::make_unique<MenuInvites>(
            service.api(),
            [this] { onboarding::OnboardingProgressStore(defaults, center).markDone(OnboardingStep::invite); },
            std::move(outlets), clock, center);
    }
    ~MenuInvitesTest() override { center.removeObserver(changedToken); }

    void type(const QString& text)
    {
        model->editDraft([&](invitations::InviteDraft& d) {
            const QString old = d.text();
            d.setText(text);
            d.textChanged(old, model->taken({}));
        });
    }
    bool inviteStepDone()
    {
        return onboarding::OnboardingProgressStore(defaults, center).load().completed.count(OnboardingStep::invite);
    }

    platform::ManualClock clock;
    platform::NotificationCenter center;
    platform::UserDefaults& defaults;
    Service service;
    // std::nullopt means nobody is signed in.
    std::optional<QString> ownEmail = QStringLiteral("me@home.io");
    QStringList logLines;
    QStringList traceLines;
    int requestsChanged = 0;
    platform::NotificationCenter::Token changedToken = 0;
    // Declared last and so destroyed first, while the clock, the notification centre and the
    // service whose lambdas it was given still exist.
    std::unique_ptr<MenuInvites> model;
};

TEST_F(MenuInvitesTest, ASendThatDeliversEverythingClosesTheComposerAndConfirms)
{
    model->setOpen(true);
    type(QStringLiteral("ann@x.io "));
    type(QStringLiteral("bo@y.io")); // the last token is committed by the send
    QCoro::waitFor(model->send({}));

    EXPECT_EQ(service.calls.size(), 2u);
    EXPECT_TRUE(model->draft().chips().isEmpty());
    EXPECT_FALSE(model->isOpen());
    EXPECT_FALSE(model->isSending());
    EXPECT_EQ(model->notice(), QStringLiteral("Invites sent to ann@x.io and bo@y.io"));
    EXPECT_TRUE(inviteStepDone());
    EXPECT_EQ(requestsChanged, 1);
    EXPECT_EQ(logLines, QStringList{QStringLiteral("[Invite] sent=2 refused=0")});
    EXPECT_EQ(traceLines, QStringList{QStringLiteral("[E2E] invites-sent delivered=ann@x.io,bo@y.io refused=0")});

    // The notice lasts three seconds: still there at 2.9, gone at 3.0.
    clock.advance(2.9);
    EXPECT_TRUE(model->notice());
    clock.advance(0.1);
    EXPECT_EQ(model->notice(), std::nullopt);
}

TEST_F(MenuInvitesTest, RefusalsStayInTheDraftWithTheirReasons)
{
    model->setOpen(true);
    service.sendFailures[QStringLiteral("bo@y.io")] = VornixAPIError::inviteError(QStringLiteral("Already a member"));
    type(QStringLiteral("ann@x.io bo@y.io "));
    QCoro::waitFor(model->send({}));
    EXPECT_EQ(model->draft().chips(), QStringList{QStringLiteral("bo@y.io")});
    EXPECT_EQ(model->draft().error(), QStringLiteral("bo@y.io: Already a member"));
    EXPECT_TRUE(model->isOpen());
    EXPECT_EQ(model->notice(), QStringLiteral("Invite sent to ann@x.io"));

    // Everything refused: no notice, no onboarding mark, nothing posted.
    clock.advance(3.0);
    // The first send raised the counter and marked the step, so both are cleared to make the
    // checks below speak for the second send alone. Its only address is the refused chip, whose
    // failure is still scripted.
    requestsChanged = 0;
    defaults.removeAll();
    QCoro::waitFor(model->send({}));
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(requestsChanged, 0);
    EXPECT_FALSE(inviteStepDone());
    EXPECT_EQ(traceLines.last(), QStringLiteral("[E2E] invites-sent delivered= refused=1"));
}

TEST_F(MenuInvitesTest, ASendWithNothingValidOrWhileAnotherRunsDoesNothing)
{
    // A refused typed token: the valid one becomes a chip, nothing is sent.
    type(QStringLiteral("ann@x.io"));
    // setText without textChanged leaves both tokens as typed text, so it falls to send() to split
    // and check them.
    model->editDraft([](invitations::InviteDraft& d) { d.setText(d.text() + QStringLiteral(" nope")); });
    QCoro::waitFor(model->send({}));
    EXPECT_TRUE(service.calls.empty());
    EXPECT_EQ(model->draft().chips(), QStringList{QStringLiteral("ann@x.io")});
    EXPECT_EQ(model->draft().text(), QStringLiteral("nope "));

    // An invited or own address is refused before sending.
    model->editDraft([](invitations::InviteDraft& d) { d.setText(QStringLiteral("ME@home.io")); });
    QCoro::waitFor(model->send({outgoing(QStringLiteral("7"), QStringLiteral("Old@x.io"))}));
    EXPECT_EQ(model->draft().error(), QStringLiteral("That\u2019s your own address"));
    EXPECT_TRUE(service.calls.empty());

    // While a send runs, a second one neither sends nor commits the typed text.
    model->editDraft([](invitations::InviteDraft& d) { d.setText(QString()); });
    service.holdSends = true;
    auto first = model->send({});
    ASSERT_TRUE(model->isSending());
    model->editDraft([](invitations::InviteDraft& d) { d.setText(QStringLiteral("cy@z.io")); });
    QCoro::waitFor(model->send({}));
    EXPECT_EQ(service.calls.size(), 1u);
    EXPECT_EQ(model->draft().text(), QStringLiteral("cy@z.io"));
    service.calls.front()->release();
    EXPECT_FALSE(model->isSending());
    // The finished send removes the chip it delivered and leaves alone the text typed in the
    // meantime.
    EXPECT_EQ(model->draft().chips(), QStringList{});
    EXPECT_EQ(model->draft().text(), QStringLiteral("cy@z.io"));
}

TEST_F(MenuInvitesTest, ResendMarksTheRequestAndIgnoresRepeats)
{
    const auto request = outgoing(QStringLiteral("7"), QStringLiteral("bo@y.io"));
    // Three actions on one request in a row: the first waits at its held call, and the other two
    // return without calling the service.
    auto first = model->resend(request);
    auto repeat = model->resend(request);
    auto cancelDuring = model->cancel(request);
    ASSERT_EQ(service.calls.size(), 1u) << "one call while the first is under way";
    service.calls.front()->left = qint64(2);
    service.calls.front()->release();

    EXPECT_EQ(logLines, QStringList{QStringLiteral("[Invite] resent left=2")});
    EXPECT_EQ(traceLines, QStringList{QStringLiteral("[E2E] invite-resent bo@y.io left=2")});
    // Both sets take the id on success, but justSent() lets go of it after 2.5 seconds while
    // resent() keeps it.
    EXPECT_EQ(model->resent(), std::set<QString>{QStringLiteral("7")});
    EXPECT_EQ(model->justSent(), std::set<QString>{QStringLiteral("7")});
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(requestsChanged, 1);
    clock.advance(2.4);
    EXPECT_EQ(model->justSent().size(), 1u);
    clock.advance(0.1);
    EXPECT_TRUE(model->justSent().empty());
    EXPECT_EQ(model->resent().size(), 1u);

    // Free again once answered.
    auto again = model->resend(request);
    // The id is still in resent(), which doesn't keep a later resend from reaching the service.
    // This call stays held until ~Service releases it.
    EXPECT_EQ(service.calls.size(), 2u);
}

struct FailureCase {
    const char* name;
    bool isCancel;
    VornixAPIError error;
    QString log;
    std::optional<QString> trace;
    QString problem;
    // How many times a change of the requests is expected to be posted: only the cancel that fails
    // on the network expects none.
    int posted;
};

TEST_F(MenuInvitesTest, FailuresOfResendAndCancelShowTheirText)
{
    const auto network = VornixAPIError::networkError(QNetworkReply::HostNotFoundError, QStringLiteral("down"));
    const std::vector<FailureCase> cases{
        {"resend gone", false, VornixAPIError::invalidResponse(404), QStringLiteral("[Invite] resend: invitation gone"),
         std::nullopt, QStringLiteral("This invitation is no longer open."), 1},
        {"resend rate-limited", false, VornixAPIError::rateLimited(30),
         QStringLiteral("[Invite] resend refused: none left today"),
         QStringLiteral("[E2E] invite-resend-refused bo@y.io"),
         QStringLiteral("You can resend this invitation tomorrow."), 1},
        {"resend offline", false, network, QStringLiteral("[Invite] resend failed: down"), std::nullopt,
         QStringLiteral("Couldn\u2019t resend the invitation. Check your connection."), 1},
        {"cancel gone", true, VornixAPIError::invalidResponse(404), QStringLiteral("[Invite] cancel: invitation gone"),
         std::nullopt, QStringLiteral("This invitation is no longer open."), 1},
        {"cancel offline", true, network, QStringLiteral("[Invite] cancel failed: down"), std::nullopt,
         QStringLiteral("Couldn\u2019t cancel the invitation. Check your connection."), 0},
    };
    // All cases share one model and the same id, so each one also needs the failure before it to
    // have freed the request, or no call would arrive.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        logLines.clear();
        traceLines.clear();
        requestsChanged = 0;
        service.calls.clear();
        const auto request = outgoing(QStringLiteral("7"), QStringLiteral("bo@y.io"));
        auto task = c.isCancel ? model->cancel(request) : model->resend(request);
        ASSERT_EQ(service.calls.size(), 1u);
        // Set on both because resend reads left and cancel reads done.
        service.calls.front()->left = c.error;
        service.calls.front()->done = c.error;
        service.calls.front()->release();
        EXPECT_EQ(logLines, QStringList{c.log});
        EXPECT_EQ(traceLines, c.trace ? QStringList{*c.trace} : QStringList{});
        // The clock stands still between cases, so this text must have replaced the one from the
        // case before.
        EXPECT_EQ(model->problem(), c.problem);
        EXPECT_EQ(model->notice(), std::nullopt);
        EXPECT_EQ(requestsChanged, c.posted);
        EXPECT_TRUE(model->resent().empty());
    }
}

TEST_F(MenuInvitesTest, ANewerTextGetsItsFullTime)
{
    const auto request = outgoing(QStringLiteral("7"), QStringLiteral("bo@y.io"), QString());
    auto cancel = model->cancel(request);
    service.calls.back()->release();
    // An invitee without a name is named by the address.
    EXPECT_EQ(model->notice(), QStringLiteral("Invitation to bo@y.io cancelled"));
    EXPECT_EQ(traceLines, QStringList{QStringLiteral("[E2E] invite-cancelled bo@y.io")});
    EXPECT_EQ(requestsChanged, 1);

    // The notice appeared at 0 and would end at 3.0. The problem replaces it at 2.0 and gets its
    // own three seconds, so it has to be there at 3.5 and gone at 5.0.
    clock.advance(2.0);
    auto resend = model->resend(outgoing(QStringLiteral("8"), QStringLiteral("cy@z.io")));
    service.calls.back()->left = VornixAPIError::invalidResponse(404);
    service.calls.back()->release();
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(model->problem(), QStringLiteral("This invitation is no longer open."));
    clock.advance(1.5);
    EXPECT_TRUE(model->problem()) << "not cleared by the first text's timer";
    clock.advance(1.5);
    EXPECT_EQ(model->problem(), std::nullopt);
}

TEST_F(MenuInvitesTest, ClosingThePanelKeepsTheDraftAndSigningOutEmptiesIt)
{
    model->setOpen(true);
    type(QStringLiteral("ann@x.io nope"));
    const auto draft = model->draft();
    center.post(QStringLiteral("vornixMenuPanelDidClose"));
    EXPECT_FALSE(model->isOpen());
    EXPECT_EQ(model->draft(), draft);

    // A change of sign-in while someone is signed in keeps it; signing out empties it.
    center.post(api::vornixAuthStateChanged);
    EXPECT_EQ(model->draft(), draft);
    // The notification is the same both times; what differs is the answer ownEmail gives when the
    // model asks.
    ownEmail.reset();
    center.post(api::vornixAuthStateChanged);
    EXPECT_EQ(model->draft(), invitations::InviteDraft());
}

} // namespace
} // namespace vornix::test

#include "MenuInvitesTest.moc"
