// The contacts page and its add sheet against the development service. Ada adds Cy by address
// through the sheet; Cy's side (plain HTTP) sees the request and accepts; Ada's list shows Cy,
// and removing Cy after the question leaves both lists without the other. Incoming requests are
// answered from the requests view; the service's refusals reach the sheet and the toast. The
// sheet's own checks and its single send are tested with a held operation.
#include "DashboardFixture.h"

#include "VornixAppCore/dashboard/AddContactSheet.h"
#include "VornixAppCore/dashboard/ContactsTab.h"

#include <QAbstractButton>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::dashboard;
using vornix::test::waitUntil;

namespace {

class ContactsTabTest : public test::DashboardFixture {
protected:
    std::unique_ptr<ContactsTab> makeTab()
    {
        auto tab = std::make_unique<ContactsTab>(
            ContactsTab::Services{*api, *avatars, toast, center, [this] { return countFriendsRefresh(); }});
        tab->resize(700, 600);
        tab->show();
        EXPECT_TRUE(waitUntil([&] { return !tab->isLoading(); }, 10000));
        return tab;
    }

    // The widget of that name the tab shows (a rebuild hides the old ones before they go).
    template <typename T = QWidget>
    T* shown(const ContactsTab& tab, const QString& name)
    {
        for (T* w : tab.findChildren<T*>(name)) {
            if (w->isVisibleTo(&tab))
                return w;
        }
        return nullptr;
    }

    bool hasContact(const ContactsTab& tab, const QString& email)
    {
        return std::any_of(tab.contacts().begin(), tab.contacts().end(),
                           [&](const api::Friend& f) { return f.email == email; });
    }

    // Types into the sheet's fields as a person does.
    void fill(AddContactSheet& sheet, const QString& email, const QString& firstName = {})
    {
        auto* emailField = sheet.findChild<QLineEdit*>(QStringLiteral("addContactEmailField"));
        auto* nameField = sheet.findChild<QLineEdit*>(QStringLiteral("addContactFirstNameField"));
        ASSERT_TRUE(emailField && nameField);
        emailField->clear();
        nameField->clear();
        QTest::keyClicks(emailField, email);
        QTest::keyClicks(nameField, firstName);
    }

    QAbstractButton* sendButton(AddContactSheet& sheet)
    {
        return sheet.findChild<QAbstractButton*>(QStringLiteral("sendRequestButton"));
    }

    // The one modal question the page asks before removing.
    QMessageBox* removalQuestion(ContactsTab& tab)
    {
        QMessageBox* box = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            box = tab.findChild<QMessageBox*>(QStringLiteral("removeContactAlert"));
            return box && box->isVisible();
        }));
        return box;
    }
};

// A send operation the test answers when it likes.
class HeldSend : public QObject {
    Q_OBJECT
public:
    QCoro::Task<std::optional<QString>> send(QString email, QString firstName)
    {
        calls.push_back({email, firstName});
        co_await qCoro(this, &HeldSend::released);
        co_return answer;
    }
    void release(std::optional<QString> result)
    {
        answer = std::move(result);
        emit released();
    }
    std::vector<std::pair<QString, QString>> calls;
    std::optional<QString> answer;
signals:
    void released();
};

} // namespace

TEST_F(ContactsTabTest, AddByAddressTheOtherSideAcceptsThenRemoveFromBothLists)
{
    auto tab = makeTab();
    EXPECT_FALSE(hasContact(*tab, QStringLiteral("cy@vornix.test")));
    const int refreshesBefore = friendsRefreshes;

    tab->findChild<QAbstractButton*>(QStringLiteral("addContactButton"))->click();
    auto* sheet = tab->findChild<AddContactSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    QPointer<AddContactSheet> sheetAlive(sheet);
    fill(*sheet, QStringLiteral("cy@vornix.test"), QStringLiteral("Cy"));
    sendButton(*sheet)->click();
    ASSERT_TRUE(waitUntil([&] { return !sheetAlive || !sheetAlive->isVisible(); }, 10000))
        << (sheetAlive && sheetAlive->errorMessage() ? sheetAlive->errorMessage()->toStdString() : std::string());

    // Pending on Ada's list, muted, and the reload also refreshed the panel's contacts.
    qint64 sentId = 0;
    for (const auto& [id, request] : server->store().contactRequests()) {
        if (request.senderId == adaId() && request.recipientEmail == QLatin1String("cy@vornix.test"))
            sentId = id;
    }
    ASSERT_NE(sentId, 0) << "the service has Ada's request to Cy";
    QWidget* pendingRow = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        pendingRow = shown(*tab, QStringLiteral("contactRow_%1").arg(sentId));
        return !tab->isLoading() && pendingRow != nullptr;
    }));
    EXPECT_NE(pendingRow->findChild<QWidget*>(QStringLiteral("pendingPill")), nullptr);
    EXPECT_GT(friendsRefreshes, refreshesBefore);

    // Cy's side: the request is there, from Ada; Cy accepts.
    const auto incoming = as(cyId, "GET", QStringLiteral("/api/v1/contact_requests"));
    ASSERT_EQ(incoming.status, 200);
    ASSERT_EQ(incoming.json()["incoming"].size(), 1u) << incoming.body.toStdString();
    EXPECT_EQ(incoming.json()["incoming"][0]["sender"]["email"], "ada@vornix.test");
    const auto requestId = incoming.json()["incoming"][0]["id"].dump();
    EXPECT_EQ(as(cyId, "PATCH", QStringLiteral("/api/v1/contact_requests/") + QString::fromStdString(requestId),
                 R"({"status":"accepted"})")
                  .status,
              200);

    QCoro::waitFor(tab->loadData());
    ASSERT_TRUE(hasContact(*tab, QStringLiteral("cy@vornix.test")));
    EXPECT_EQ(shown(*tab, QStringLiteral("pendingPill")), nullptr) << "nothing pending any more";

    // Removing asks first; Cancel keeps Cy.
    tab->askToRemove(QString::number(cyId), QStringLiteral("Cy Tanaka"));
    QMessageBox* question = removalQuestion(*tab);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "Remove Cy Tanaka?");
    question->findChild<QAbstractButton*>(QStringLiteral("removeContactCancel"))->click();
    EXPECT_TRUE(server->store().account(adaId())->contacts.count(cyId));

    tab->askToRemove(QString::number(cyId), QStringLiteral("Cy Tanaka"));
    question = removalQuestion(*tab);
    ASSERT_NE(question, nullptr);
    question->findChild<QAbstractButton*>(QStringLiteral("removeContactConfirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return toast.message() == QStringLiteral("Cy Tanaka removed"); }, 10000));
    EXPECT_FALSE(hasContact(*tab, QStringLiteral("cy@vornix.test")));
    EXPECT_FALSE(server->store().account(cyId)->contacts.count(adaId())) << "gone from Cy's list too";
}

TEST_F(ContactsTabTest, IncomingRequestsAreAnsweredFromTheRequestsView)
{
    const qint64 fromCy = server->store().newContactRequest(cyId, QStringLiteral("ada@vornix.test"), QString()).id;
    auto& dee = server->store().createAccount(QStringLiteral("dee@vornix.test"));
    dee.firstName = QStringLiteral("Dee");
    const qint64 fromDee = server->store().newContactRequest(dee.id, QStringLiteral("ada@vornix.test"), QString()).id;
    auto tab = makeTab();
    auto* pending = tab->findChild<QPushButton*>(QStringLiteral("contactsPendingBadge"));
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->text(), "2 pending");
    pending->click();
    ASSERT_TRUE(waitUntil([&] {
        const auto* back = tab->findChild<QWidget*>(QStringLiteral("backToContactsButton"));
        return back && back->isVisibleTo(tab.get());
    })) << "the requests show";

    int announced = 0;
    platform::ScopedObserver watch(
        panel::vornixContactRequestsChanged, [&](const auto&) { ++announced; }, center);
    // A request's row, answered by its own button.
    const auto answer = [&](qint64 id, const char* button) {
        auto* row = shown(*tab, QStringLiteral("contactRow_%1").arg(id));
        ASSERT_NE(row, nullptr) << id;
        row->findChild<QAbstractButton*>(QLatin1String(button))->click();
    };
    answer(fromCy, "acceptRequestButton");
    ASSERT_TRUE(waitUntil([&] { return toast.message() == QStringLiteral("Cy Tanaka added"); }, 10000));
    EXPECT_EQ(announced, 1) << "the application's store follows";
    ASSERT_TRUE(waitUntil([&] { return hasContact(*tab, QStringLiteral("cy@vornix.test")); }, 10000));

    ASSERT_TRUE(waitUntil([&] { return shown(*tab, QStringLiteral("contactRow_%1").arg(fromDee)); }));
    answer(fromDee, "declineRequestButton");
    ASSERT_TRUE(waitUntil([&] { return toast.message() == QStringLiteral("Request declined"); }, 10000));
    EXPECT_FALSE(hasContact(*tab, QStringLiteral("dee@vornix.test")));
    EXPECT_TRUE(waitUntil([&] { return !shown(*tab, QStringLiteral("acceptRequestButton")); }))
        << "no request left to answer";
    EXPECT_EQ(server->store().account(adaId())->contacts.count(dee.id), 0u);

    // A request that is gone meanwhile: the failure is said, the list stays as the service has it.
    QCoro::waitFor(tab->answerRequest(api::ContactRequest{QStringLiteral("999"), {}, QStringLiteral("Zed"), {}}, true));
    EXPECT_EQ(toast.message(), "Couldn\u2019t accept the request from Zed");
}

TEST_F(ContactsTabTest, TheServicesRefusalsReachTheSheetAndTheToast)
{
    auto tab = makeTab();
    tab->showAddSheet();
    auto* sheet = tab->findChild<AddContactSheet*>();
    ASSERT_NE(sheet, nullptr);
    // Ben is already Ada's contact: the service says so and the sheet stays open with it.
    fill(*sheet, QStringLiteral("ben@vornix.test"));
    QCoro::waitFor(sheet->sendRequest());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->errorMessage(), "Already in your contacts");
    EXPECT_FALSE(sheet->isSending());
    fill(*sheet, QStringLiteral("ada@vornix.test"));
    QCoro::waitFor(sheet->sendRequest());
    EXPECT_EQ(sheet->errorMessage(), "That\u2019s your own address");
    EXPECT_TRUE(server->store().contactRequests().empty());
    sheet->findChild<QAbstractButton*>(QStringLiteral("addContactCancelButton"))->click();
    EXPECT_TRUE(waitUntil([&] {
        const auto* open = tab->findChild<AddContactSheet*>();
        return !open || !open->isVisible();
    }));

    // Removing someone who is not a contact: refused, said so.
    QCoro::waitFor(tab->removeContact(QString::number(cyId), QStringLiteral("Cy")));
    EXPECT_EQ(toast.message(), "Couldn\u2019t remove Cy");
}

TEST(AddContactSheetTest, TheAddressIsCheckedBeforeSendingAndOnlyOneSendRuns)
{
    HeldSend held;
    AddContactSheet sheet([&](QString email, QString name) { return held.send(std::move(email), std::move(name)); });
    sheet.show();
    auto* emailField = sheet.findChild<QLineEdit*>(QStringLiteral("addContactEmailField"));
    auto* nameField = sheet.findChild<QLineEdit*>(QStringLiteral("addContactFirstNameField"));
    ASSERT_TRUE(emailField && nameField);

    struct Case {
        const char* typed;
        const char* error;
    };
    for (const Case& c : {Case{"", "Email is required."}, Case{" \t ", "Email is required."},
                          Case{"not an address", "Please enter a valid email address."}}) {
        SCOPED_TRACE(c.typed);
        emailField->setText(QString::fromUtf8(c.typed));
        QCoro::waitFor(sheet.sendRequest());
        EXPECT_EQ(sheet.errorMessage(), QString::fromUtf8(c.error));
        EXPECT_TRUE(held.calls.empty());
    }

    // Return in the address field sends, untrimmed; a second Return while it runs sends nothing more.
    emailField->setText(QStringLiteral(" cy@vornix.test "));
    nameField->setText(QStringLiteral("Cy"));
    QTest::keyClick(emailField, Qt::Key_Return);
    ASSERT_EQ(held.calls.size(), 1u);
    EXPECT_EQ(held.calls[0], std::make_pair(QStringLiteral(" cy@vornix.test "), QStringLiteral("Cy")));
    EXPECT_TRUE(sheet.isSending());
    EXPECT_EQ(sheet.errorMessage(), std::nullopt) << "the earlier error is cleared";
    QTest::keyClick(emailField, Qt::Key_Return);
    sheet.findChild<QAbstractButton*>(QStringLiteral("sendRequestButton"))->click();
    EXPECT_EQ(held.calls.size(), 1u);

    // Refused: the reason, and the sheet can send again.
    held.release(QStringLiteral("No resends left"));
    ASSERT_TRUE(waitUntil([&] { return !sheet.isSending(); }));
    EXPECT_EQ(sheet.errorMessage(), "No resends left");
    EXPECT_TRUE(sheet.isVisible());

    QTest::keyClick(emailField, Qt::Key_Return);
    ASSERT_EQ(held.calls.size(), 2u);
    held.release(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

#include "ContactsTabTest.moc"
