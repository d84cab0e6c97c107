/*
 * Keeps secrets in a map from service and account to a value and its marker, and reports outcomes
 * as SecretStatus codes. Every request looks at the refusing switch first and leaves the map
 * untouched when it is set; otherwise it holds m_lock for the whole lookup or change.
 */
#pragma once
// Secret storage in memory, for a test's own credential store: one item per service and account,
// and a switch that refuses every request, as a keyring whose unlock prompt was dismissed.
#include "Platform/SecretBackend.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace vornix::test {

class MemorySecrets final : public platform::SecretBackend {
public:
    platform::SecretSearch find(const QString& service, const QString& account, bool withValue) override
    {
        if (refusing) {
            return {platform::SecretStatus::promptDismissed, std::nullopt};
        }
        std::lock_guard guard(m_lock);
        auto it = m_items.find({service, account});
        if (it == m_items.end()) {
            return {platform::SecretStatus::itemNotFound, std::nullopt};
        }
        // The marker comes back either way; without withValue the value is left out, so a caller
        // can learn that an item exists without receiving its secret.
        return {platform::SecretStatus::success,
                platform::StoredSecret{withValue ? std::optional<QString>(it->second.first) : std::nullopt,
                                       it->second.second}};
    }
    int add(const QString& service, const QString& account, const QString& marker, const QString& value) override
    {
        if (refusing) {
            return platform::SecretStatus::promptDismissed;
        }
        std::lock_guard guard(m_lock);
        // Overwrites an item already stored under this pair, marker included, and still reports
        // success.
        m_items[{service, account}] = {value, marker};
        return platform::SecretStatus::success;
    }
    int update(const QString& service, const QString& account, const QString& value) override
    {
        if (refusing) {
            return platform::SecretStatus::promptDismissed;
        }
        std::lock_guard guard(m_lock);
        auto it = m_items.find({service, account});
        if (it == m_items.end()) {
            return platform::SecretStatus::itemNotFound;
        }
        // Replaces the value alone; the marker given to add() stays.
        it->second.first = value;
        return platform::SecretStatus::success;
    }
    int remove(const QString& service, const QString& account) override
    {
        if (refusing) {
            return platform::SecretStatus::promptDismissed;
        }
        std::lock_guard guard(m_lock);
        return m_items.erase({service, account}) != 0 ? platform::SecretStatus::success
                                                      : platform::SecretStatus::itemNotFound;
    }

    // Atomic because requests read it before taking m_lock, so a test can flip it while other
    // threads use the store.
    std::atomic<bool> refusing{false};

private:
    std::mutex m_lock;                                                          // guards m_items
    std::map<std::pair<QString, QString>, std::pair<QString, QString>> m_items; // value, marker
};

} // namespace vornix::test
