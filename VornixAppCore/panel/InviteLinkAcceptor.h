#pragma once
// An invitation link opened while signed in: the account service accepts it, and its answer (or the
// failure) becomes the panel's invite notice, with the panel opened to show it. Contact requests
// are refreshed either way, since the answer may have connected two people.
// Main thread only.
#include "Platform/NotificationCenter.h"
#include "VornixCore/api/ApiError.h"
#include "VornixCore/api/Outcomes.h"
#include "VornixCore/invitations/InviteResults.h"

#include <QObject>
#include <QString>

#include <functional>

namespace vornix::api {
class VornixAPI;
}

namespace vornix::panel {

class FriendsListModel;

class InviteLinkAcceptor final : public QObject {
    Q_OBJECT
public:
    // `openPanel` shows the panel (activating the app); it must be set.
    InviteLinkAcceptor(api::VornixAPI& api, FriendsListModel& model, std::function<void()> openPanel,
                       platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                       QObject* parent = nullptr);

    // Asks the service to accept the invitation `token`; the notice follows on a later turn.
    void accept(const QString& token);

    // The notice for the service's answer, or for a failure to get one.
    static invitations::InviteNotice noticeFor(const api::Result<api::InviteAcceptance>& answer);
    static inline const QString failedText =
        QStringLiteral("Couldn\u2019t accept the invitation \u2014 try the link again");

private:
    void present(const api::Result<api::InviteAcceptance>& answer);

    api::VornixAPI& m_api;
    FriendsListModel& m_model;
    std::function<void()> m_openPanel;
    platform::NotificationCenter& m_center;
};

} // namespace vornix::panel
