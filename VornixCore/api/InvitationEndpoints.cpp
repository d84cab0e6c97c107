/*
 * Sends invites, accepts them, creates call links, joins meetings and claims the first call, each
 * under the current bearer token. Most go through the transport's fetch with a reader for the
 * answer. Creating a call link instead builds its own request from the base URL and hands it
 * straight to perform(), so it repeats the checks that fetch would have brought.
 */
#include "VornixCore/api/InvitationEndpoints.h"

namespace vornix::api {

InvitationEndpoints::InvitationEndpoints(ApiTransport& transport, AuthState& auth, std::function<QString()> baseURL)
    : m_transport(transport)
    , m_auth(auth)
    , m_baseURL(std::move(baseURL))
{
}

QCoro::Task<Result<Done>> InvitationEndpoints::sendInvite(QString email)
{
    // The address goes in the JSON body, so it needs no path encoding.
    ApiCall call = authorizedCall(QStringLiteral("/api/v1/invites"), "POST", m_auth.bearerToken(),
                                  Json{{"email", email.toStdString()}});
    return m_transport.fetch(std::move(call), withBody<&readSendInvite>());
}

QCoro::Task<Result<InviteAcceptance>> InvitationEndpoints::acceptInvite(QString token)
{
    ApiCall call = authorizedCall(pathWith(QStringLiteral("/api/v1/invites/"), token, QStringLiteral("/accept")),
                                  "POST", m_auth.bearerToken());
    // send() looks at contentType only when json is absent, so the header goes out although the
    // body is empty.
    call.contentType = "application/json"; // set, with no body
    return m_transport.fetch(std::move(call), withBody<&InviteAcceptance::parse>());
}

Result<QNetworkRequest> InvitationEndpoints::createCallLinkRequest(const QString& base,
                                                                   const std::optional<QString>& token)
{
    const QUrl url(base + QStringLiteral("/api/v1/call_links"), QUrl::StrictMode);
    // perform() does not check URLs, so the clear-text rule of buildURL() has to be kept here as
    // well: "http" passes for a loopback host and is refused for others, before the token is
    // attached.
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() == QLatin1String("http") && !isLoopbackHost(url.host()))) {
        return VornixAPIError::of(VornixAPIError::Kind::invalidURL);
    }
    QNetworkRequest req(url);
    req.setTransferTimeout(ApiTransport::transferTimeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Without a token the header is still sent, as "Bearer " alone, and the service decides.
    req.setRawHeader("Authorization", ApiTransport::bearerHeader(token.value_or(QString())));
    return req;
}

QCoro::Task<Result<CallLink, CallLinkFailure>> InvitationEndpoints::createCallLink()
{
    // Base URL and token are both read at this moment, so a change of either counts from the next
    // call on.
    const auto req = createCallLinkRequest(m_baseURL(), m_auth.token());
    if (!req) {
        co_return req.error();
    }
    const auto answer = co_await m_transport.perform(req.value(), "POST");
    if (!answer) {
        co_return answer.error();
    }
    // Any HTTP status gets this far, errors included, so parse() receives the status along with
    // the body.
    co_return CallLink::parse(answer.value().status, answer.value().body);
}

QCoro::Task<Result<MeetingRoom, MeetingJoinFailure>> InvitationEndpoints::joinMeeting(QString slug)
{
    // A slug "a/b" gives "/api/v1/meetings/a%2Fb/join", while "." or ".." ends the call with
    // invalidURL.
    ApiCall call = authorizedCall(pathWith(QStringLiteral("/api/v1/meetings/"), slug, QStringLiteral("/join")), "POST",
                                  m_auth.bearerToken());
    return m_transport.fetch(std::move(call), withBody<&MeetingRoom::parse>());
}

QCoro::Task<Result<bool>> InvitationEndpoints::claimFirstCall()
{
    // The path is fixed and nothing is sent in the body: the bearer token alone tells whose first
    // call is claimed.
    ApiCall call = authorizedCall(QStringLiteral("/api/v1/me/first_call"), "POST", m_auth.bearerToken());
    return m_transport.fetch(std::move(call), withBody<&readFirstCall>());
}

} // namespace vornix::api
