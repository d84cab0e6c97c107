// The panel's invitation views offscreen over a scripted account service and requests source: the
// chip flow layout's arrangement, the chip field's keys, the form's button and refusal line, the
// pending invitation rows' menus and marks, the request cards' presentations and the finish-setup row.
#include <gtest/gtest.h>

#include "Platform/UserDefaults.h"
#include "VornixAppCore/panel/FinishSetupRow.h"
#include "VornixAppCore/panel/IncomingRequestsCard.h"
#include "VornixAppCore/panel/InviteArea.h"
#include "VornixAppCore/panel/InviteField.h"
#include "VornixAppCore/panel/PendingInviteRow.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "support/LookCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidgetAction>

namespace vornix::test {
namespace {

using namespace panel;
using invitations::MenuInvites;

// ---- flow layout ----

TEST(ChipFlowLayout, ArrangesRowsAndStretchesTheTextField)
{
    // The sizes are the ideal ones, in the order of the items. The last one is the text field,
    // which is stretched to the end of its row; the items before it are chips.
    struct Case {
        const char* name;
        std::vector<QSize> sizes;
        int width;
        // per row: (index, x, width) of each item
        std::vector<std::vector<std::tuple<int, int, int>>> rows;
    };
    // With a spacing of 5, the chips of 60 and 50 start at 0 and 65, so the field starts at 65 +
    // 50 + 5 = 120. Its ideal 60 fits and it gets the remaining 80. After chips of 90 and 60 the
    // field would start at 160, and 160 + 120 is over 200, so it takes a new row at full width.
    // The chip of 500 is cut to 200, which leaves no room beside it on either side.
    const std::vector<Case> cases{
        {"nothing: one empty row", {}, 200, {{}}},
        {"the field alone takes the whole row", {{120, 20}}, 200, {{{0, 0, 200}}}},
        {"chips then the field in the rest of the row",
         {{60, 20}, {50, 20}, {60, 22}},
         200,
         {{{0, 0, 60}, {1, 65, 50}, {2, 120, 80}}}},
        {"the field moves down when its ideal width does not fit, then spans the row",
         {{90, 20}, {60, 20}, {120, 22}},
         200,
         {{{0, 0, 90}, {1, 95, 60}}, {{2, 0, 200}}}},
        {"a chip wider than the box is cut and stands alone",
         {{50, 20}, {500, 20}, {120, 22}},
         200,
         {{{0, 0, 50}}, {{1, 0, 200}}, {{2, 0, 200}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = ChipFlowLayout::arrange(c.sizes, c.width, 5);
        // Both counts are asserted, not just expected, because the loops below index the expected
        // rows by the actual ones; a longer result would read past the end of the table.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            ASSERT_EQ(rows[r].items.size(), c.rows[r].size());
            for (size_t i = 0; i < rows[r].items.size(); ++i) {
                const auto& [index, x, width] = c.rows[r][i];
                EXPECT_EQ(rows[r].items[i].index, index);
                EXPECT_EQ(rows[r].items[i].x, x);
                EXPECT_EQ(rows[r].items[i].size.width(), width);
            }
        }
    }
    // The chips fill 90 + 5 + 60 = 155, so the field goes to a second row of height 22. The
    // spacing counts between the rows and not after the last one, which makes 24 + 5 + 22 = 51.
    const auto rows = ChipFlowLayout::arrange({{90, 20}, {60, 24}, {120, 22}}, 200, 5);
    EXPECT_EQ(rows[0].height, 24) << "the tallest item of the row";
    EXPECT_EQ(ChipFlowLayout::height(rows, 5), 24 + 5 + 22);
}

// ---- fixtures ----

class Requests final : public ContactRequestsSource {
public:
    // Handed out by reference through incoming() and outgoing(), so assigning a new list also
    // changes what an earlier caller's reference shows.
    std::vector<api::ContactRequest> in;
    std::vector<api::ContactRequest> out;
    // The calls in the order they came, as "accept 1" or "decline 1".
    QStringList answers;

    const std::vector<api::ContactRequest>& incoming() const override { return in; }
    const std::vector<api::ContactRequest>& outgoing() const override { return out; }
    // Records the answer and leaves the request in the list, so the card that asked is not taken
    // away by its own click. The request comes by value, which keeps a copy in the coroutine's own
    // frame.
    QCoro::Task<void> accept(api::ContactRequest request) override
    {
        answers << QStringLiteral("accept ") + request.id;
        co_return;
    }
    QCoro::Task<void> decline(api::ContactRequest request) override
    {
        answers << QStringLiteral("decline ") + request.id;
        co_return;
    }
    // The list is replaced before changed() goes out, because a listener reads incoming() again
    // from inside the signal and must find the new requests there.
    void setIncoming(std::vector<api::ContactRequest> requests)
    {
        in = std::move(requests);
        emit changed();
    }
};

// resendsLeft decides what a pending row's menu offers: an empty optional leaves the resend entry
// out, and zero shows it disabled.
api::ContactRequest request(const QString& id, const QString& name, std::optional<qint64> resendsLeft = 3)
{
    api::ContactRequest r;
    r.id = id;
    r.name = name;
    r.email = name.section(u' ', 0, 0).toLower() + QStringLiteral("@x.io");
    r.resendsLeft = resendsLeft;
    return r;
}

// Named results: GCC 12 mishandles a braced temporary in a co_return.
QCoro::Task<api::Result<api::Done>> delivered(QString)
{
    const api::Result<api::Done> ok = api::Done();
    co_return ok;
}

// Completes without suspending and reports two resends left, whatever the id.
QCoro::Task<api::Result<qint64>> resentWithTwoLeft(QString)
{
    co_return qint64(2);
}

// Runs a real MenuInvites over scripted calls that succeed, so the views are tested together with
// the draft and notice logic they share. Refusals in these tests therefore come from the draft's
// own rules and not from the service. Views are built in the tests as locals or as children of
// locals, and so are gone before the fixture's members.
class InviteViews : public ::testing::Test {
protected:
    InviteViews()
    {
        MenuInvites::API api;
        api.sendInvite = [](QString email) { return delivered(std::move(email)); };
        api.resend = [](QString id) { return resentWithTwoLeft(std::move(id)); };
        api.cancel = [](QString email) { return delivered(std::move(email)); };
        MenuInvites::Outlets outlets;
        // The signed-in user's own address. The form test types it to get a refusal.
        outlets.ownEmail = [] { return std::optional<QString>(QStringLiteral("me@home.io")); };
        invites = std::make_unique<MenuInvites>(
            api,
            [this] {
                // Runs when MenuInvites calls back, not here in the constructor. The store is a
                // temporary one; the mark it makes is kept in this test's defaults suite.
                onboarding::OnboardingProgressStore(defaults(), center).markDone(onboarding::OnboardingStep::invite);
            },
            outlets, clock, center);
    }

    platform::UserDefaults& defaults()
    {
        // The suite is named after the running test, for example
        // "invite-views-TheFormSendsAndShowsRefusals", so tests do not see each other's onboarding
        // progress. Calls within one test name the same suite.
        auto& d = platform::UserDefaults::suite(QStringLiteral("invite-views-")
                                                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        return d;
    }

    // Time for the invitation marks moves when a test calls advance(), so no test has to wait for
    // a badge to run out.
    platform::ManualClock clock;
    platform::NotificationCenter center;
    Requests requests;
    // Declared last and so destroyed first: its callback captures the fixture and uses center,
    // which must still exist then.
    std::unique_ptr<MenuInvites> invites;
};

// ---- the field and the form ----

TEST_F(InviteViews, TheFieldTurnsTypingIntoChipsAndHandlesItsKeys)
{
    // Counters for the two callbacks the field gets: Return with nothing left to commit, and
    // Escape.
    int submittedEmpty = 0;
    int escaped = 0;
    // The Taken callback answers with an empty value, so existing contact requests play no part in
    // what the field accepts here.
    InviteFieldView field(
        *invites, [] { return invitations::InviteDraft::Taken{}; }, [&] { ++submittedEmpty; }, [&] { ++escaped; });
    field.resize(300, 40);
    field.show();
    auto* edit = field.findChild<QLineEdit*>(QStringLiteral("inviteEmailField"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("Email addresses"));

    // The comma ends the token and is not kept. The chip holds the address in lower case, and the
    // emptied text field changes its placeholder to ask for another.
    QTest::keyClicks(edit, QStringLiteral("Ann@x.io,"));
    EXPECT_EQ(invites->draft().chips(), QStringList{QStringLiteral("ann@x.io")});
    EXPECT_EQ(edit->text(), QString());
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("Add another"));
    EXPECT_EQ(field.findChildren<QWidget*>(QStringLiteral("inviteChip")).size(), 1);

    // Return commits the last token too; Return with nothing to commit asks the form to send.
    QTest::keyClicks(edit, QStringLiteral("bo@y.io"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(invites->draft().chips().size(), 2);
    EXPECT_EQ(submittedEmpty, 0);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(submittedEmpty, 1);
    EXPECT_EQ(invites->draft().chips().size(), 2);

    // Backspace edits text while there is some; in an empty field it removes the last chip.
    QTest::keyClicks(edit, QStringLiteral("c"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(invites->draft().chips().size(), 2);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(invites->draft().chips(), QStringList{QStringLiteral("ann@x.io")});

    // A chip's cross removes its address.
    auto* remove = field.findChild<QAbstractButton*>(QStringLiteral("inviteChipRemove"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove ann@x.io"));
    remove->click();
    EXPECT_TRUE(invites->draft().chips().isEmpty());

    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(escaped, 1);
}

// The rounded box is one shade inside: its padding and the empty end of its text row show the
// same fill, with no square of the window's colour where the scrolled rows lie.
TEST_F(InviteViews, TheFieldIsOneShadeInsideItsBox)
{
    for (const bool dark : {false, true}) {
        // The appearance is shared by the whole process, so it is set before the field is built
        // and put back to light after the loop for the tests that follow.
        ui::Appearance::shared().setDark(dark);
        InviteFieldView field(*invites, [] { return invitations::InviteDraft::Taken{}; }, {}, {});
        field.resize(300, 40);
        field.show();
        QApplication::processEvents();
        const QImage picture = field.grab().toImage();
        // The grabbed image is measured in device pixels and the widgets in logical ones. On a
        // display with a ratio of 2 the image is 600 wide for a field of 300, and the logical x of
        // 3 is read at pixel 6.
        const double ratio = double(picture.width()) / field.width();
        const auto* scroll = field.findChild<QScrollArea*>(QStringLiteral("inviteFieldScroll"));
        ASSERT_TRUE(scroll);
        // mapTo() brings the scroll area's rectangle into the field's coordinates, since the image
        // was grabbed from the field.
        const QRect rows(scroll->mapTo(&field, QPoint(0, 0)), scroll->size());
        // Three logical pixels from the left edge at half height: inside the border and still left
        // of the scrolled rows.
        const QPoint padding(int(3 * ratio), int(field.height() / 2 * ratio));
        // Four pixels in from the right end of the rows. The draft is empty, so neither a chip nor
        // text can cover the fill at this point.
        const QPoint emptyEnd(int((rows.right() - 4) * ratio), int(rows.center().y() * ratio));
        // HexArgb includes the alpha channel, so a see-through fill of the same colour would count
        // as different. The text form makes a failure readable.
        EXPECT_EQ(picture.pixelColor(emptyEnd).name(QColor::HexArgb).toStdString(),
                  picture.pixelColor(padding).name(QColor::HexArgb).toStdString())
            << (dark ? "dark" : "light");
    }
    ui::Appearance::shared().setDark(false);
}

TEST_F(InviteViews, ManyChipsScrollAndKeepTheTextFieldInView)
{
    InviteFieldView field(*invites, [] { return invitations::InviteDraft::Taken{}; }, {}, {});
    field.resize(300, 40);
    field.show();
    // The running number keeps the 30 addresses distinct, and the space after each one ends its
    // token, the last one included.
    QString paste;
    for (int i = 0; i < 30; ++i)
        paste += QStringLiteral("someone.with.a.long.name%1@example.org ").arg(i);
    auto* edit = field.findChild<QLineEdit*>(QStringLiteral("inviteEmailField"));
    ASSERT_TRUE(edit);
    // A separator with nothing before it must not make a chip; the exact count of 30 below would
    // show it.
    QTest::keyClicks(edit, QStringLiteral(" "));
    // insert() puts the whole text in as one change, as a paste does, so a single edit has to
    // yield all 30 chips.
    edit->insert(paste);
    ASSERT_EQ(invites->draft().chips().size(), 30);
    // Lets the pending layout and scrolling work run before the scroll bar is read.
    QApplication::processEvents();
    auto* scroll = field.findChild<QScrollArea*>(QStringLiteral("inviteFieldScroll"));
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->height(), InviteFieldView::maxScrollHeight);
    QScrollBar* bar = scroll->verticalScrollBar();
    // Without a range to scroll, the next check would hold trivially as 0 == 0.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the text field stays in view at the bottom";
}

TEST_F(InviteViews, TheFormSendsAndShowsRefusals)
{
    InviteForm form(*invites, requests, true);
    form.resize(320, 120);
    form.show();
    // Until something is typed there is nobody to invite, so the button is disabled and shows the
    // singular text without a count.
    auto* send = form.findChild<ui::PanelButton*>(QStringLiteral("sendInvitesButton"));
    ASSERT_TRUE(send);
    auto* edit = form.findChild<QLineEdit*>(QStringLiteral("inviteEmailField"));
    ASSERT_TRUE(edit);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->text(), QStringLiteral("Send invite"));

    QTest::keyClicks(edit, QStringLiteral("a@x.io b@x.io me@home.io "));
    EXPECT_EQ(send->text(), QStringLiteral("Send 2 invites"));
    EXPECT_TRUE(send->isEnabled());
    auto* error = form.findChild<QLabel*>(QStringLiteral("inviteErrorText"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("That\u2019s your own address"));
    saveLook(&form, QStringLiteral("invite-form"));

    // A refused token left in the text: the send commits, refuses again and sends nothing.
    invites->setOpen(true);
    send->click();
    // A send that did start would get time to finish here, so the missing notice means that none
    // was made and not that it was read too early.
    QApplication::processEvents();
    EXPECT_EQ(invites->draft().chips().size(), 2);
    EXPECT_FALSE(invites->notice());

    // clear() drops the refused token from code. The typed "x" and its removal then follow as real
    // key edits and leave the text empty. The Backspace takes the "x" and not a chip, so both
    // addresses are still there to send.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    send->click();
    QApplication::processEvents();
    // A delivered send empties the draft, leaves a notice that names both addresses, and closes
    // the composer.
    EXPECT_TRUE(invites->draft().chips().isEmpty());
    EXPECT_EQ(invites->notice(), QStringLiteral("Invites sent to a@x.io and b@x.io"));
    EXPECT_FALSE(invites->isOpen());

    // Escape closes a collapsible composer.
    invites->setOpen(true);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(invites->isOpen());
}

TEST_F(InviteViews, TheAreaShowsTheRowOrTheFormAndOpensFocused)
{
    QWidget window;
    // The window owns the area and deletes it at the end of the test.
    auto* area = new InviteArea(*invites, requests, &window);
    window.resize(340, 300);
    window.show();
    // The argument says whether there are contacts. With contacts the composer's open state
    // chooses between the row and the form; without them the form shows in either state.
    area->update(true);
    auto* row = area->findChild<QAbstractButton*>(QStringLiteral("invitePeopleRow"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isVisible());
    auto* form = area->findChild<InviteForm*>();
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->isVisible());

    // The click opens the composer in MenuInvites. The test then calls update() itself, so that
    // the area takes over the new state.
    row->click();
    area->update(true);
    EXPECT_TRUE(invites->isOpen());
    EXPECT_FALSE(row->isVisible());
    EXPECT_TRUE(form->isVisible());
    // A widget reports focus only while its window is the active one, so the window is activated
    // first. The wait and the event pass let a queued focus change arrive before it is checked.
    QApplication::setActiveWindow(&window);
    QTest::qWait(0);
    QApplication::processEvents();
    EXPECT_TRUE(form->findChild<QLineEdit*>(QStringLiteral("inviteEmailField"))->hasFocus());

    // Without contacts the form shows whatever the composer says.
    invites->setOpen(false);
    area->update(false);
    EXPECT_FALSE(row->isVisible());
    EXPECT_TRUE(form->isVisible());
}

// ---- pending invitation rows ----

TEST_F(InviteViews, APendingRowOffersWhatItsResendsAllow)
{
    struct Case {
        // Empty means that resending is not offered at all, which also removes the divider. Zero
        // means that the resends are used up, and the entry stays visible but disabled.
        std::optional<qint64> left;
        QStringList texts; // menu entries, "-" for a divider
        bool resendEnabled;
    };
    const std::vector<Case> cases{
        {std::nullopt, {QStringLiteral("Cancel Invitation")}, false},
        {2, {QStringLiteral("Resend Invitation"), QStringLiteral("-"), QStringLiteral("Cancel Invitation")}, true},
        {0, {QStringLiteral("Resend Invitation"), QStringLiteral("-"), QStringLiteral("Cancel Invitation")}, false},
    };
    for (const Case& c : cases) {
        PendingInviteRow row(*invites);
        row.setRequest(request(QStringLiteral("7"), QStringLiteral("Bo Lee"), c.left));
        QStringList texts;
        for (QAction* action : row.menu()->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        EXPECT_EQ(texts, c.texts);
        // No such action exists in the row without resends; the comparison of the texts has
        // already covered that case. The action's name ends in the request's id, here 7.
        if (auto* resend = row.findChild<QAction*>(QStringLiteral("pendingInviteResend_7"))) {
            EXPECT_EQ(resend->isEnabled(), c.resendEnabled);
            if (!c.resendEnabled) {
                EXPECT_TRUE(qobject_cast<QWidgetAction*>(resend)) << "the disabled entry carries its subtitle";
            }
        }
    }
}

TEST_F(InviteViews, APendingRowShowsTheResentMarks)
{
    PendingInviteRow row(*invites);
    // An empty name, so the row has to fall back to the address that request() made from it,
    // "@x.io".
    row.setRequest(request(QStringLiteral("7"), QString(), 3));
    row.resize(320, 46);
    row.show();
    EXPECT_EQ(row.objectName(), QStringLiteral("pendingInviteRow_7"));
    auto* menuButton = row.findChild<QWidget*>(QStringLiteral("pendingInviteMenu_7"));
    ASSERT_TRUE(menuButton);
    // Without a name the invitation is named by its address.
    EXPECT_EQ(menuButton->accessibleName(), QStringLiteral("Options for the invitation to @x.io"));
    auto* status = row.findChild<QLabel*>(QStringLiteral("pendingInviteStatus"));
    auto* badge = row.findChild<QWidget*>(QStringLiteral("pendingInviteSentBadge"));
    ASSERT_TRUE(status);
    ASSERT_TRUE(badge);
    EXPECT_EQ(status->text(), QStringLiteral("Invite sent"));
    EXPECT_FALSE(badge->isVisible());

    // Triggers the action directly, without opening the menu. The scripted resend succeeds, and
    // the event pass lets its result reach the row before the marks are read.
    row.findChild<QAction*>(QStringLiteral("pendingInviteResend_7"))->trigger();
    QApplication::processEvents();
    EXPECT_EQ(status->text(), QStringLiteral("Sent again just now"));
    EXPECT_TRUE(badge->isVisible());
    // The badge runs out on the manual clock and is already hidden when advance() returns, with no
    // event pass in between. The status text does not go with it.
    clock.advance(2.5);
    EXPECT_FALSE(badge->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("Sent again just now"));
}

// ---- request cards ----

TEST(RequestCards, SummaryNames)
{
    // One or two requests give their first names, joined by " & " when there are two. From three
    // on, the first three stand between commas and the rest are left out without a hint, so five
    // names give "Ann, Bo, Cy". Leading spaces are skipped, but a name of spaces alone stays as it
    // is and an empty one leaves an empty place. A tab does not split a name, so "Ann\tLee" stays
    // whole.
    const std::vector<std::pair<std::vector<QString>, QString>> cases{
        {{QStringLiteral("Ann Lee")}, QStringLiteral("Ann")},
        {{QStringLiteral("Ann Lee"), QStringLiteral("Bo")}, QStringLiteral("Ann & Bo")},
        {{QStringLiteral("Ann Lee"), QStringLiteral("Bo"), QStringLiteral("Cy Dee"), QStringLiteral("Di"),
          QStringLiteral("Ed")},
         QStringLiteral("Ann, Bo, Cy")},
        {{QStringLiteral("   "), QString(), QStringLiteral("  Di Lo")}, QStringLiteral("   , , Di")},
        {{QStringLiteral("Ann\tLee"), QStringLiteral("Bo")}, QStringLiteral("Ann\tLee & Bo")},
    };
    for (const auto& [names, summary] : cases) {
        // The ids are the positions "0", "1" and so on; the summary depends on the names and their
        // order.
        std::vector<api::ContactRequest> requests;
        for (const QString& name : names)
            requests.push_back(request(QString::number(requests.size()), name));
        EXPECT_EQ(requestsSummaryNames(requests), summary);
    }
}

// Which of its looks the card shows, once the look it replaced is gone.
std::string shownPresentation(const IncomingRequestsCard& card)
{
    // A replaced look is removed by a deferred delete, which processEvents() does not carry out
    // here. Without this call findChild() could still find the old look's widgets and report the
    // wrong presentation. Pointers into a replaced look are dead after this function.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!card.isVisible())
        return "none";
    if (card.findChild<QWidget*>(QStringLiteral("popoverRequestsCollapse")))
        return "expanded";
    if (card.findChild<QWidget*>(QStringLiteral("popoverRequestsCollapsed")))
        return "pile";
    if (card.findChild<QWidget*>(QStringLiteral("popoverRequestCard")))
        return "single";
    // The card is visible but holds none of the known looks. That differs from "none", a hidden
    // card, so a failing test shows which of the two happened.
    return "nothing";
}

TEST_F(InviteViews, RequestCardsChooseTheirPresentationAndAnswer)
{
    // The card shows and hides itself inside the panel.
    QWidget panel;
    // The panel owns the card. It is a local, so both go before the fixture's requests source that
    // the card listens to.
    auto& card = *new IncomingRequestsCard(requests, &panel);
    panel.show();
    EXPECT_EQ(shownPresentation(card), "none");
    EXPECT_FALSE(card.isVisible());

    // The card follows the changed() signal alone; the test never tells it to refresh.
    requests.setIncoming({request(QStringLiteral("1"), QStringLiteral("Ann Lee"))});
    EXPECT_EQ(shownPresentation(card), "single");
    auto* accept = card.findChild<QAbstractButton*>(QStringLiteral("popoverRequestAccept_1"));
    auto* decline = card.findChild<QAbstractButton*>(QStringLiteral("popoverRequestDecline_1"));
    ASSERT_TRUE(accept && decline);
    // Both buttons can be clicked on one card because the scripted source keeps the request after
    // an answer. The recorded list also pins that the answers carry this request's id.
    accept->click();
    decline->click();
    EXPECT_EQ(requests.answers, (QStringList{QStringLiteral("accept 1"), QStringLiteral("decline 1")}));

    requests.setIncoming(
        {request(QStringLiteral("1"), QStringLiteral("Ann Lee")), request(QStringLiteral("2"), QStringLiteral("Bo"))});
    EXPECT_EQ(shownPresentation(card), "pile");
    // Gives the new pile its layout pass before a width is read from it.
    QApplication::processEvents();
    auto* summary = card.findChild<QLabel*>(QStringLiteral("popoverRequestsSummary"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->text(), QStringLiteral("Ann & Bo"));
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("popoverRequestsAvatarPile"))->width(), 42);

    // The pile itself is the button that expands it. Its widgets, the summary label included, must
    // not be used after this click.
    card.findChild<QAbstractButton*>(QStringLiteral("popoverRequestsCollapsed"))->click();
    EXPECT_EQ(shownPresentation(card), "expanded");
    QApplication::processEvents();
    EXPECT_TRUE(card.findChild<QAbstractButton*>(QStringLiteral("popoverRequestAccept_2")));

    // Down to one and back to two: the expanded list returns, not the pile.
    requests.setIncoming({request(QStringLiteral("2"), QStringLiteral("Bo"))});
    EXPECT_EQ(shownPresentation(card), "single");
    // The choice to expand outlives a single card, which has no pile or list to show. Only an
    // empty list, as below, resets it.
    requests.setIncoming(
        {request(QStringLiteral("2"), QStringLiteral("Bo")), request(QStringLiteral("3"), QStringLiteral("Cy"))});
    EXPECT_EQ(shownPresentation(card), "expanded");

    // None left: the next card starts collapsed.
    requests.setIncoming({});
    EXPECT_FALSE(card.isVisible());
    requests.setIncoming(
        {request(QStringLiteral("4"), QStringLiteral("Di")), request(QStringLiteral("5"), QStringLiteral("Ed"))});
    EXPECT_EQ(shownPresentation(card), "pile");
}

// ---- finish-setup row ----

TEST(FinishSetup, StepsLeftAndWhenTheRowShows)
{
    using Step = onboarding::OnboardingStep;
    // left is the expected count; an empty one means that the row is not shown at all.
    struct Case {
        std::set<Step> completed;
        bool automated;
        std::optional<int> left;
    };
    // Four steps count: signIn, profile, permissions and invite. Three of them done leave 1, and
    // signIn alone leaves 3. The row stays away when nothing is done yet, and also when invite is
    // the one step missing, although invite does count beside another open step: signIn and
    // permissions leave 2. An automated run gets no row whatever is open.
    const std::vector<Case> cases{
        {{}, false, std::nullopt},
        {{Step::signIn, Step::profile, Step::permissions}, false, std::nullopt},
        {{Step::signIn, Step::profile, Step::permissions, Step::invite}, false, std::nullopt},
        {{Step::signIn, Step::permissions, Step::invite}, false, 1},
        {{Step::signIn, Step::permissions}, false, 2},
        {{Step::signIn}, false, 3},
        {{Step::signIn}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        onboarding::OnboardingProgress p;
        p.completed = c.completed;
        p.finished = true; // plays no part
        EXPECT_EQ(finishSetupStepsLeft(p, c.automated), c.left);
    }
    EXPECT_EQ(finishSetupCountText(1), QStringLiteral("1 step left"));
    EXPECT_EQ(finishSetupCountText(3), QStringLiteral("3 steps left"));
}

TEST_F(InviteViews, TheFinishSetupRowFollowsSavesAndOpensTheOnboarding)
{
    onboarding::OnboardingProgressStore store(defaults(), center);
    // Clears what the suite may still hold before the status is built on it, so the test starts
    // with no completed step.
    defaults().removeAll();
    OnboardingStatus status(store, center);
    // Declared after the store and the status, so the panel and the row it owns are destroyed
    // before the objects the row was given.
    QWidget panel;
    auto& row = *new FinishSetupRow(status, false, center, &panel);
    row.resize(340, 50);
    panel.show();
    // The panel is showing, so it is the row that hides itself: with no step completed there is no
    // count to show.
    EXPECT_FALSE(row.isVisible());

    onboarding::OnboardingProgress progress;
    progress.completed = {onboarding::OnboardingStep::signIn};
    // Saving is all it takes. Nothing refreshes the row by hand, so the change has to reach it
    // through the status and the shared notification center. One of four steps is done, which
    // leaves 3.
    store.save(progress);
    EXPECT_TRUE(row.isVisible());
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("3 steps left"));

    int shown = 0;
    // The observer holds a reference to the local counter while the center belongs to the fixture
    // and lives longer, so it is removed again below.
    const auto token = center.addObserver(onboarding::vornixShowOnboarding, [&](const auto&) { ++shown; });
    // A click on the empty middle of the row counts.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() / 2, row.height() / 2));
    EXPECT_EQ(shown, 1);
    center.removeObserver(token);

    // Invitations sent elsewhere mark the step; only profile and permissions remain.
    store.markDone(onboarding::OnboardingStep::invite);
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("2 steps left"));
}

} // namespace
} // namespace vornix::test
