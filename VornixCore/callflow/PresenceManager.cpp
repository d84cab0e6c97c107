/*
 * Keeps one list of people, made of fetched contacts and users named by presence, and gives each a
 * status. A presence list fills two id sets, online and in call, and statusOf derives a status
 * from them, both for presence and for fetched contacts. Each update builds a whole new list and
 * hands it to assign, which alone replaces the list and posts the notification. applyPresence and
 * mergeFetchedFriends store their sets and flags before that post. The static Friend helpers order
 * and group a list for display.
 */
#include "VornixCore/callflow/PresenceManager.h"

#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/VUru.h"

#include <algorithm>

namespace vornix::callflow {

namespace {
bool isOffline(const Friend& f)
{
    return f.status == Friend::Status::offline;
}
} // namespace

std::vector<Friend> Friend::sortedForDisplay(std::vector<Friend> friends)
{
    // Compare composed forms by code point; UTF-16 order differs above U+FFFF.
    std::vector<std::pair<QList<uint>, std::size_t>> keys;
    keys.reserve(friends.size());
    for (std::size_t i = 0; i < friends.size(); ++i) {
        keys.emplace_back(friends[i].name.normalized(QString::NormalizationForm_C).toUcs4(), i);
    }
    std::vector<std::size_t> order(friends.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Indices are sorted, not the friends, so the comparator can still read statuses and keys by
    // original position; the friends are moved out only afterwards. With "b" offline, "Z" online
    // and "a" in a call the result is Z, a, b: offline goes last, and Z (0x5A) comes before a
    // (0x61).
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool aOff = isOffline(friends[a]);
        const bool bOff = isOffline(friends[b]);
        if (aOff != bOff) {
            return !aOff;
        }
        return std::lexicographical_compare(keys[a].first.begin(), keys[a].first.end(), keys[b].first.begin(),
                                            keys[b].first.end());
    });
    std::vector<Friend> sorted;
    sorted.reserve(friends.size());
    for (auto i : order) {
        sorted.push_back(std::move(friends[i]));
    }
    return sorted;
}

std::pair<std::vector<Friend>, std::vector<Friend>> Friend::splitByAvailability(const std::vector<Friend>& friends,
                                                                                const std::set<QString>& callPeerIds)
{
    std::pair<std::vector<Friend>, std::vector<Friend>> split;
    for (const auto& f : friends) {
        // Someone presence reports offline stays in the first group while their id is among the
        // call's peers.
        if (!isOffline(f) || callPeerIds.count(f.id) > 0) {
            split.first.push_back(f);
        } else {
            split.second.push_back(f);
        }
    }
    return split;
}

PresenceManager::PresenceManager(QString myUserId, platform::NotificationCenter& center)
    : m_center(center)
    , m_myUserId(std::move(myUserId))
{
}

void PresenceManager::assign(std::vector<Friend> friends)
{
    // The list is replaced before the post, so an observer that reads allFriends() in response
    // finds the new one.
    m_allFriends = std::move(friends);
    m_center.post(vornixPresenceUpdated);
}

Friend::Status PresenceManager::statusOf(const QString& id) const
{
    // Checked first because an id in a call is in the online set as well.
    if (m_inCallUserIds.count(id) > 0) {
        return Friend::Status::inCall;
    }
    return m_onlineUserIds.count(id) > 0 ? Friend::Status::online : Friend::Status::offline;
}

void PresenceManager::noteLeftOut(const char* what, std::size_t count, std::size_t& last)
{
    if (count == last) {
        return;
    }
    // Zero is stored too, though not logged: counts of 3, 3, 0, 3 give two log lines, as the
    // second 3 follows a change.
    last = count;
    if (count > 0) {
        VUru::log(QStringLiteral("[Presence] %1 %2 past the limit of %3 are not listed")
                      .arg(count)
                      .arg(QLatin1String(what))
                      .arg(kMaxListed));
    }
}

void PresenceManager::applyPresence(const QList<PresenceEntry>& allUsers)
{
    // Both loops below read this shortened list, so nobody is added from an entry that the id sets
    // did not see.
    const QList<PresenceEntry> users =
        allUsers.size() > kMaxPresenceEntries ? allUsers.first(kMaxPresenceEntries) : allUsers;
    std::set<QString> online;
    std::set<QString> inCall;
    for (const auto& user : users) {
        const auto id = user.constFind(QStringLiteral("id"));
        if (id == user.constEnd() || *id == m_myUserId) {
            continue;
        }
        online.insert(*id);
        const auto sid = user.constFind(QStringLiteral("call_session_id"));
        if (sid != user.constEnd() && !sid->isEmpty()) {
            inCall.insert(*id);
        }
    }
    // Only ids and call state are compared, so a repeated list costs no post, and a changed name
    // alone does not count as a change.
    if (online == m_onlineUserIds && inCall == m_inCallUserIds) {
        return;
    }
    // statusOf reads these members, so they must be stored before the statuses below are worked
    // out.
    m_onlineUserIds = std::move(online);
    m_inCallUserIds = std::move(inCall);

    std::set<QString> known;
    std::vector<Friend> updated = m_allFriends;
    for (auto& f : updated) {
        known.insert(f.id);
        f.status = statusOf(f.id);
    }
    // Entries cut off unread count as left out. With 10050 entries the count starts at 50; if 198
    // people are listed and 5 new ones follow, 2 are added and it ends at 53.
    std::size_t leftOut =
        allUsers.size() > kMaxPresenceEntries ? std::size_t(allUsers.size() - kMaxPresenceEntries) : 0;
    for (const auto& user : users) {
        const auto id = user.constFind(QStringLiteral("id"));
        const auto name = user.constFind(QStringLiteral("name"));
        if (id == user.constEnd() || name == user.constEnd() || *id == m_myUserId || known.count(*id) > 0) {
            continue;
        }
        // Marked as known before the limit is checked, so an id that appears twice is added or
        // counted once.
        known.insert(*id);
        if (updated.size() >= kMaxListed) {
            ++leftOut;
            continue;
        }
        updated.push_back(Friend{*id, *name, statusOf(*id), std::nullopt});
    }
    noteLeftOut("users", leftOut, m_presenceLeftOut);
    assign(std::move(updated));
}

void PresenceManager::markAllOffline()
{
    // With the sets emptied, the next presence list that names anyone differs from them and is
    // applied, even if it equals the last one before this call.
    m_onlineUserIds.clear();
    m_inCallUserIds.clear();
    std::vector<Friend> updated = m_allFriends;
    for (auto& f : updated) {
        f.status = Friend::Status::offline;
    }
    assign(std::move(updated));
}

std::optional<QString> PresenceManager::contactName(const QString& userId) const
{
    // The list also holds users known only from presence; this check keeps their self-given names
    // from being returned as a contact's.
    if (!isContact(userId)) {
        return std::nullopt;
    }
    for (const auto& f : m_allFriends) {
        if (f.id == userId) {
            return f.name;
        }
    }
    return std::nullopt;
}

void PresenceManager::mergeFetchedFriends(const std::vector<FetchedContact>& fetched, bool listed)
{
    std::vector<Friend> merged;
    std::set<QString> fetchedIds;
    std::size_t leftOut = 0;
    for (const auto& c : fetched) {
        if (c.id == m_myUserId || fetchedIds.count(c.id) > 0) {
            continue;
        }
        if (merged.size() >= kMaxListed) {
            ++leftOut;
            continue;
        }
        fetchedIds.insert(c.id);
        merged.push_back(Friend{c.id, c.name, statusOf(c.id), c.avatarURL});
    }
    if (listed) {
        noteLeftOut("contacts", leftOut, m_contactsLeftOut);
        m_contactIds = fetchedIds; // a contact left out is not trusted as one either
    }
    // People already listed follow the contacts while there is room, with the status they had.
    // With 180 contacts fetched and 50 others known, the first 20 of those stay.
    for (const auto& f : m_allFriends) {
        if (merged.size() >= kMaxListed) {
            break;
        }
        if (fetchedIds.count(f.id) == 0) {
            merged.push_back(f);
        }
    }
    // Set before announcing, so observers reading it during the post see the list as fetched
    // (an account without contacts must not show "Loading contacts…" forever).
    m_hasFetchedFriends = true;
    assign(std::move(merged));
}

void PresenceManager::reset()
{
    m_hasFetchedFriends = false; // cleared before announcing, for the same reason
    // Emptied before the post, so isContact is already false for everyone when observers react.
    m_contactIds.clear();
    assign({});
    m_onlineUserIds.clear();
    m_inCallUserIds.clear();
}

} // namespace vornix::callflow
