#pragma once
// The application's copy of the signed-in user's pending contact requests: those sent to the user
// (`incoming`) and those the user sent (`outgoing`). It fetches both lists when made and again on
// every sign-in change, requests change and panel opening; answering a request announces a change
// instead of editing the lists, so the following fetch shows what the service kept.
//
// Refreshes may overlap: each carries a generation, and a result is dropped when a newer refresh
// started meanwhile or the user is no longer signed in, so a fetch from before a sign-out never
// refills the lists. Main thread only.
#include "Platform/NotificationCenter.h"
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiError.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <vector>

namespace vornix::api {
class VornixAPI;
}

namespace vornix::panel {

// Posted by whatever changed requests or invitations; the store and the contacts tab refetch.
inline const QString vornixContactRequestsChanged = QStringLiteral("vornixContactRequestsChanged");

// What the store needs of the account service.
class ContactRequestsService {
public:
    virtual ~ContactRequestsService() = default;
    virtual bool isAuthenticated() const = 0;
    virtual QCoro::Task<api::Result<api::ContactRequestsResponse>> fetchContactRequests() = 0;
    virtual QCoro::Task<api::Result<api::Done>> respondToContactRequest(QString id, bool accept) = 0;
};

// The account client in that role.
class ApiContactRequestsService : public ContactRequestsService {
public:
    explicit ApiContactRequestsService(api::VornixAPI& api) : m_api(api) {}
    bool isAuthenticated() const override;
    QCoro::Task<api::Result<api::ContactRequestsResponse>> fetchContactRequests() override;
    QCoro::Task<api::Result<api::Done>> respondToContactRequest(QString id, bool accept) override;

private:
    api::VornixAPI& m_api;
};

class ContactRequestsStore : public QObject {
    Q_OBJECT
public:
    // Starts observing and a first refresh.
    ContactRequestsStore(ContactRequestsService& service,
                         platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                         QObject* parent = nullptr);

    // The most requests kept of each list; the service's list past it is left out with a log
    // line, so a list of thousands costs one bounded change (each shows as a row).
    static constexpr std::size_t kMaxKept = 200;

    const std::vector<api::ContactRequest>& incoming() const { return m_incoming; }
    const std::vector<api::ContactRequest>& outgoing() const { return m_outgoing; }

    // Fetches both lists, or empties them when signed out; a failure keeps them as they were.
    QCoro::Task<void> refresh();
    // Answers on the service and, whatever the outcome, posts vornixContactRequestsChanged.
    QCoro::Task<void> accept(api::ContactRequest request);
    QCoro::Task<void> decline(api::ContactRequest request);

signals:
    // Both lists were replaced.
    void changed();

private:
    QCoro::Task<void> respond(QString id, bool accept);
    void startRefresh();
    void replace(std::vector<api::ContactRequest> incoming, std::vector<api::ContactRequest> outgoing);

    ContactRequestsService& m_service;
    platform::NotificationCenter& m_center;
    std::vector<api::ContactRequest> m_incoming;
    std::vector<api::ContactRequest> m_outgoing;
    quint64 m_generation = 0;
    std::vector<platform::ScopedObserver> m_observers;
};

} // namespace vornix::panel
