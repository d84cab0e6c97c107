/*
 * Checks a channel message against the type table and its "from" stamp, and yields either nothing
 * or a refusal with a ready log line. The checks run from shape to type to sender, and the first
 * that fails decides the text. The refusal's shortened sender and type then form the key that
 * keeps repeats out of the log.
 */
#include "VornixCore/signaling/ServiceOrigin.h"

namespace vornix::signaling {

namespace {

constexpr qsizetype maxTextInLog = 64;

QString cut(const QString& text)
{
    return text.size() > maxTextInLog ? text.left(maxTextInLog) + QStringLiteral("…") : text;
}

} // namespace

std::optional<ServiceOrigin::Sender> ServiceOrigin::senderOf(std::string_view type)
{
    for (const auto& e : table) {
        if (e.type == type) {
            return e.sender;
        }
    }
    return std::nullopt;
}

bool ServiceOrigin::carriesRelayStamp(const WireDict& message)
{
    return message.is_object() && message.contains("from");
}

std::optional<ServiceOrigin::Refusal> ServiceOrigin::refusal(const WireDict& message)
{
    if (!message.is_object()) {
        return Refusal{{}, {}, QStringLiteral("a channel message that is not an object dropped")};
    }
    const auto typeIt = message.find("type");
    // A missing or non-text type becomes "", which has no row and is refused below. The view
    // points into `message`, so it holds only while that is alive.
    const std::string_view type =
        typeIt != message.end() && typeIt->is_string() ? std::string_view(typeIt->get_ref<const std::string&>()) : "";
    const QString typeText = cut(QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size())));
    const bool stamped = carriesRelayStamp(message);
    QString sender;
    if (stamped) {
        const auto& from = message.at("from");
        sender = from.is_string() ? cut(QString::fromStdString(from.get<std::string>())) : QStringLiteral("(not text)");
    }
    // Looks up the full type; the shortened typeText is for the refusal only.
    const auto row = senderOf(type);
    if (!row) {
        return Refusal{typeText, sender,
                       stamped ? QStringLiteral("%1 relayed from %2 dropped — not a type this client takes")
                                     .arg(typeText.isEmpty() ? QStringLiteral("(none)") : typeText, sender)
                               : QStringLiteral("%1 from the service dropped — not a type this client takes")
                                     .arg(typeText.isEmpty() ? QStringLiteral("(none)") : typeText)};
    }
    if (*row == Sender::service && stamped) {
        return Refusal{typeText, sender,
                       QStringLiteral("%1 relayed from %2 dropped — only the service sends it").arg(typeText, sender)};
    }
    if (*row == Sender::peer && !stamped) {
        return Refusal{typeText, sender,
                       QStringLiteral("%1 without a sender dropped — only another client sends it").arg(typeText)};
    }
    return std::nullopt;
}

bool RefusalLines::deservesLine(const ServiceOrigin::Refusal& refusal)
{
    // Both parts are already cut, so long types sharing their first 64 characters count as one.
    if (m_seen.count({refusal.sender, refusal.type}) > 0) {
        return false;
    }
    // With 256 pairs held, the first new pair raises the count to 1 and gets a line; later ones
    // are counted but not stored.
    if (m_seen.size() >= maxPairs) {
        ++m_unlogged;
        return m_unlogged == 1;
    }
    m_seen.insert({refusal.sender, refusal.type});
    return true;
}

} // namespace vornix::signaling
