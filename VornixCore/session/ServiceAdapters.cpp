/*
 * Joins the session's interfaces to the API, the signalling client and the event logger, mostly by
 * plain forwarding. The care is in the lifetime of the signalling client:
 * WebSocketSignalingClients makes it, WebSocketSignalingClient wraps it and sets its delegate, and
 * callFlowLink shares its ownership with the call flow. The socket client can therefore outlive
 * its wrapper, which cuts the delegate off before it goes.
 */
#include "VornixCore/session/ServiceAdapters.h"

#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/events/SessionEventLogger.h"
#include "VornixCore/signaling/WebSocketSignaling.h"

namespace vornix::session {

std::optional<QString> VornixAPIAccount::token() const
{
    return m_api.token();
}
bool VornixAPIAccount::isAuthenticated() const
{
    return m_api.isAuthenticated();
}
QString VornixAPIAccount::cableURL() const
{
    return m_api.cableURL();
}
std::optional<api::VornixUser> VornixAPIAccount::currentUser() const
{
    return m_api.currentUser();
}
std::optional<QString> VornixAPIAccount::currentUserId() const
{
    return m_api.currentUserId();
}
std::optional<QString> VornixAPIAccount::currentUserName() const
{
    return m_api.currentUserName();
}
// The API's task is passed straight back, not awaited here, so this adapter adds no coroutine of
// its own.
QCoro::Task<api::Result<api::VornixUser>> VornixAPIAccount::fetchMe()
{
    return m_api.fetchMe();
}
QCoro::Task<api::Result<std::vector<api::Friend>>> VornixAPIAccount::fetchFriends()
{
    return m_api.fetchFriends();
}
QCoro::Task<api::Result<api::TurnCredentials>> VornixAPIAccount::fetchTurnCredentials()
{
    return m_api.fetchTurnCredentials();
}
QCoro::Task<void> VornixAPIAccount::logout()
{
    return m_api.logout();
}

// The delegate is a plain pointer, so it must live until disconnect() clears it.
WebSocketSignalingClient::WebSocketSignalingClient(std::shared_ptr<signaling::WebSocketSignaling> client,
                                                   signaling::WebSocketSignalingDelegate* delegate)
    : m_client(std::move(client))
{
    m_client->setDelegate(delegate);
}

WebSocketSignalingClient::~WebSocketSignalingClient()
{
    disconnect();
}

void WebSocketSignalingClient::connect(const QString& token)
{
    m_client->connect(token);
}

void WebSocketSignalingClient::disconnect()
{
    // The delegate goes first, so that the closing of the socket is no longer reported to it. The
    // destructor runs this again after an explicit disconnect, so both steps have to bear
    // repeating.
    m_client->setDelegate(nullptr);
    m_client->disconnect();
}

bool WebSocketSignalingClient::isSubscribed() const
{
    return m_client->isSubscribed();
}

signaling::SignalingProtocol& WebSocketSignalingClient::protocol()
{
    return *m_client;
}

std::shared_ptr<callflow::CallFlowSignaling> WebSocketSignalingClient::callFlowLink()
{
    // Shares the reference count of m_client, so the call flow's link keeps the client alive even
    // after this wrapper is destroyed.
    return std::shared_ptr<callflow::CallFlowSignaling>(m_client, m_client.get());
}

void VornixAPIMetricsUploader::reportSessionMetrics(const stats::SessionMetrics& metrics,
                                                    const std::optional<QString>& peerId,
                                                    const std::optional<QString>& callId, qint64 peerCount)
{
    m_api.reportSessionMetrics(metrics, peerId, callId, peerCount);
}

void EventLoggerSessionLogs::endSession(const QString& reason)
{
    // The call's end does not wait for the disk: the log's last write follows on its queue.
    m_logger.endSessionLater(reason);
}
void EventLoggerSessionLogs::setCanUpload(bool allowed)
{
    m_logger.setCanUpload(allowed);
}
void EventLoggerSessionLogs::uploadPendingLogs()
{
    m_logger.uploadPendingLogs();
}

WebSocketSignalingClients::WebSocketSignalingClients(std::shared_ptr<events::SessionEventSink> eventSink,
                                                     platform::Clock& clock)
    : m_eventSink(std::move(eventSink))
    , m_clock(clock)
{
}

std::unique_ptr<SignalingClient>
WebSocketSignalingClients::makeClient(const QString& cableURL, signaling::WebSocketSignalingDelegate& delegate,
                                      const callflow::ActiveSessionSource& activeSession)
{
    // The last reference can be dropped while the client's own code is still running; deleteLater
    // puts the deletion off until control returns to the event loop, where a plain delete would
    // destroy the object at once.
    std::shared_ptr<signaling::WebSocketSignaling> client(
        new signaling::WebSocketSignaling(cableURL, api::VornixAPI::userAgent(), m_eventSink, activeSession, m_clock),
        [](signaling::WebSocketSignaling* c) { c->deleteLater(); });
    return std::make_unique<WebSocketSignalingClient>(std::move(client), &delegate);
}

} // namespace vornix::session
