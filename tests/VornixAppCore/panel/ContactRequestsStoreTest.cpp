/*
 * Exercises ContactRequestsStore through a fake service whose fetches stay suspended until the
 * test answers them by index, so overlap, sign-out and destruction during a fetch can be staged in
 * an exact order. The store asks for the lists when it is made and when certain notifications are
 * posted on the fixture's centre; tests post, count the recorded fetches, answer one and then look
 * at the lists and the changed signal. Answering delivers posted events itself, so the checks can
 * follow at once. The last test replaces the fake with the API service and talks to a development
 * server.
 */
#include "VornixAppCore/panel/ContactRequestsStore.h"

#include "Platform/NotificationCenter.h"
#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixCore/api/AuthState.h"
#include "support/DevServerFixture.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"
#include "tests/VornixCore/api/ApiFixture.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace vornix;
using namespace vornix::panel;
using vornix::test::waitUntil;

namespace {

// One request the fake service holds until the test lets it answer.
class Pending : public QObject {
    Q_OBJECT
public:
    void release() { emit released(); }
signals:
    void released();
};

api::ContactRequest request(const QString& id, const QString& name)
{
    api::ContactRequest r;
    r.id = id;
    r.name = name;
    return r;
}

api::ContactRequestsResponse lists(std::vector<api::ContactRequest> incoming,
                                   std::vector<api::ContactRequest> outgoing = {})
{
    return {std::move(incoming), std::move(outgoing)};
}

// Keeps a gate and an answer slot for each fetch, in the order made, and completes responses to
// requests at once with respondResult.
class HeldService : public ContactRequestsService {
public:
    // Fetches still held when the test ends are let go, so no refresh stays suspended past it.
    ~HeldService() override
    {
        // Gates opened earlier are opened again, which wakes nothing because their coroutine has
        // already finished. A fetch without an answer returns a default-constructed Result.
        for (const auto& fetch : fetches) {
            fetch.first->release();
        }
        // Release queues the resumption, so it is delivered here, while the gates and answer slots
        // still exist.
        QCoreApplication::sendPostedEvents();
    }

    bool isAuthenticated() const override { return signedIn; }

    QCoro::Task<api::Result<api::ContactRequestsResponse>> fetchContactRequests() override
    {
        // The gate and the slot are shared between this coroutine and the fetches list, so they
        // stay put when the list grows and live until both are done with them.
        auto gate = std::make_shared<Pending>();
        auto answer = std::make_shared<api::Result<api::ContactRequestsResponse>>();
        // Recorded before suspending: a QCoro task starts running when called, so a test sees the
        // new count right after the post that caused it.
        fetches.push_back({gate, answer});
        co_await qCoro(gate.get(), &Pending::released);
        co_return *answer;
    }

    QCoro::Task<api::Result<api::Done>> respondToContactRequest(QString id, bool accept) override
    {
        answers.push_back({id, accept});
        co_return respondResult;
    }

    // Answers the n-th fetch made so far.
    void answer(std::size_t n, api::Result<api::ContactRequestsResponse> result)
    {
        *fetches.at(n).second = std::move(result);
        fetches.at(n).first->release();
        // The awaiting refresh resumes through a queued call: deliver it now.
        QCoreApplication::sendPostedEvents();
    }

    bool signedIn = true;
    std::vector<std::pair<std::shared_ptr<Pending>, std::shared_ptr<api::Result<api::ContactRequestsResponse>>>>
        fetches;
    std::vector<std::pair<QString, bool>> answers;
    api::Result<api::Done> respondResult = api::Done{};
};

std::vector<QString> ids(const std::vector<api::ContactRequest>& requests)
{
    std::vector<QString> out;
    for (const auto& r : requests) {
        out.push_back(r.id);
    }
    return out;
}

class ContactRequestsStoreTest : public ::testing::Test {
protected:
    // Declared before the service and so destroyed after it: the service's destructor resumes held
    // refreshes while the centre still exists. A store made in a test body is gone by then.
    platform::NotificationCenter center;
    HeldService service;
};

} // namespace

TEST_F(ContactRequestsStoreTest, FetchesWhenMadeAndOnEachOfItsThreeNotifications)
{
    panel::ContactRequestsStore store(service, center);
    ASSERT_EQ(service.fetches.size(), 1u);
    service.answer(0, lists({request("1", "Ada")}, {request("9", "Cy")}));
    EXPECT_EQ(ids(store.incoming()), std::vector<QString>{"1"});
    EXPECT_EQ(ids(store.outgoing()), std::vector<QString>{"9"});

    // None of these fetches is answered, so the count also shows that a running fetch does not
    // hold back the next one. One from construction plus three from the known names makes 4; the
    // unknown name adds none.
    center.post(api::vornixAuthStateChanged);
    center.post(vornixContactRequestsChanged);
    center.post(panel::vornixMenuPanelDidShow);
    center.post(QStringLiteral("somethingElse"));
    EXPECT_EQ(service.fetches.size(), 4u);
}

TEST_F(ContactRequestsStoreTest, SignedOutEmptiesTheListsWithoutAskingAndDropsFetchesStillRunning)
{
    service.signedIn = false;
    panel::ContactRequestsStore store(service, center);
    EXPECT_TRUE(service.fetches.empty());
    EXPECT_TRUE(store.incoming().empty());

    // Signing in is noticed through the notification, not the flag alone. Its fetch has index 0,
    // because the signed-out store made none.
    service.signedIn = true;
    center.post(api::vornixAuthStateChanged);
    service.answer(0, lists({request("1", "Ada")}));
    ASSERT_EQ(store.incoming().size(), 1u);

    // A fetch starts, the user signs out before it answers: its answer must not refill the lists.
    center.post(panel::vornixMenuPanelDidShow);
    ASSERT_EQ(service.fetches.size(), 2u);
    service.signedIn = false;
    // The spy starts after the second fetch began, so the single change counted below is the
    // emptying at sign-out; the late answer adds no second one.
    QSignalSpy changed(&store, &panel::ContactRequestsStore::changed);
    center.post(api::vornixAuthStateChanged);
    EXPECT_EQ(service.fetches.size(), 2u);
    EXPECT_TRUE(store.incoming().empty());
    service.answer(1, lists({request("1", "Ada"), request("2", "Ben")}));
    EXPECT_TRUE(store.incoming().empty());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ContactRequestsStoreTest, OnlyTheNewestOfOverlappingFetchesIsKept)
{
    panel::ContactRequestsStore store(service, center);
    center.post(panel::vornixMenuPanelDidShow);
    ASSERT_EQ(service.fetches.size(), 2u);
    // The newer one answers first; the older one's later answer is stale.
    service.answer(1, lists({request("2", "Ben")}));
    service.answer(0, lists({request("1", "Ada")}));
    EXPECT_EQ(ids(store.incoming()), std::vector<QString>{"2"});
}

// Lists of thousands keep their first requests up to the limit, in one change, with a log line.
TEST_F(ContactRequestsStoreTest, ListsOfThousandsAreKeptWithinTheLimit)
{
    panel::ContactRequestsStore store(service, center);
    std::vector<api::ContactRequest> many;
    for (int i = 0; i < 3000; ++i) {
        many.push_back(request(QString::number(i), QStringLiteral("Someone")));
    }
    platform::LogCapture capture;
    QSignalSpy changed(&store, &panel::ContactRequestsStore::changed);
    // Both lists go in with 3000 entries, yet changed fires once for the pair.
    service.answer(0, lists(many, many));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(store.incoming().size(), panel::ContactRequestsStore::kMaxKept);
    ASSERT_EQ(store.outgoing().size(), panel::ContactRequestsStore::kMaxKept);
    EXPECT_EQ(store.incoming().front().id, QStringLiteral("0"));
    // The log line adds up what both lists lost, hence the factor 2, and must appear exactly once
    // rather than once per list.
    EXPECT_EQ(capture.count(QStringLiteral("[ContactRequests] %1 requests past the limit of %2 a list are not kept")
                                .arg(2 * (3000 - panel::ContactRequestsStore::kMaxKept))
                                .arg(panel::ContactRequestsStore::kMaxKept)),
              1)
        << capture.dump().toStdString();
}

TEST_F(ContactRequestsStoreTest, AFailedFetchKeepsTheLastLists)
{
    panel::ContactRequestsStore store(service, center);
    service.answer(0, lists({request("1", "Ada")}, {request("9", "Cy")}));
    center.post(vornixContactRequestsChanged);
    service.answer(1, api::VornixAPIError::networkError(QNetworkReply::HostNotFoundError, QStringLiteral("offline")));
    EXPECT_EQ(ids(store.incoming()), std::vector<QString>{"1"});
    EXPECT_EQ(ids(store.outgoing()), std::vector<QString>{"9"});
}

TEST_F(ContactRequestsStoreTest, AnswersAnnounceAChangeAndLeaveTheListsToTheRefetch)
{
    panel::ContactRequestsStore store(service, center);
    service.answer(0, lists({request("1", "Ada"), request("2", "Ben")}));
    int announced = 0;
    platform::ScopedObserver watch(
        vornixContactRequestsChanged, [&](const auto&) { ++announced; }, center);

    QCoro::waitFor(store.accept(request("1", "Ada")));
    EXPECT_EQ(service.answers.back(), std::make_pair(QStringLiteral("1"), true));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(ids(store.incoming()), (std::vector<QString>{"1", "2"})); // until the refetch answers
    // The store hears its own announcement, and that is what starts fetch 1; accept does not edit
    // the lists itself.
    ASSERT_EQ(service.fetches.size(), 2u);
    service.answer(1, lists({request("2", "Ben")}));
    EXPECT_EQ(ids(store.incoming()), std::vector<QString>{"2"});

    // A refused answer is announced all the same; the refetch shows the request still pending.
    service.respondResult = api::VornixAPIError::invalidResponse(422);
    QCoro::waitFor(store.decline(request("2", "Ben")));
    EXPECT_EQ(service.answers.back(), std::make_pair(QStringLiteral("2"), false));
    EXPECT_EQ(announced, 2);
    service.answer(2, lists({request("2", "Ben")}));
    EXPECT_EQ(ids(store.incoming()), std::vector<QString>{"2"});
}

TEST_F(ContactRequestsStoreTest, AStoreGoneBeforeItsFetchAnswersIsLeftAlone)
{
    auto store = std::make_unique<panel::ContactRequestsStore>(service, center);
    // Fetch 0 is still suspended here. Its answer resumes the refresh after the store is gone, so
    // the coroutine must notice that before it touches any member.
    store.reset();
    service.answer(0, lists({request("1", "Ada")}));
    center.post(vornixContactRequestsChanged);
    EXPECT_EQ(service.fetches.size(), 1u);
}

// Two demo accounts on the development service: Ben asks Ada; Ada's store sees it and accepts.
class ContactRequestsAgainstService : public test::ApiFixture {};

TEST_F(ContactRequestsAgainstService, ARequestArrivesAndLeavesWhenAccepted)
{
    std::unique_ptr<devserver::DevServer> server;
    // A fatal assertion inside the helper returns from the helper alone; this wrapper stops the
    // test too, before server is dereferenced.
    ASSERT_NO_FATAL_FAILURE(test::startSeededDevServer(server));
    // A third account that is nobody's contact yet.
    auto& cy = server->store().createAccount(QStringLiteral("cy@vornix.test"));
    cy.firstName = QStringLiteral("Cy");

    auto& ada = makeClient(server->baseURL());
    ASSERT_TRUE(test::await(ada.login(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"))).ok());

    platform::NotificationCenter center;
    ApiContactRequestsService service(ada);
    panel::ContactRequestsStore store(service, center);
    ASSERT_TRUE(waitUntil([&] { return service.isAuthenticated(); }));

    // Cy asks Ada (made in the service's store: one client per test holds the credentials).
    server->store().newContactRequest(cy.id, QStringLiteral("ada@vornix.test"), QString());
    // The request was made directly on the server, so the store is asked to refresh instead of
    // being told by a notification.
    QCoro::waitFor(store.refresh());
    ASSERT_EQ(store.incoming().size(), 1u);
    EXPECT_EQ(store.incoming().front().email, QStringLiteral("cy@vornix.test"));

    // Created after the refresh above, so the change awaited below comes from the refetch that
    // accepting sets off. accept can finish before that refetch does, hence the wait.
    QSignalSpy changed(&store, &panel::ContactRequestsStore::changed);
    QCoro::waitFor(store.accept(store.incoming().front()));
    ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }, 10000));
    EXPECT_TRUE(store.incoming().empty());
    const auto friends = test::await(ada.fetchFriends());
    ASSERT_TRUE(friends.ok());
    bool cyIsContact = false;
    for (const auto& f : friends.value()) {
        // The account's id is a number and a friend's id is text, so it is converted for the
        // comparison.
        cyIsContact = cyIsContact || f.id == QString::number(cy.id);
    }
    EXPECT_TRUE(cyIsContact);
}

#include "ContactRequestsStoreTest.moc"
