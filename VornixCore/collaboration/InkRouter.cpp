/*
 * Applies routing decisions to received ink and clicks. Ink is decoded, InkRouting names the
 * screen it belongs to, and the result goes through InkRouteTarget to a viewer window's manager,
 * or to the host's own manager and then to the other peers. Each call brings its own
 * InkRoutingState; what the router keeps between calls is its drop logs and m_logged, a set of
 * keys shared by ink and clicks. The returned route reports the decision, even when no manager was
 * there to take the message.
 */
#include "VornixCore/collaboration/InkRouter.h"

#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/events/VUru.h"

#include <QRegularExpression>

#include <cstring>

namespace vornix::collaboration {

namespace {

// Ids come from peers: only plain ones are written into the log as they are.
QString forLog(const QString& id)
{
    // An id of 65 letters exceeds the length limit and is logged as "(an id of 65 characters)"; an
    // empty id matches and is logged as it is.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.@:-]{0,64}$"));
    return plain.match(id).hasMatch() ? id : QStringLiteral("(an id of %1 characters)").arg(id.size());
}

QString reasonForLog(const InkRoute::Drop& drop)
{
    // These prefixes must equal the texts built in InkRouting::route, or the owner id after them
    // would reach the log unfiltered. For "not from " the id starts at offset 9; "not sharing"
    // matches neither and is returned whole.
    for (const char* prefix : {"not watching ", "not from "}) {
        if (drop.reason.startsWith(QLatin1String(prefix))) {
            return QLatin1String(prefix) + forLog(drop.reason.mid(int(std::strlen(prefix))));
        }
    }
    return drop.reason;
}

} // namespace

std::optional<QByteArray> InkRouter::frameFor(const InkMessage& message, const QString& screen)
{
    return message.withScreen(screen).toJSON();
}

void InkRouter::logOnce(const QString& key, const QString& line)
{
    // Keys hold ids that come from peers, so the cap bounds both memory and log lines.
    if (m_logged.contains(key) || m_logged.size() >= maxRememberedDrops) {
        return;
    }
    m_logged.insert(key);
    VUru::log(line);
}

InkRoute InkRouter::receiveInk(const QByteArray& frame, const QString& senderId, const InkRoutingState& state)
{
    const auto message = InkMessage::fromJSON(frame);
    if (!message) {
        m_inkDrops.drop(frame, QStringLiteral("not an ink message"));
        return {InkRoute::Drop{QStringLiteral("undecodable")}};
    }
    return receiveInk(*message, frame, senderId, state);
}

InkRoute InkRouter::receiveInk(const InkMessage& message, const QByteArray& frame, const QString& senderId,
                               const InkRoutingState& state)
{
    const InkRoute route = InkRouting::route(message.screen(), state.myId, senderId, state.isHosting, state.watching);
    if (const auto* watching = std::get_if<InkRoute::Watching>(&route.value)) {
        if (InkManager* manager = m_target.inkManagerWatching(watching->owner)) {
            manager->handleRemote(message, senderId);
        }
    } else if (std::holds_alternative<InkRoute::MyScreen>(route.value)) {
        // Without a host manager the message is still passed on below.
        if (InkManager* manager = m_target.hostInkManager()) {
            manager->handleRemote(message, senderId);
        }
        // The other viewers of this screen see it through us: a stroke that names its screen goes on
        // byte for byte as it came; an untagged one gets our tag (or goes on as it came when it
        // cannot be encoded again).
        QStringList others = m_target.inkPeerIds();
        others.removeAll(senderId);
        if (others.isEmpty()) {
            return route;
        }
        // A message merged from several frames has none of its own: it is written again.
        std::optional<QByteArray> bytes;
        if (message.screen()) {
            bytes = frame.isEmpty() ? message.toJSON() : std::optional(frame);
        } else {
            // The tag matters to a viewer that is hosting too: InkRouting::route would take
            // untagged ink there as meant for that viewer's own screen.
            bytes = message.withScreen(state.myId).toJSON();
            if (!bytes && !frame.isEmpty()) {
                bytes = frame;
            }
        }
        if (!bytes) {
            // The zero character keeps sender and reason apart, so "ab" with "c" and "a" with "bc"
            // make different keys.
            logOnce(senderId + QChar(0) + QStringLiteral("unwritable"),
                    QStringLiteral("[Session] ink from %1 not passed on \u2014 a number in it is not finite")
                        .arg(forLog(senderId)));
            return route;
        }
        for (const QString& peer : others) {
            m_target.sendInk(peer, *bytes);
        }
    } else {
        const auto& drop = std::get<InkRoute::Drop>(route.value);
        logOnce(senderId + QChar(0) + drop.reason,
                QStringLiteral("[Session] ink from %1 dropped \u2014 %2").arg(forLog(senderId), reasonForLog(drop)));
    }
    return route;
}

std::optional<ClickRoute> InkRouter::receiveClick(const QByteArray& frame, const InkRoutingState& state)
{
    const auto click = ClickMessage::fromJSON(frame);
    if (!click) {
        m_clickDrops.drop(frame, QStringLiteral("not a click message"));
        return std::nullopt;
    }
    VUru::log(QStringLiteral("[E2E] clickReceived"));
    const ClickRoute route = InkRouting::routeClick(click->screen, state.myId, state.watching);
    if (const auto* watching = std::get_if<ClickRoute::Watching>(&route.value)) {
        m_target.showClick(watching->owner, *click);
    } else {
        // Keyed by case and screen, since no sender is passed in. A missing screen and an empty
        // one stay apart because only the missing one is "legacy".
        logOnce(QStringLiteral("click") + QChar(0) + route.caseName() + QChar(0) + click->screen.value_or(QString()),
                QStringLiteral("[Ink] click not shown (%1) for screen %2")
                    .arg(route.caseName(), click->screen ? forLog(*click->screen) : QStringLiteral("(none)")));
    }
    return route;
}

} // namespace vornix::collaboration
