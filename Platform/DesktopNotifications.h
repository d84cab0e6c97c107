#pragma once
// Desktop notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Every call is asynchronous: a service that does not answer never stalls the
// caller, and the caller learns whether the notice was shown so it can fall back to a toast.
//
// Main thread only (replies arrive there).
#include "Platform/DBusService.h"

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>

namespace vornix::platform {

// The seam notice posters are built on.
class DesktopNotifier {
public:
    // Whether the desktop took the notice.
    using Done = std::function<void(bool delivered)>;
    // The notification server's name, or none when no service answers.
    using ServerDone = std::function<void(std::optional<QString> server)>;

    virtual ~DesktopNotifier() = default;
    // Shows a notice; `done` runs once, on a later turn.
    virtual void post(const QString& title, const QString& body, Done done) = 0;
    // Asks which notification service the desktop runs; `done` runs once, on a later turn.
    virtual void probe(ServerDone done) = 0;
};

class DesktopNotifications final : public DesktopNotifier {
public:
    // The session bus, looked up on first use.
    DesktopNotifications();
    explicit DesktopNotifications(const QDBusConnection& bus);
    ~DesktopNotifications() override;
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    void post(const QString& title, const QString& body, Done done) override;
    void probe(ServerDone done) override;

    // How long a call may wait for the service's answer before it counts as not answered.
    static constexpr int replyTimeoutMs = 5000;
    // Longest title and body handed to the service: peer-supplied names end up here.
    static constexpr int maxTitleChars = 200;
    static constexpr int maxBodyChars = 1000;

private:
    explicit DesktopNotifications(std::optional<QDBusConnection> bus);

    DBusService m_service;
};

} // namespace vornix::platform
