#pragma once
// The contact requests the panel shows: incoming ones with their answers, and the outgoing ones
// (pending invitations). A small role so the cards and rows do not depend on where the lists live;
// AccountContactRequests is the one over the account client.
#include "Platform/NotificationCenter.h"
#include "VornixCore/api/AccountRecords.h"

#include <QCoroTask>
#include <QObject>

#include <vector>

namespace vornix::api {
class VornixAPI;
}

namespace vornix::panel {

class ContactRequestsSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const std::vector<api::ContactRequest>& incoming() const = 0;
    virtual const std::vector<api::ContactRequest>& outgoing() const = 0;
    // Answers the request; the lists change with the refetch that follows, success or not.
    virtual QCoro::Task<void> accept(api::ContactRequest request) = 0;
    virtual QCoro::Task<void> decline(api::ContactRequest request) = 0;

signals:
    void changed();
};

// Fetches the lists at sign-in, when the panel shows and on vornixContactRequestsChanged; a failed
// fetch keeps what it had, signing out empties them. Main thread only.
class AccountContactRequests final : public ContactRequestsSource {
    Q_OBJECT
public:
    explicit AccountContactRequests(
        api::VornixAPI& account, platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
        QObject* parent = nullptr);

    const std::vector<api::ContactRequest>& incoming() const override { return m_lists.incoming; }
    const std::vector<api::ContactRequest>& outgoing() const override { return m_lists.outgoing; }
    QCoro::Task<void> accept(api::ContactRequest request) override;
    QCoro::Task<void> decline(api::ContactRequest request) override;
    QCoro::Task<void> refetch();

private:
    QCoro::Task<void> answer(QString id, bool accept);

    api::VornixAPI& m_account;
    platform::NotificationCenter& m_center;
    api::ContactRequestsResponse m_lists;
    std::vector<platform::ScopedObserver> m_observers;
};

} // namespace vornix::panel
