#pragma once
// The contacts page: the contact list (with the outgoing requests below it, muted, "Pending") and
// the requests view (incoming with Accept and Decline, outgoing), the add sheet, the removal
// question, and toasts for every outcome. It loads its own lists from the account service; loads
// may overlap and only the newest one's answer is kept. After changing a request it announces the
// change so the application's request store follows; each load also refreshes the panel's contacts.
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/dashboard/AddContactSheet.h"
#include "VornixCore/api/AccountRecords.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QStackedWidget;
class QVBoxLayout;
class QScrollArea;

namespace vornix::api {
class VornixAPI;
}
namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::dashboard {

class DashboardToast;

class ContactsTab : public QWidget {
    Q_OBJECT
public:
    struct Services {
        api::VornixAPI& api;
        avatars::AvatarSource& avatars;
        DashboardToast& toast;
        platform::NotificationCenter& center;
        // The session's contact-list refresh (the panel's contacts).
        std::function<QCoro::Task<void>()> refreshFriendsList;
    };

    explicit ContactsTab(Services services, QWidget* parent = nullptr);

    QCoro::Task<void> loadData();
    QCoro::Task<void> removeContact(QString id, QString name);
    QCoro::Task<void> cancelInvitation(QString id, QString name);
    QCoro::Task<void> answerRequest(api::ContactRequest request, bool accept);
    // Asks "Remove <name>?" and removes on confirmation.
    void askToRemove(const QString& id, const QString& name);
    void showAddSheet();
    void showRequests(bool requests);

    bool isLoading() const { return m_loading; }
    const std::vector<api::Friend>& contacts() const { return m_contacts; }

signals:
    // The shown lists were rebuilt.
    void rebuilt();

private:
    void rebuild();
    void rebuildList();
    void rebuildRequests();
    QWidget* outgoingRow(const api::ContactRequest& request, QWidget* parent);

    Services m_services;
    std::vector<api::Friend> m_contacts;
    std::optional<api::ContactRequestsResponse> m_requests;
    bool m_loading = true;
    bool m_showingRequests = false;
    quint64 m_loadGeneration = 0;
    QStackedWidget* m_faces;
    QWidget* m_listFace;
    QWidget* m_requestsFace;
    QWidget* m_listHeaderTrailing = nullptr;
    QVBoxLayout* m_listBody = nullptr;
    QVBoxLayout* m_requestsBody = nullptr;
    QPointer<AddContactSheet> m_sheet;
};

} // namespace vornix::dashboard
