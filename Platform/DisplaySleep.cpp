/*
 * Holds off the screen saver through the desktop's D-Bus service. inhibit() asks for a hold and
 * hands the returned cookie to its callback; the caller keeps that cookie and gives it to
 * uninhibit() to end the hold. Nothing here remembers which holds are open. Both calls share the
 * one DBusService member, which also receives the failure reports.
 */
#include "Platform/DisplaySleep.h"

#include <QDBusPendingReply>

namespace vornix::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kApplication = QStringLiteral("Vornix");
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor() : ScreenSaverInhibitor(std::optional<QDBusConnection>()) {}

ScreenSaverInhibitor::ScreenSaverInhibitor(const QDBusConnection& bus)
    : ScreenSaverInhibitor(std::optional<QDBusConnection>(bus))
{
}

ScreenSaverInhibitor::ScreenSaverInhibitor(std::optional<QDBusConnection> bus)
    : m_service(std::move(bus), {kService, kPath, kInterface}, QStringLiteral("display sleep hold"), replyTimeoutMs)
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() = default;

void ScreenSaverInhibitor::inhibit(const QString& reason, Done done)
{
    if (!m_service.isConnected()) {
        m_service.noBus();
        // Answered on a later turn like a real reply, so callers see one order of events.
        m_service.later([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    // The callback moves into the reply handler, which runs it on each of its three paths, with an
    // empty result for an error or a reply of the wrong type.
    m_service.call(QStringLiteral("Inhibit"), {kApplication, reason},
                   [this, done = std::move(done)](const QDBusPendingCall& call) {
                       const QDBusPendingReply<quint32> reply = call;
                       if (reply.isError()) {
                           m_service.failed(reply.error().name(), reply.error().message());
                           done(std::nullopt);
                           return;
                       }
                       // A reply of another shape is an error of its own kind in QtDBus.
                       if (!reply.isValid()) {
                           m_service.failed(QStringLiteral("bad reply"), QStringLiteral("no cookie in the answer"));
                           done(std::nullopt);
                           return;
                       }
                       // The cookie is passed on as it came, zero included, so callers must test
                       // whether the optional holds a value and not whether the number is zero.
                       done(reply.value());
                   });
}

// The caller gets no result; a failed call is only reported to m_service. Without a bus the
// request is dropped and not reported.
void ScreenSaverInhibitor::uninhibit(quint32 id)
{
    if (!m_service.isConnected()) {
        return;
    }
    // The cookie must travel as an unsigned 32-bit integer, the type Inhibit returned it in.
    m_service.call(QStringLiteral("UnInhibit"), {QVariant::fromValue(id)}, [this](const QDBusPendingCall& call) {
        if (call.isError()) {
            m_service.failed(call.error().name(), call.error().message());
        }
    });
}

} // namespace vornix::platform
