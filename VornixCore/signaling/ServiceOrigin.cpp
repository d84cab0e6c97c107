#include "VornixCore/signaling/ServiceOrigin.h"

namespace vornix::signaling {

namespace {
constexpr qsizetype maxStampInLog = 64;
}

bool ServiceOrigin::isServiceOnly(SignalingMessage::Type type)
{
    using T = SignalingMessage::Type;
    return type == T::roomPeerJoined || type == T::roomKnock || type == T::roomKnockResolved || type == T::error;
}

bool ServiceOrigin::carriesRelayStamp(const WireDict& message)
{
    return message.is_object() && message.contains("from");
}

std::optional<QString> ServiceOrigin::refusal(SignalingMessage::Type type, const WireDict& message)
{
    if (!isServiceOnly(type) || !carriesRelayStamp(message)) {
        return std::nullopt;
    }
    const auto& from = message.at("from");
    QString sender = from.is_string() ? QString::fromStdString(from.get<std::string>()) : QStringLiteral("(not text)");
    if (sender.size() > maxStampInLog) {
        sender = sender.left(maxStampInLog) + QStringLiteral("…");
    }
    return QStringLiteral("%1 relayed from %2 dropped — only the service sends it")
        .arg(SignalingMessage::typeString(type), sender);
}

} // namespace vornix::signaling
