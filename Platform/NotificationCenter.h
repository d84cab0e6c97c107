#pragma once
// In-process notification centre: named notifications with a user-info map, delivered to
// observers on the main thread (at once when posted there, else by a queued hop).
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <mutex>

namespace vornix::platform {

struct Notification {
    QString name;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& defaultCenter();

    // Returns a token for removeObserver(). Observers run on the main thread.
    Token addObserver(const QString& name, Observer observer);
    void removeObserver(Token token);
    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    void deliver(const Notification& n);

    std::mutex m_lock; // guards m_observers and m_nextToken
    std::map<Token, std::pair<QString, Observer>> m_observers;
    Token m_nextToken = 1;
};

// Removes its observer when destroyed.
class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(const QString& name, NotificationCenter::Observer observer,
                   NotificationCenter& center = NotificationCenter::defaultCenter());
    ~ScopedObserver();
    ScopedObserver(ScopedObserver&& other) noexcept;
    ScopedObserver& operator=(ScopedObserver&& other) noexcept;
    ScopedObserver(const ScopedObserver&) = delete;
    ScopedObserver& operator=(const ScopedObserver&) = delete;

private:
    NotificationCenter* m_center = nullptr;
    NotificationCenter::Token m_token = 0;
};

} // namespace vornix::platform
