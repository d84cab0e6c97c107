#pragma once
// Bringing people in: mail invitations, call links, joining a meeting and the first-call claim.
#include <QCoroTask>

#include <functional>
#include <optional>

#include "VornixCore/api/ApiTransport.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/api/Outcomes.h"

namespace vornix::api {

class InvitationEndpoints {
public:
    InvitationEndpoints(ApiTransport& transport, AuthState& auth, std::function<QString()> baseURL);

    QCoro::Task<Result<Done>> sendInvite(QString email);
    QCoro::Task<Result<InviteAcceptance>> acceptInvite(QString token);
    QCoro::Task<Result<CallLink, CallLinkFailure>> createCallLink();
    // The call-link request for a base URL and token; invalidURL as for every request.
    static Result<QNetworkRequest> createCallLinkRequest(const QString& baseURL, const std::optional<QString>& token);
    QCoro::Task<Result<MeetingRoom, MeetingJoinFailure>> joinMeeting(QString slug);
    QCoro::Task<Result<bool>> claimFirstCall();

private:
    ApiTransport& m_transport;
    AuthState& m_auth;
    std::function<QString()> m_baseURL;
};

} // namespace vornix::api
