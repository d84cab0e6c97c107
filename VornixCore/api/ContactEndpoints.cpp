/*
 * Describes each contact operation as an authorised call and pairs it with the reader that turns
 * the answer into a result. The methods are plain functions returning the transport's task, so the
 * token is read when a method is called, and the transport must outlive the task.
 */
#include "VornixCore/api/ContactEndpoints.h"

#include "VornixCore/api/Outcomes.h"

namespace vornix::api {

namespace {

const QString kRequests = QStringLiteral("/api/v1/contact_requests");

} // namespace

QCoro::Task<Result<Done>> ContactEndpoints::removeContact(QString id)
{
    // An id refused by pathWith() travels inside the call as its path error; send() then ends with
    // it before anything reaches the network.
    ApiCall call = authorizedCall(pathWith(QStringLiteral("/api/v1/contacts/"), id), "DELETE", m_auth.bearerToken());
    return m_transport.fetch(std::move(call), withStatus<&readRemoveContact>());
}

QCoro::Task<Result<ContactRequestsResponse>> ContactEndpoints::fetchContactRequests()
{
    return m_transport.fetch(authorizedCall(kRequests, "GET", m_auth.bearerToken()), withBody<&readContactRequests>());
}

QCoro::Task<Result<Done>> ContactEndpoints::sendContactRequest(QString email, QString firstName)
{
    ApiCall call = authorizedCall(kRequests, "POST", m_auth.bearerToken(),
                                  Json{{"email", email.toStdString()}, {"first_name", firstName.toStdString()}});
    return m_transport.fetch(std::move(call), withBody<&readSendContactRequest>());
}

QCoro::Task<Result<Done>> ContactEndpoints::respondToContactRequest(QString id, bool accept)
{
    // The slash is part of the prefix because one inside the value would be encoded as "%2F".
    ApiCall call = authorizedCall(pathWith(kRequests + u'/', id), "PATCH", m_auth.bearerToken(),
                                  Json{{"status", accept ? "accepted" : "declined"}});
    return m_transport.fetch(std::move(call), withStatus<&readAny2xx>());
}

QCoro::Task<Result<Done>> ContactEndpoints::cancelContactRequest(QString id)
{
    // Same path as an answer to the request; only the method, DELETE instead of PATCH, sets them
    // apart.
    ApiCall call = authorizedCall(pathWith(kRequests + u'/', id), "DELETE", m_auth.bearerToken());
    return m_transport.fetch(std::move(call), withStatus<&readAny2xx>());
}

QCoro::Task<Result<qint64>> ContactEndpoints::resendContactRequest(QString id)
{
    // For id "42" the path is "/api/v1/contact_requests/42/resend". The reader needs the body
    // here, since the resends left are taken from it.
    ApiCall call =
        authorizedCall(pathWith(kRequests + u'/', id, QStringLiteral("/resend")), "POST", m_auth.bearerToken());
    return m_transport.fetch(std::move(call), withBody<&InviteResend::parse>());
}

} // namespace vornix::api
