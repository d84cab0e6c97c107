#include "Platform/portal/PortalRemoteDesktop.h"

#include "Platform/Log.h"
#include "Platform/portal/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QThread>

namespace vornix::platform::portal {

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

constexpr uint kKeyboard = 1;
constexpr uint kPointer = 2;
constexpr uint kSourceMonitor = 1;
constexpr int kLeftShiftCode = 42;
// How long one input event waits for the portal to take it (it answers in a millisecond or two).
constexpr int kNotifyAnswerMs = 1000;

} // namespace

PortalRemoteDesktop::PortalRemoteDesktop(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
}

PortalRemoteDesktop::~PortalRemoteDesktop()
{
    if (m_step)
        delete m_step.data(); // a dialog still up goes with it
    std::lock_guard guard(m_lock);
    if (!m_session.isEmpty()) {
        m_bus.send(QDBusMessage::createMethodCall(QLatin1String(kPortalService), m_session,
                                                  QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")));
    }
}

void PortalRemoteDesktop::start()
{
    State idle = State::idle;
    if (!m_state.compare_exchange_strong(idle, State::asking))
        return;
    Log::print(QStringLiteral("[Input] asking the remote-desktop portal for the pointer and keyboard"));
    m_step = new PortalRequest(
        m_bus, kRemoteDesktop, QStringLiteral("CreateSession"), {},
        {{QStringLiteral("session_handle_token"), PortalRequest::freshToken("vornix_input")}},
        [this](std::optional<PortalResponse> code, const QVariantMap& results, const QString& error) {
            stepDone();
            if (code != PortalResponse::success) {
                refuse(error.isEmpty() ? QStringLiteral("no session") : error);
                return;
            }
            const QString session = results.value(QStringLiteral("session_handle")).toString();
            {
                std::lock_guard guard(m_lock);
                m_session = session;
            }
            selectDevices();
        },
        this);
}

QVariant PortalRemoteDesktop::sessionPath() const
{
    std::lock_guard guard(m_lock);
    return QVariant::fromValue(QDBusObjectPath(m_session));
}

void PortalRemoteDesktop::sessionStep(const QString& interface, const QString& method, const QVariantMap& options,
                                      const QString& failure, void (PortalRemoteDesktop::*next)())
{
    m_step = new PortalRequest(
        m_bus, interface, method, {sessionPath()}, options,
        [this, failure, next](std::optional<PortalResponse> code, const QVariantMap&, const QString& error) {
            stepDone();
            if (code != PortalResponse::success) {
                refuse(error.isEmpty() ? failure : error);
                return;
            }
            (this->*next)();
        },
        this);
}

void PortalRemoteDesktop::selectDevices()
{
    sessionStep(kRemoteDesktop, QStringLiteral("SelectDevices"), {{QStringLiteral("types"), kKeyboard | kPointer}},
                QStringLiteral("devices not selected"), &PortalRemoteDesktop::selectSources);
}

void PortalRemoteDesktop::selectSources()
{
    // A monitor stream, so that absolute pointer motion has a place on it.
    sessionStep(kScreenCast, QStringLiteral("SelectSources"),
                {{QStringLiteral("types"), kSourceMonitor}, {QStringLiteral("multiple"), false}},
                QStringLiteral("sources not selected"), &PortalRemoteDesktop::startSession);
}

void PortalRemoteDesktop::startSession()
{
    m_step = new PortalRequest(
        m_bus, kRemoteDesktop, QStringLiteral("Start"), {sessionPath(), QString()}, {},
        [this](std::optional<PortalResponse> code, const QVariantMap& results, const QString& error) {
            stepDone();
            if (!code) {
                refuse(error);
                return;
            }
            if (*code != PortalResponse::success) {
                refuse(QStringLiteral("the user did not allow remote interaction"));
                return;
            }
            const uint devices = results.value(QStringLiteral("devices")).toUInt();
            const auto stream = firstPortalStream(results.value(QStringLiteral("streams")));
            {
                std::lock_guard guard(m_lock);
                m_devices = devices;
                m_node = stream ? stream->node : 0;
            }
            if ((devices & (kKeyboard | kPointer)) == 0) {
                refuse(QStringLiteral("remote interaction was left off"));
                return;
            }
            Log::print(QStringLiteral("[Input] remote-desktop portal granted (devices %1)").arg(devices));
            m_state = State::granted;
            // The desktop drops the first key of a session (its keyboard's focus comes after it):
            // a throw-away modifier takes that place now, long before the first key of a peer. Its
            // release goes once the portal took the press, so the two cannot cross.
            if (const auto press = notifyMessage("NotifyKeyboardKeycode", {kLeftShiftCode, 1u}, kKeyboard)) {
                auto* taken = new QDBusPendingCallWatcher(m_bus.asyncCall(*press, kNotifyAnswerMs), this);
                connect(taken, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
                    call->deleteLater();
                    keyboardKeycode(kLeftShiftCode, false);
                });
            }
        },
        this);
}

void PortalRemoteDesktop::refuse(const QString& why)
{
    Log::print(QStringLiteral("[Input] remote-desktop portal refused: ") + why);
    m_state = State::refused;
}

void PortalRemoteDesktop::stepDone()
{
    if (m_step)
        m_step->deleteLater();
    m_step.clear();
}

std::optional<QDBusMessage> PortalRemoteDesktop::notifyMessage(const char* method, const QVariantList& arguments,
                                                               uint device) const
{
    if (m_state.load() != State::granted)
        return std::nullopt;
    QString session;
    {
        std::lock_guard guard(m_lock);
        if ((m_devices & device) == 0)
            return std::nullopt;
        session = m_session;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                                          kRemoteDesktop, QLatin1String(method));
    QVariantList all{QVariant::fromValue(QDBusObjectPath(session)), QVariantMap{}};
    all.append(arguments);
    message.setArguments(all);
    message.setAutoStartService(false);
    return message;
}

bool PortalRemoteDesktop::notify(const char* method, const QVariantList& arguments, uint device)
{
    const auto made = notifyMessage(method, arguments, device);
    if (!made)
        return false;
    const QDBusMessage& message = *made;
    const auto* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        // Never waited for on the main thread: what goes from there (the held keys let go at the
        // end) does not depend on its order.
        return m_bus.send(message);
    }
    // The portal hands each call to a worker thread of its own, so calls sent back to back may
    // reach the desktop out of order (a press before the motion to its place, a key's release
    // before its press). It has passed a call on to the desktop when it answers it: each event
    // waits for the answer to the one before, on the input's own thread.
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, kNotifyAnswerMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const uint64_t failed = ++m_failedNotifies;
        if (failed < 4 || failed % 100 == 0) {
            Log::print(QStringLiteral("[Input] the remote-desktop portal refused %1 (#%2): %3")
                           .arg(QLatin1String(method))
                           .arg(failed)
                           .arg(reply.errorMessage()));
        }
        return false;
    }
    return true;
}

bool PortalRemoteDesktop::pointerMotionAbsolute(double x, double y)
{
    uint32_t node = 0;
    {
        std::lock_guard guard(m_lock);
        node = m_node;
    }
    return notify("NotifyPointerMotionAbsolute", {QVariant::fromValue(uint(node)), x, y}, kPointer);
}

bool PortalRemoteDesktop::pointerButton(int evdevButton, bool down)
{
    return notify("NotifyPointerButton", {evdevButton, uint(down ? 1 : 0)}, kPointer);
}

bool PortalRemoteDesktop::pointerAxisDiscrete(bool horizontal, int steps)
{
    return notify("NotifyPointerAxisDiscrete", {uint(horizontal ? 1 : 0), steps}, kPointer);
}

bool PortalRemoteDesktop::keyboardKeycode(int evdevCode, bool down)
{
    return notify("NotifyKeyboardKeycode", {evdevCode, uint(down ? 1 : 0)}, kKeyboard);
}

bool PortalRemoteDesktop::keyboardKeysym(uint32_t keysym, bool down)
{
    return notify("NotifyKeyboardKeysym", {int(keysym), uint(down ? 1 : 0)}, kKeyboard);
}

} // namespace vornix::platform::portal
