/*
 * Passes the panel's reads and answers straight to the shared request store and keeps no lists of
 * its own.
 */
#include "VornixAppCore/panel/InviteRequestsSource.h"

#include "VornixAppCore/panel/ContactRequestsStore.h"

namespace vornix::panel {

StoreContactRequests::StoreContactRequests(panel::ContactRequestsStore& store, QObject* parent)
    : ContactRequestsSource(parent)
    , m_store(store)
{
    // The store's signal is forwarded as this object's own, so listeners need not know the store.
    connect(&m_store, &panel::ContactRequestsStore::changed, this, &ContactRequestsSource::changed);
}

const std::vector<api::ContactRequest>& StoreContactRequests::incoming() const
{
    return m_store.incoming();
}

const std::vector<api::ContactRequest>& StoreContactRequests::outgoing() const
{
    return m_store.outgoing();
}

QCoro::Task<void> StoreContactRequests::accept(api::ContactRequest request)
{
    // The store's task is handed back as it is, so awaiting it waits for the store's own work.
    return m_store.accept(std::move(request));
}

QCoro::Task<void> StoreContactRequests::decline(api::ContactRequest request)
{
    return m_store.decline(std::move(request));
}

} // namespace vornix::panel
