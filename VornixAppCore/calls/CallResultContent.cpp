/*
 * Turns the outcome of a call into the words and the person that a result card shows. The outcome
 * alone picks the wording, and the contact list only supplies the picture and the id, so a person
 * who is not a contact still gets a complete card.
 */
#include "VornixAppCore/calls/CallResultContent.h"

namespace vornix::calls {

std::optional<callflow::Friend> lookupCallResultFriend(const std::vector<callflow::Friend>& friends,
                                                       const QString& name, const std::optional<QString>& id)
{
    for (const auto& f : friends) {
        // An id that matches nobody does not fall back to the name, so a different contact who
        // shares the name is not picked.
        if (id ? f.id == *id : f.name == name) {
            return f;
        }
    }
    return std::nullopt;
}

CallResultContent makeCallResult(CallResultKind kind, const QString& name, const std::optional<QString>& friendId,
                                 const std::vector<callflow::Friend>& friends, const std::optional<QString>& message)
{
    CallResultContent c;
    switch (kind) {
    case CallResultKind::timeout:
        c.title = QStringLiteral("No answer");
        c.subtitle = name + QStringLiteral(" didn't pick up");
        break;
    case CallResultKind::wentOffline:
        c.title = name + QStringLiteral(" went offline");
        c.subtitle = QStringLiteral("Try again when they're back");
        break;
    case CallResultKind::rejection:
        c.title = name + QStringLiteral(" declined");
        // Without a message the subtitle stays unset, the one outcome where that can happen.
        if (message) {
            c.subtitle = QLatin1Char('"') + *message + QLatin1Char('"');
        }
        break;
    case CallResultKind::connectionLost:
        c.title = QStringLiteral("Connection lost");
        c.subtitle = QStringLiteral("The call with ") + name + QStringLiteral(" has ended");
        break;
    case CallResultKind::peerLeft:
        c.title = name + QStringLiteral(" left the call");
        c.subtitle = QStringLiteral("The call continues");
        break;
    case CallResultKind::peerUnreachable:
        c.title = QStringLiteral("Couldn't connect to ") + name;
        c.subtitle = QStringLiteral("The call continues with the others");
        break;
    case CallResultKind::couldNotConnect:
        c.title = QStringLiteral("Couldn't connect to ") + name;
        c.subtitle = QStringLiteral("The call could not be set up");
        break;
    }
    const auto contact = lookupCallResultFriend(friends, name, friendId);
    c.avatarURL = contact ? contact->avatarURL : std::nullopt;
    c.id = contact ? contact->id : name;
    // The name passed in is kept even when the contact found by id has another one, so it agrees
    // with the title and subtitle.
    c.name = name;
    return c;
}

} // namespace vornix::calls
