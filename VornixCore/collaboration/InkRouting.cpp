/*
 * Decides from plain ids and the hosting flag whose screen a message concerns: route settles the
 * owner first and then tests it against this participant and the watched set, while routeClick
 * goes by the tag.
 */
#include "VornixCore/collaboration/InkRouting.h"

namespace vornix::collaboration {

const char* ClickRoute::caseName() const
{
    // Follows the order of the alternatives in ClickRoute::value.
    static constexpr const char* names[] = {"watching", "legacy", "mine", "drop"};
    return names[value.index()];
}

InkRoute InkRouting::route(const std::optional<QString>& screen, const QString& myId, const QString& senderId,
                           bool isHosting, const std::set<QString>& watching)
{
    // Untagged ink belongs to this participant's screen while hosting, otherwise to the sender's.
    const QString owner = screen ? *screen : (isHosting ? myId : senderId);
    if (owner == myId) {
        if (isHosting) {
            return {InkRoute::MyScreen{}};
        }
        return {InkRoute::Drop{QStringLiteral("not sharing")}};
    }
    if (!watching.contains(owner)) {
        return {InkRoute::Drop{QStringLiteral("not watching ") + owner}};
    }
    // Ink tagged A but delivered by B ends as "not from A".
    if (!screen || senderId == owner) {
        return {InkRoute::Watching{owner}};
    }
    return {InkRoute::Drop{QStringLiteral("not from ") + owner}};
}

ClickRoute InkRouting::routeClick(const std::optional<QString>& screen, const QString& myId,
                                  const std::set<QString>& watching)
{
    if (!screen) {
        return {ClickRoute::Legacy{}};
    }
    if (*screen == myId) {
        return {ClickRoute::Mine{}};
    }
    if (watching.contains(*screen)) {
        return {ClickRoute::Watching{*screen}};
    }
    return {ClickRoute::Drop{}};
}

} // namespace vornix::collaboration
