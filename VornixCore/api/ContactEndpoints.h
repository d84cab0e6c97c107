#pragma once
// The contact list's changes: removing a contact and the requests to become contacts.
#include <QCoroTask>

#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiTransport.h"
#include "VornixCore/api/AuthState.h"

namespace vornix::api {

class ContactEndpoints {
public:
    ContactEndpoints(ApiTransport& transport, AuthState& auth) : m_transport(transport), m_auth(auth) {}

    QCoro::Task<Result<Done>> removeContact(QString id);
    QCoro::Task<Result<ContactRequestsResponse>> fetchContactRequests();
    QCoro::Task<Result<Done>> sendContactRequest(QString email, QString firstName);
    QCoro::Task<Result<Done>> respondToContactRequest(QString id, bool accept);
    QCoro::Task<Result<Done>> cancelContactRequest(QString id);
    // The number of resends left.
    QCoro::Task<Result<qint64>> resendContactRequest(QString id);

private:
    ApiTransport& m_transport;
    AuthState& m_auth;
};

} // namespace vornix::api
