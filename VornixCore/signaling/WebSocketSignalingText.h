#pragma once
// Texts the signalling client's parts share: log wording and members read from messages.
// Internal to signaling/.
#include "VornixCore/json/JsonCoding.h"
#include "VornixCore/signaling/SignalingMessage.h"

#include <QString>

namespace vornix::signaling::detail {

inline QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// A text member of a message; empty when the message is no object or the member no text.
inline QString textMember(const WireDict& data, std::string_view key)
{
    return json::lenientMember<QString>(data, key).value_or(QString());
}

// The message's "type" when it has a text one, else `fallback`.
inline QString typeOf(const WireDict& data, const QString& fallback)
{
    return json::lenientMember<QString>(data, "type").value_or(fallback);
}

} // namespace vornix::signaling::detail
