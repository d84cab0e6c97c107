#pragma once
// One remote-desktop portal session (org.freedesktop.portal.RemoteDesktop) that puts a controlling
// peer's pointer and keys into a Wayland desktop: CreateSession, SelectDevices (keyboard and
// pointer), SelectSources (the monitor, whose stream absolute pointer motion is placed on) and
// Start, where the desktop asks its user ("Allow remote interaction"). Each step is answered
// through its Request object; nothing waits for the user.
//
// start() and the end run on the main thread; the notify calls may come from any thread (the
// control channel's): they only send a message on the bus, and do nothing before the desktop
// granted the session or after it ended.
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vornix::platform::portal {

class PortalRequest;

class PortalRemoteDesktop final : public QObject {
    Q_OBJECT
public:
    enum class State { idle, asking, granted, refused };

    explicit PortalRemoteDesktop(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalRemoteDesktop() override; // closes the session

    // Asks the desktop for the session once; later calls do nothing. Main thread.
    void start();
    State state() const { return m_state.load(); }

    // Any thread. False when nothing was sent (not granted, or no pointer/keyboard was allowed).
    bool pointerMotionAbsolute(double x, double y);
    bool pointerButton(int evdevButton, bool down);
    bool pointerAxisDiscrete(bool horizontal, int steps);
    bool keyboardKeycode(int evdevCode, bool down);
    bool keyboardKeysym(uint32_t keysym, bool down);

private:
    void selectDevices();
    void selectSources();
    void startSession();
    QVariant sessionPath() const;
    void refuse(const QString& why);
    void stepDone();
    bool notify(const char* method, const QVariantList& arguments, uint device);

    QDBusConnection m_bus;
    std::atomic<State> m_state{State::idle};
    QPointer<PortalRequest> m_step; // main thread only
    mutable std::mutex m_lock;      // guards the three below
    QString m_session;
    uint32_t m_node = 0;
    uint m_devices = 0; // 1 keyboard, 2 pointer, as the desktop granted them
};

} // namespace vornix::platform::portal
