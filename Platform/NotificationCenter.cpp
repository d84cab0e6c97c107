#include "Platform/NotificationCenter.h"

#include "Platform/MainQueue.h"

#include <vector>

namespace vornix::platform {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Observer observer)
{
    std::lock_guard guard(m_lock);
    const Token token = m_nextToken++;
    m_observers.emplace(token, std::make_pair(name, std::move(observer)));
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard guard(m_lock);
    m_observers.erase(token);
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    Notification n{name, userInfo};
    if (MainQueue::isMainThread()) {
        deliver(n);
    } else {
        MainQueue::async([this, n] { deliver(n); });
    }
}

void NotificationCenter::deliver(const Notification& n)
{
    // Copy the matching observers first: an observer may add or remove observers.
    std::vector<std::pair<Token, Observer>> targets;
    {
        std::lock_guard guard(m_lock);
        for (const auto& [token, entry] : m_observers) {
            if (entry.first == n.name) {
                targets.emplace_back(token, entry.second);
            }
        }
    }
    for (const auto& [token, observer] : targets) {
        bool stillThere = false;
        {
            std::lock_guard guard(m_lock);
            stillThere = m_observers.count(token) != 0;
        }
        if (stillThere && observer) {
            observer(n);
        }
    }
}

ScopedObserver::ScopedObserver(const QString& name, NotificationCenter::Observer observer, NotificationCenter& center)
    : m_center(&center)
    , m_token(center.addObserver(name, std::move(observer)))
{
}

ScopedObserver::~ScopedObserver()
{
    if (m_center != nullptr) {
        m_center->removeObserver(m_token);
    }
}

ScopedObserver::ScopedObserver(ScopedObserver&& other) noexcept : m_center(other.m_center), m_token(other.m_token)
{
    other.m_center = nullptr;
}

ScopedObserver& ScopedObserver::operator=(ScopedObserver&& other) noexcept
{
    if (this != &other) {
        if (m_center != nullptr) {
            m_center->removeObserver(m_token);
        }
        m_center = other.m_center;
        m_token = other.m_token;
        other.m_center = nullptr;
    }
    return *this;
}

} // namespace vornix::platform
