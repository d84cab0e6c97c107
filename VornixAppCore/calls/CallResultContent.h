#pragma once
// What the call-result card says about a call that did not happen or a partner who is gone: the
// title and subtitle of each outcome, and the person's avatar and colour, found among the
// signed-in user's contacts.
#include "VornixCore/callflow/PresenceManager.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace vornix::calls {

enum class CallResultKind {
    timeout,
    wentOffline,
    rejection,
    connectionLost,
    peerLeft,
    peerUnreachable,
    couldNotConnect
};

struct CallResultContent {
    QString title;
    std::optional<QString> subtitle;
    std::optional<QUrl> avatarURL; // the contact's picture; none without a contact
    QString name;                  // the name given, whose first letter a letter avatar shows
    QString id;                    // the contact's id, else the name: picks the letter avatar's colours
    bool operator==(const CallResultContent&) const = default;
};

// With an id, the first contact with that id (the name is then not looked at); without one, the
// first contact with that name.
std::optional<callflow::Friend> lookupCallResultFriend(const std::vector<callflow::Friend>& friends,
                                                       const QString& name, const std::optional<QString>& id);

// `name` is the person's name (the decliner for a rejection); `message` is used by a rejection only.
CallResultContent makeCallResult(CallResultKind kind, const QString& name, const std::optional<QString>& friendId,
                                 const std::vector<callflow::Friend>& friends,
                                 const std::optional<QString>& message = std::nullopt);

} // namespace vornix::calls
