#pragma once
// The contact requests the panel shows: incoming ones with their answers, and the outgoing ones
// (pending invitations). A small role so the cards and rows do not depend on where the lists live;
// StoreContactRequests is the one over the application's request store.
#include "VornixCore/api/AccountRecords.h"

#include <QCoroTask>
#include <QObject>

#include <vector>

namespace vornix::panel {
class ContactRequestsStore;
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

// The application's ContactRequestsStore in this role, so the panel's cards and the dashboard's
// Contacts badge show the same lists from one set of fetches. Main thread only.
class StoreContactRequests final : public ContactRequestsSource {
    Q_OBJECT
public:
    explicit StoreContactRequests(panel::ContactRequestsStore& store, QObject* parent = nullptr);

    const std::vector<api::ContactRequest>& incoming() const override;
    const std::vector<api::ContactRequest>& outgoing() const override;
    QCoro::Task<void> accept(api::ContactRequest request) override;
    QCoro::Task<void> decline(api::ContactRequest request) override;

private:
    panel::ContactRequestsStore& m_store;
};

} // namespace vornix::panel
