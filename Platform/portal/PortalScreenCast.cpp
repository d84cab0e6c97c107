/*
 * Drives one screen-cast request at a time through a chain of portal calls in which each callback
 * starts the next step. m_pending holds the request from request() until it is granted, refused or
 * cancelled, and m_step points to the portal request now awaiting its answer. Callbacks first
 * retire their step, then check that m_pending still exists, then go on or call refuse. On success
 * openRemote hands the descriptor and the session handle to a ScreenCastSession; on the other ways
 * out closeSession ends what the portal had opened.
 */
#include "Platform/portal/PortalScreenCast.h"

#include "Platform/Log.h"
#include "Platform/portal/PipeWireScreenGrabber.h"
#include "Platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>

namespace vornix::platform::portal {

namespace {

const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

// SelectSources' values.
constexpr uint kSourceMonitor = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kPersistUntilRevoked = 2;

} // namespace

// The state of the request under way. The answers pointer is not owned, so the asker must stay
// alive until it is answered or cancel() is called. The session handle stays empty until
// CreateSession succeeds.
struct PortalScreenCast::Pending {
    std::uint64_t request = 0;
    ScreenCastAsk ask;
    ScreenCastAnswers* answers = nullptr;
    QString sessionHandle;
};

PortalScreenCast::PortalScreenCast(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
    // Without a bus the answer is final at once, and available() says false from the start.
    if (!m_bus.isConnected()) {
        m_present = false;
        Log::print(QStringLiteral("[Capture] no screen-cast portal: no session bus"));
        return;
    }
    // Whether a portal answers for screen casts: read once, answered later; until then a share
    // asks the portal and finds out.
    QDBusMessage get =
        QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({kScreenCast, QStringLiteral("version")});
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 25000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An error of whatever kind, a timeout included, marks the portal as absent; the version
        // number itself is only logged.
        m_present = !reply.isError();
        if (reply.isError())
            Log::print(QStringLiteral("[Capture] no screen-cast portal: ") + reply.error().name());
        else
            Log::print(QStringLiteral("[Capture] screen-cast portal version %1").arg(reply.value().variant().toUInt()));
    });
}

PortalScreenCast::~PortalScreenCast()
{
    // The asker is not told: cancel() drops the request without an answer.
    cancel();
}

bool PortalScreenCast::available() const
{
    // Unknown counts as available, so a share started before the version reply is not turned away.
    return m_present.value_or(true);
}

void PortalScreenCast::request(std::uint64_t request, const ScreenCastAsk& ask, ScreenCastAnswers& answers)
{
    // The step is deleted before refuse runs, so its callback can no longer fire for the old
    // request. If request 5 is open when 6 arrives, 5 is refused as unavailable and its session
    // closed, and then 6 takes its place.
    if (m_pending) {
        // The earlier request's step goes with its dialog; its asker hears it was refused.
        if (m_step)
            delete m_step.data();
        m_step.clear();
        refuse(ScreenCastRefusal::Kind::unavailable, QStringLiteral("replaced by a newer request"));
    }
    m_pending = std::make_unique<Pending>();
    m_pending->request = request;
    m_pending->ask = ask;
    m_pending->answers = &answers;
    Log::print(QStringLiteral("[Capture] asking the screen-cast portal (screen, %1)")
                   .arg(ask.restoreToken.isEmpty() ? QStringLiteral("no kept grant") : QStringLiteral("kept grant")));
    QVariantMap options{{QStringLiteral("session_handle_token"), PortalRequest::freshToken("vornix_session")}};
    m_step = new PortalRequest(
        m_bus, kScreenCast, QStringLiteral("CreateSession"), {}, options,
        [this](std::optional<PortalResponse> code, const QVariantMap& results, const QString& error) {
            // This has to come before the next step starts: selectSources overwrites m_step, and a
            // later stepDone would then retire the new request instead of this one.
            stepDone();
            if (!m_pending)
                return;
            // The empty case is tested first because reading the value of an empty optional is
            // undefined.
            if (!code || *code != PortalResponse::success) {
                refuse(ScreenCastRefusal::Kind::unavailable,
                       error.isEmpty() ? QStringLiteral("the portal refused a session") : error);
                return;
            }
            // From here on refuse and cancel have a session to close.
            m_pending->sessionHandle = results.value(QStringLiteral("session_handle")).toString();
            selectSources();
        },
        this);
}

void PortalScreenCast::selectSources()
{
    QVariantMap options{
        {QStringLiteral("types"), kSourceMonitor},
        {QStringLiteral("multiple"), false},
        {QStringLiteral("cursor_mode"), kCursorEmbedded},
        {QStringLiteral("persist_mode"), kPersistUntilRevoked},
    };
    // The token of an earlier grant is sent only when there is one; otherwise the key is left out
    // altogether.
    if (!m_pending->ask.restoreToken.isEmpty())
        options.insert(QStringLiteral("restore_token"), m_pending->ask.restoreToken);
    m_step = new PortalRequest(
        m_bus, kScreenCast, QStringLiteral("SelectSources"),
        {QVariant::fromValue(QDBusObjectPath(m_pending->sessionHandle))}, options,
        [this](std::optional<PortalResponse> code, const QVariantMap&, const QString& error) {
            stepDone();
            if (!m_pending)
                return;
            if (!code || *code != PortalResponse::success) {
                // An empty code never equals cancelled, so a call that failed is reported as
                // unavailable and only a real cancel as denied.
                refuse(code == PortalResponse::cancelled ? ScreenCastRefusal::Kind::denied
                                                         : ScreenCastRefusal::Kind::unavailable,
                       error.isEmpty() ? QStringLiteral("sources not selected") : error);
                return;
            }
            startSession();
        },
        this);
}

void PortalScreenCast::startSession()
{
    // The step in which the portal may ask the user. A failed call is unavailable here, but any
    // answer other than success counts as denied, unlike in the earlier steps.
    m_step = new PortalRequest(
        m_bus, kScreenCast, QStringLiteral("Start"),
        {QVariant::fromValue(QDBusObjectPath(m_pending->sessionHandle)), QString()}, {},
        [this](std::optional<PortalResponse> code, const QVariantMap& results, const QString& error) {
            stepDone();
            if (!m_pending)
                return;
            if (!code) {
                refuse(ScreenCastRefusal::Kind::unavailable, error);
                return;
            }
            if (*code != PortalResponse::success) {
                // The dialog was refused or closed: the user's "no".
                refuse(ScreenCastRefusal::Kind::denied, *code == PortalResponse::cancelled
                                                            ? QStringLiteral("the user refused the dialog")
                                                            : QStringLiteral("the dialog ended without a choice"));
                return;
            }
            // Success alone is not enough: a result without a readable stream is refused too,
            // which also closes the session.
            const auto stream = firstPortalStream(results.value(QStringLiteral("streams")));
            if (!stream) {
                refuse(ScreenCastRefusal::Kind::unavailable, QStringLiteral("the portal granted no stream"));
                return;
            }
            openRemote(stream->node, stream->width, stream->height,
                       results.value(QStringLiteral("restore_token")).toString());
        },
        this);
}

// The last step is answered by the call's own reply, not through a Request object, so no
// PortalRequest is made and m_step stays empty meanwhile. Cancelling cannot take this call back;
// its reply is checked against the request number instead.
void PortalScreenCast::openRemote(uint32_t node, int width, int height, const QString& token)
{
    QDBusMessage open = QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                                       kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    open.setArguments({QVariant::fromValue(QDBusObjectPath(m_pending->sessionHandle)), QVariantMap{}});
    const std::uint64_t request = m_pending->request;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(open, 25000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request, node, width, height, token](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                // If request 5 was cancelled and 6 has begun, the reply for 5 sees a different
                // number and leaves 6 alone.
                if (!m_pending || m_pending->request != request)
                    return;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
                if (reply.isError() || !reply.value().isValid()) {
                    refuse(ScreenCastRefusal::Kind::unavailable,
                           QStringLiteral("no PipeWire connection: ") + reply.error().message());
                    return;
                }
                // The reply's descriptor closes with it: the session keeps a copy of its own.
                const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
                // Taking the request out of m_pending first hands the session over: a later
                // cancel() or request() no longer closes it. It also leaves this object idle
                // before the asker is called, so the asker may start a new request from within its
                // answer.
                auto pending = std::move(m_pending);
                auto session = std::make_shared<ScreenCastSession>(fd, pending->sessionHandle);
                ScreenCastStream stream;
                stream.grabbers = PipeWireScreenGrabber::factory(session, node, width, height);
                stream.width = width;
                stream.height = height;
                stream.restoreToken = token;
                Log::print(
                    QStringLiteral("[Capture] screen cast granted: node %1, %2x%3").arg(node).arg(width).arg(height));
                pending->answers->screenCastGranted(pending->request, std::move(stream));
            });
}

// The common end of a failed request. Emptying m_pending first makes a second call do nothing, and
// the asker is told last, when the session is closed and a new request can be taken.
void PortalScreenCast::refuse(ScreenCastRefusal::Kind kind, const QString& detail)
{
    auto pending = std::move(m_pending);
    if (!pending)
        return;
    closeSession(pending->sessionHandle);
    Log::print(
        QStringLiteral("[Capture] screen cast refused (%1): %2")
            .arg(kind == ScreenCastRefusal::Kind::denied ? QStringLiteral("denied") : QStringLiteral("unavailable"),
                 detail));
    pending->answers->screenCastRefused(pending->request, ScreenCastRefusal{kind, detail});
}

void PortalScreenCast::stepDone()
{
    if (m_step)
        m_step->deleteLater();
    // Cleared at once, not when the deletion happens, so that a cancel() made while the callback
    // is still running cannot delete the request beneath it.
    m_step.clear();
}

void PortalScreenCast::cancel()
{
    if (m_step) {
        // Deleting it closes a dialog that is still up.
        delete m_step.data();
    }
    m_step.clear();
    // With no step open there may still be a request waiting for its PipeWire connection; dropping
    // it here makes that reply do nothing.
    if (auto pending = std::move(m_pending))
        closeSession(pending->sessionHandle);
}

void PortalScreenCast::closeSession(const QString& handle)
{
    // Before CreateSession has answered there is no session, and no object path to send the call
    // to.
    if (handle.isEmpty())
        return;
    // Sent without waiting for a reply, so a failure to close goes unnoticed here.
    m_bus.send(QDBusMessage::createMethodCall(QLatin1String(kPortalService), handle,
                                              QStringLiteral("org.freedesktop.portal.Session"),
                                              QStringLiteral("Close")));
}

} // namespace vornix::platform::portal
