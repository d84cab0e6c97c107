#pragma once
// Desktop notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Every call is asynchronous: a service that does not answer never stalls the
// caller, and the caller learns whether the notice was shown so it can fall back to a toast.
//
// Main thread only (replies arrive there).
#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QObject;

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
    QDBusConnection& bus();
    // Logs each kind of failure once: a desktop without the service fails the same way every time.
    void failed(const QString& kind, const QString& detail);
    // Runs `work` on a later turn, as a reply would.
    void later(std::function<void()> work);

    std::optional<QDBusConnection> m_bus;
    // Parent of the pending calls: replies that come after this poster went are dropped.
    std::unique_ptr<QObject> m_context;
    std::set<QString> m_loggedFailures;
};

} // namespace vornix::platform
