/*
 * Sends one portal method call and turns whatever comes back into at most one run of the caller's
 * callback. The constructor subscribes to the predicted request path before it sends the call;
 * after that an answer arrives through onResponse and a failed call through the reply watcher.
 * Both end in finish, which empties m_done. An empty m_done therefore marks a finished request,
 * and the destructor reads it to decide whether the portal still has something to close.
 */
#include "Platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

namespace vornix::platform::portal {

namespace {

// The portal's dialogs wait for a person: no reply timeout of ours cuts them short.
constexpr int kCallTimeoutMs = 30000;

// /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER our unique name without ':' and
// with '.' as '_'.
QString requestPath(const QDBusConnection& bus, const QString& token)
{
    // With the unique name ":1.42" and the token "vornix_7" the path ends in
    // "/request/1_42/vornix_7".
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPortalPath), sender, token);
}

} // namespace

// Start's "streams": a(ua{sv}), each stream's node with its properties ("size" is (ii)).
std::optional<PortalStream> firstPortalStream(const QVariant& streams)
{
    // A missing "streams" entry arrives as an invalid QVariant and ends here as none.
    if (!streams.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    std::optional<PortalStream> first;
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalStream info;
        QVariantMap properties;
        argument.beginStructure();
        // Reads must follow the order of the signature, node first and then the property map,
        // because the argument is a forward-only stream.
        argument >> info.node >> properties;
        argument.endStructure();
        const QVariant size = properties.value(QStringLiteral("size"));
        // Without a readable "size" the width and height keep their 0, which callers take as
        // unknown.
        if (size.canConvert<QDBusArgument>()) {
            const QDBusArgument pair = size.value<QDBusArgument>();
            pair.beginStructure();
            pair >> info.width >> info.height;
            pair.endStructure();
        }
        // Later streams are still read, so that the array is consumed to its end, but they are
        // dropped.
        if (!first)
            first = info;
    }
    argument.endArray();
    return first;
}

QString PortalRequest::freshToken(const char* prefix)
{
    // The 64-bit number is written in decimal, so the token keeps to the allowed characters as
    // long as the prefix does.
    return QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(QRandomGenerator::global()->generate64());
}

PortalRequest::PortalRequest(QDBusConnection bus, const QString& interface, const QString& method,
                             QVariantList arguments, QVariantMap options, Done done, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_done(std::move(done))
{
    const QString token = freshToken("vornix");
    options.insert(QStringLiteral("handle_token"), token);
    m_path = requestPath(m_bus, token);
    m_subscribed =
        m_bus.connect(QLatin1String(kPortalService), m_path, QStringLiteral("org.freedesktop.portal.Request"),
                      QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    // Calling back from inside the constructor would reach the owner before its own pointer to
    // this request is set.
    if (!m_subscribed) {
        // Finished on a later turn, as an answer would be.
        QMetaObject::invokeMethod(
            this, [this] { finish(std::nullopt, {}, QStringLiteral("cannot watch the portal's answer")); },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath), interface, method);
    // The options go last: Start, for example, sends the session handle, a string and then this
    // map.
    arguments.append(options);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError()) {
            finish(std::nullopt, {}, reply.error().name() + QStringLiteral(": ") + reply.error().message());
            return;
        }
        // An older portal may answer at another path than the one we predicted.
        const QString path = reply.value().path();
        // An empty m_done means the answer already came before this reply, so there is nothing
        // left to watch for.
        if (!path.isEmpty() && path != m_path && m_done) {
            m_bus.disconnect(QLatin1String(kPortalService), m_path, QStringLiteral("org.freedesktop.portal.Request"),
                             QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
            m_path = path;
            m_subscribed =
                m_bus.connect(QLatin1String(kPortalService), m_path, QStringLiteral("org.freedesktop.portal.Request"),
                              QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        }
    });
}

PortalRequest::~PortalRequest()
{
    if (m_subscribed) {
        m_bus.disconnect(QLatin1String(kPortalService), m_path, QStringLiteral("org.freedesktop.portal.Request"),
                         QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    }
    // A callback that was never run means the request is still open at the portal; after an answer
    // no Close is sent.
    if (m_done) {
        // Nobody waits any more: the dialog, if one is up, goes.
        QDBusMessage close =
            QDBusMessage::createMethodCall(QLatin1String(kPortalService), m_path,
                                           QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"));
        m_bus.send(close);
    }
}

void PortalRequest::onResponse(uint code, const QVariantMap& results)
{
    // Codes beyond the known range count as other, so 7 becomes other while 1 stays cancelled.
    const auto known =
        code <= static_cast<uint>(PortalResponse::other) ? static_cast<PortalResponse>(code) : PortalResponse::other;
    finish(known, results, {});
}

void PortalRequest::finish(std::optional<PortalResponse> code, const QVariantMap& results, const QString& error)
{
    if (!m_done)
        return;
    // The callback is moved out first, so a second answer or a late call error finds m_done empty
    // and is dropped. Nothing of this object is touched after the callback returns.
    auto done = std::exchange(m_done, {});
    done(code, results, error);
}

} // namespace vornix::platform::portal
