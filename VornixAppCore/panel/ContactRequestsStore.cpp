/*
 * Passes the account calls on to the API client and keeps the two request lists fresh. The
 * constructor and three notifications start a fetch; its lists go through replace(), which trims
 * them, stores them and emits changed(). An answer takes the long way round: respond() posts a
 * notification that the store itself observes, and that starts the next fetch.
 */
#include "VornixAppCore/panel/ContactRequestsStore.h"

#include "Platform/Log.h"
#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/api/VornixAPI.h"

#include <QPointer>

#include <algorithm>

namespace vornix::panel {

bool ApiContactRequestsService::isAuthenticated() const
{
    return m_api.isAuthenticated();
}

QCoro::Task<api::Result<api::ContactRequestsResponse>> ApiContactRequestsService::fetchContactRequests()
{
    co_return co_await m_api.fetchContactRequests();
}

QCoro::Task<api::Result<api::Done>> ApiContactRequestsService::respondToContactRequest(QString id, bool accept)
{
    co_return co_await m_api.respondToContactRequest(std::move(id), accept);
}

ContactRequestsStore::ContactRequestsStore(ContactRequestsService& service, platform::NotificationCenter& center,
                                           QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_center(center)
{
    for (const QString& name :
         {api::vornixAuthStateChanged, vornixContactRequestsChanged, panel::vornixMenuPanelDidShow}) {
        m_observers.emplace_back(
            name,
            [self = QPointer<ContactRequestsStore>(this)](const platform::Notification&) {
                if (self) {
                    self->startRefresh();
                }
            },
            m_center);
    }
    startRefresh();
}

void ContactRequestsStore::startRefresh()
{
    // Fire and forget: the task guards itself against the store going away.
    [](ContactRequestsStore* store) -> QCoro::Task<void> { co_await store->refresh(); }(this);
}

QCoro::Task<void> ContactRequestsStore::refresh()
{
    // Counted up before the sign-in check, so a signed-out refresh also makes older fetches stale.
    // With refreshes 4 and 5 in flight, 4 finds m_generation at 5 when it resumes and drops its
    // lists, even if it answers last.
    const quint64 generation = ++m_generation;
    if (!m_service.isAuthenticated()) {
        replace({}, {});
        co_return;
    }
    // The store may be destroyed during the await, so `self` has to be tested first below: the
    // other conditions read members.
    QPointer<ContactRequestsStore> self(this);
    auto answer = co_await m_service.fetchContactRequests();
    if (!self || generation != m_generation || !m_service.isAuthenticated() || !answer.ok()) {
        // Superseded, signed out meanwhile, or failed: the lists stay as they are.
        co_return;
    }
    replace(std::move(answer.value().incoming), std::move(answer.value().outgoing));
}

QCoro::Task<void> ContactRequestsStore::accept(api::ContactRequest request)
{
    co_await respond(std::move(request.id), true);
}

QCoro::Task<void> ContactRequestsStore::decline(api::ContactRequest request)
{
    co_await respond(std::move(request.id), false);
}

QCoro::Task<void> ContactRequestsStore::respond(QString id, bool accept)
{
    // Fetched before the await, because the store may be gone when the task resumes; nothing after
    // it may touch a member.
    platform::NotificationCenter& center = m_center;
    // A refused answer is not reported here: the refetch shows whether the request is still pending.
    co_await m_service.respondToContactRequest(std::move(id), accept);
    center.post(vornixContactRequestsChanged);
}

void ContactRequestsStore::replace(std::vector<api::ContactRequest> incoming, std::vector<api::ContactRequest> outgoing)
{
    // Each list has its own limit: 250 incoming and 30 outgoing leave out 50. The comparisons keep
    // the unsigned subtraction from wrapping on a short list.
    const std::size_t leftOut = (incoming.size() > kMaxKept ? incoming.size() - kMaxKept : 0)
                                + (outgoing.size() > kMaxKept ? outgoing.size() - kMaxKept : 0);
    if (leftOut > 0) {
        platform::Log::print(QStringLiteral("[ContactRequests] %1 requests past the limit of %2 a list are not kept")
                                 .arg(leftOut)
                                 .arg(kMaxKept));
        for (auto* list : {&incoming, &outgoing}) {
            if (list->size() > kMaxKept) {
                list->erase(list->begin() + std::ptrdiff_t(kMaxKept), list->end());
            }
        }
    }
    // Both lists are in place before the signal, so a slot never sees one new and one old.
    m_incoming = std::move(incoming);
    m_outgoing = std::move(outgoing);
    emit changed();
}

} // namespace vornix::panel
