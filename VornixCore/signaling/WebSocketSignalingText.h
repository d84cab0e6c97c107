#pragma once
// Texts the signalling client's parts share for their log lines. Internal to signaling/.
#include "VornixCore/signaling/SignalingMessage.h"

#include <QString>

namespace vornix::signaling::detail {

inline QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// The message's "type" when it has a text one, else `fallback`.
inline QString typeOf(const WireDict& data, const QString& fallback)
{
    if (data.is_object()) {
        const auto it = data.find("type");
        if (it != data.end() && it->is_string()) {
            return QString::fromStdString(it->get<std::string>());
        }
    }
    return fallback;
}

} // namespace vornix::signaling::detail
