#pragma once
// The user's contacts with a presence each: the contact list from the account service merged with
// the signalling service's presence lists. Every change of the list posts vornixPresenceUpdated.
// Main thread only.
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/ContactNames.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vornix::callflow {

struct Friend {
    enum class Status { online, offline, inCall };

    QString id;
    QString name;
    Status status = Status::offline;
    std::optional<QUrl> avatarURL;

    bool operator==(const Friend&) const = default;

    // False for a contact already in the user's call; otherwise only an online contact (one in
    // another call cannot be called).
    bool canStartCall(bool isInCallWithMe) const { return !isInCallWithMe && status == Status::online; }
    static QString callButtonLabel() { return QStringLiteral("Call"); }

    // Available contacts (online or in a call) first, each group by name in plain text order
    // (Unicode scalars of the composed form, case-sensitive, no locale); stable.
    static std::vector<Friend> sortedForDisplay(std::vector<Friend> friends);
    // (available, offline); a contact in the current call counts as available. Input order kept.
    static std::pair<std::vector<Friend>, std::vector<Friend>>
    splitByAvailability(const std::vector<Friend>& friends, const std::set<QString>& callPeerIds);
};

// One contact as the account service lists it.
struct FetchedContact {
    QString id;
    QString name;
    std::optional<QUrl> avatarURL;
};

// One user of a presence list: "id", "name" and, while in a call, a non-empty "call_session_id".
using PresenceEntry = QMap<QString, QString>;

class PresenceManager final : public ContactNames {
public:
    // The most people listed: the contacts first, then users presence names. Past it the rest are
    // left out with a log line, so a list of thousands costs one bounded change, not a panel row each.
    static constexpr std::size_t kMaxListed = 200;
    // The most entries of one presence list read; the rest of a larger list is ignored.
    static constexpr qsizetype kMaxPresenceEntries = 10000;

    explicit PresenceManager(QString myUserId,
                             platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

    const std::vector<Friend>& allFriends() const { return m_allFriends; }
    bool hasFetchedFriends() const { return m_hasFetchedFriends; }
    const QString& myUserId() const { return m_myUserId; }
    void setMyUserId(QString id) { m_myUserId = std::move(id); }

    // The user's contacts are who the account service's contact list names, and only them: a user
    // that presence lists (or a message names) is shown but is not a contact. Every decision that
    // trusts a contact (control without a card, the name a call rings under) asks here.
    bool isContact(const QString& userId) const override { return m_contactIds.count(userId) > 0; }
    // The contact's name as the account service lists it; none for anyone else.
    std::optional<QString> contactName(const QString& userId) const override;

    // One announcement however long the list, and at most kMaxListed people kept.
    void applyPresence(const QList<PresenceEntry>& users);
    void markAllOffline();
    // `fetched` is the account service's list when `listed`; a failed fetch passes false and an
    // empty list, which keeps the contacts known so far. At most kMaxListed contacts are kept.
    void mergeFetchedFriends(const std::vector<FetchedContact>& fetched, bool listed = true);
    void reset();

private:
    Friend::Status statusOf(const QString& id) const;
    void assign(std::vector<Friend> friends); // posts
    // Says how many `what` a list left out, once each time that number changes (`last` holds it).
    static void noteLeftOut(const char* what, std::size_t count, std::size_t& last);

    platform::NotificationCenter& m_center;
    std::vector<Friend> m_allFriends;
    bool m_hasFetchedFriends = false;
    std::set<QString> m_contactIds;
    std::set<QString> m_onlineUserIds;
    std::set<QString> m_inCallUserIds;
    QString m_myUserId;
    std::size_t m_presenceLeftOut = 0;
    std::size_t m_contactsLeftOut = 0;
};

} // namespace vornix::callflow
