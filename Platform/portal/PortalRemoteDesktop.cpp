/*
 * Obtains a remote-desktop session from the portal and sends pointer and keyboard input into it.
 * start() runs a chain on the main thread, CreateSession, SelectDevices, SelectSources and Start,
 * where each answer launches the next request and any failure ends in refuse(). Once the state is
 * granted, the pointer and keyboard methods all go through notify(), which may run on another
 * thread; the session, devices and node it shares with the chain are therefore guarded by m_lock.
 */
#include "Platform/portal/PortalRemoteDesktop.h"

#include "Platform/Log.h"
#include "Platform/portal/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

namespace vornix::platform::portal {

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

constexpr uint kKeyboard = 1;
constexpr uint kPointer = 2;
constexpr uint kSourceMonitor = 1;
constexpr int kLeftShiftCode = 42;

} // namespace

PortalRemoteDesktop::PortalRemoteDesktop(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
}

// The session is closed here whatever the state: refuse() leaves it open, so a refused one also
// ends at this point.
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
    // Only the step from idle to asking goes through. Calls made while asking, after the grant or
    // after a refusal do nothing, so one object asks its user at most once.
    if (!m_state.compare_exchange_strong(idle, State::asking))
        return;
    Log::print(QStringLiteral("[Input] asking the remote-desktop portal for the pointer and keyboard"));
    m_step = new PortalRequest(
        m_bus, kRemoteDesktop, QStringLiteral("CreateSession"), {},
        {{QStringLiteral("session_handle_token"), PortalRequest::freshToken("vornix_input")}},
        [this](std::optional<PortalResponse> code, const QVariantMap& results, const QString& error) {
            // Must come before the next request is made: it clears m_step, and called later it
            // would throw away the new request instead of the finished one.
            stepDone();
            if (code != PortalResponse::success) {
                refuse(error.isEmpty() ? QStringLiteral("no session") : error);
                return;
            }
            const QString session = results.value(QStringLiteral("session_handle")).toString();
            {
                // The lock is held for the assignment alone, because selectDevices() takes it
                // again through sessionPath().
                std::lock_guard guard(m_lock);
                m_session = session;
            }
            selectDevices();
        },
        this);
}

// Wrapped as an object path because D-Bus tells that type from a plain string, and the portal's
// methods expect the path.
QVariant PortalRemoteDesktop::sessionPath() const
{
    std::lock_guard guard(m_lock);
    return QVariant::fromValue(QDBusObjectPath(m_session));
}

void PortalRemoteDesktop::selectDevices()
{
    m_step = new PortalRequest(
        m_bus, kRemoteDesktop, QStringLiteral("SelectDevices"), {sessionPath()},
        {{QStringLiteral("types"), kKeyboard | kPointer}},
        [this](std::optional<PortalResponse> code, const QVariantMap&, const QString& error) {
            stepDone();
            if (code != PortalResponse::success) {
                refuse(error.isEmpty() ? QStringLiteral("devices not selected") : error);
                return;
            }
            selectSources();
        },
        this);
}

void PortalRemoteDesktop::selectSources()
{
    // A monitor stream, so that absolute pointer motion has a place on it.
    m_step = new PortalRequest(
        m_bus, kScreenCast, QStringLiteral("SelectSources"), {sessionPath()},
        {{QStringLiteral("types"), kSourceMonitor}, {QStringLiteral("multiple"), false}},
        [this](std::optional<PortalResponse> code, const QVariantMap&, const QString& error) {
            stepDone();
            if (code != PortalResponse::success) {
                refuse(error.isEmpty() ? QStringLiteral("sources not selected") : error);
                return;
            }
            startSession();
        },
        this);
}

void PortalRemoteDesktop::startSession()
{
    m_step = new PortalRequest(
        m_bus, kRemoteDesktop, QStringLiteral("Start"), {sessionPath(), QString()}, {},
        [this](std::optional<PortalResponse> code, const QVariantMap& results, const QString& error) {
            stepDone();
            // No code at all means the request itself failed, and the error says how. A code other
            // than success is an answer from the desktop, reported as the user's refusal.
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
            // One device is enough. With the pointer alone (devices 2) the session is granted, and
            // notify() then returns false for keys.
            if ((devices & (kKeyboard | kPointer)) == 0) {
                refuse(QStringLiteral("remote interaction was left off"));
                return;
            }
            Log::print(QStringLiteral("[Input] remote-desktop portal granted (devices %1)").arg(devices));
            // Set after the devices and the node are stored, so that a thread which sees granted
            // also finds them. It also has to precede the two key calls below, which notify()
            // would otherwise drop.
            m_state = State::granted;
            // The desktop drops the first key of a session (its keyboard's focus comes after it):
            // a throw-away modifier takes that place now, long before the first key of a peer.
            keyboardKeycode(kLeftShiftCode, true);
            keyboardKeycode(kLeftShiftCode, false);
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
    // Deleted later, not now, because this runs inside the request's own callback.
    if (m_step)
        m_step->deleteLater();
    m_step.clear();
}

// Sends one input call. False means that the session is not granted, that the user left this
// device out, or that the message could not be queued; true does not say that the desktop acted on
// it.
bool PortalRemoteDesktop::notify(const char* method, const QVariantList& arguments, uint device)
{
    if (m_state.load() != State::granted)
        return false;
    QString session;
    {
        std::lock_guard guard(m_lock);
        if ((m_devices & device) == 0)
            return false;
        // Copied so that the lock is free again before the message is built and sent.
        session = m_session;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                                          kRemoteDesktop, QLatin1String(method));
    // Every one of these portal methods starts with the session and a map of options, left empty
    // here; the method's own arguments follow.
    QVariantList all{QVariant::fromValue(QDBusObjectPath(session)), QVariantMap{}};
    all.append(arguments);
    message.setArguments(all);
    // No reply is waited for: the input goes in the order it is sent.
    message.setAutoStartService(false);
    return m_bus.send(message);
}

bool PortalRemoteDesktop::pointerMotionAbsolute(double x, double y)
{
    // Coordinates are relative to the stream that Start returned, so its node goes along with
    // them.
    uint32_t node = 0;
    {
        std::lock_guard guard(m_lock);
        node = m_node;
    }
    return notify("NotifyPointerMotionAbsolute", {QVariant::fromValue(uint(node)), x, y}, kPointer);
}

bool PortalRemoteDesktop::pointerButton(int evdevButton, bool down)
{
    // The casts matter: Qt marshals int and uint as different D-Bus types, and the portal takes
    // the code as signed and the state as unsigned. The calls below follow the same pattern.
    return notify("NotifyPointerButton", {evdevButton, uint(down ? 1 : 0)}, kPointer);
}

bool PortalRemoteDesktop::pointerAxisDiscrete(bool horizontal, int steps)
{
    // Axis 0 is vertical and 1 horizontal.
    return notify("NotifyPointerAxisDiscrete", {uint(horizontal ? 1 : 0), steps}, kPointer);
}

bool PortalRemoteDesktop::keyboardKeycode(int evdevCode, bool down)
{
    return notify("NotifyKeyboardKeycode", {evdevCode, uint(down ? 1 : 0)}, kKeyboard);
}

bool PortalRemoteDesktop::keyboardKeysym(uint32_t keysym, bool down)
{
    // The portal takes the keysym as a signed number; the largest Unicode one, 0x0110FFFF, still
    // fits.
    return notify("NotifyKeyboardKeysym", {int(keysym), uint(down ? 1 : 0)}, kKeyboard);
}

} // namespace vornix::platform::portal
