/*
 * Queues decoded ink between the receiving thread and the main thread. receive appends each
 * message, or merges a batch of points into the last one waiting, and answers true once per batch,
 * when the caller must arrange for the main thread to call take. take empties the queue and rearms
 * that signal. Caps on messages, points and remembered strokes bound what a fast sender can pile
 * up, and drops are summed for one closing log line.
 */
#include "VornixCore/collaboration/InkInbox.h"

#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/events/VUru.h"

#include <algorithm>

namespace vornix::collaboration {

// Expects m_lock to be held, since it reads m_kinds. It is given only the last waiting item, so
// merging cannot move points past another message.
bool InkInbox::mergeable(const Item& last, const QString& senderId, quintptr source, const InkPoints& points) const
{
    const auto* held = std::get_if<InkPoints>(&last.message.value);
    if (held == nullptr || last.source != source || last.senderId != senderId || held->id != points.id
        || held->screen != points.screen) {
        return false;
    }
    // Only a stroke whose begin came through here and is no straight line: a straight line's
    // batches each move its end, so two merged would draw another line.
    const auto it = std::find_if(m_kinds.rbegin(), m_kinds.rend(),
                                 [&](const Kind& k) { return k.strokeId == points.id && k.senderId == senderId; });
    // The search runs from the newest, so a reused stroke id takes its latest begin. A stroke with
    // no remembered begin is not merged; its batches queue separately.
    return it != m_kinds.rend() && !it->straight;
}

void InkInbox::noteDropped(const QString& firstLine)
{
    // One line per burst: the flag stays set until take clears it.
    if (!m_burstLogged) {
        m_burstLogged = true;
        VUru::log(firstLine);
    }
}

bool InkInbox::receive(const QString& senderId, quintptr source, const QByteArray& frame)
{
    // Decoded before the lock is taken, so take does not wait for parsing. The drop below is
    // logged under the lock because DropLog itself has none.
    auto decoded = InkMessage::fromJSON(frame);
    std::lock_guard lock(m_lock);
    if (!decoded) {
        m_undecodable.drop(frame, QStringLiteral("not an ink message"));
        return false;
    }
    InkMessage message = std::move(*decoded);
    if (const auto* begin = std::get_if<InkBegin>(&message.value)) {
        m_kinds.push_back({senderId, begin->id, begin->straightLine});
        if (m_kinds.size() > maxRememberedStrokes) {
            m_kinds.pop_front();
        }
    }
    if (auto* points = std::get_if<InkPoints>(&message.value); points && !m_waiting.empty()) {
        Item& last = m_waiting.back();
        if (mergeable(last, senderId, source, *points)) {
            auto& held = std::get<InkPoints>(last.message.value).points;
            // The min keeps the unsigned subtraction from wrapping. With held three points below
            // the cap and a batch of five, room is 3, three are taken and two are counted as
            // dropped.
            const std::size_t room = InkManager::maxRemotePoints - std::min(held.size(), InkManager::maxRemotePoints);
            const std::size_t taken = std::min(room, points->points.size());
            held.insert(held.end(), points->points.begin(), points->points.begin() + std::ptrdiff_t(taken));
            // The stored bytes describe only the first batch and no longer match the merged
            // message.
            last.frame.clear();
            if (taken < points->points.size()) {
                m_droppedPoints += points->points.size() - taken;
                noteDropped(QStringLiteral("[Ink] dropped points of a stroke from %1: a stroke holds at most %2 points")
                                .arg(senderId)
                                .arg(InkManager::maxRemotePoints));
            }
            // No new wake is needed: the item merged into is still waiting, so one was already
            // asked for.
            return false;
        }
    }
    // Checked after merging, so a full queue can still take points into its last item.
    if (m_waiting.size() >= maxWaiting) {
        ++m_droppedMessages;
        noteDropped(QStringLiteral("[Ink] dropped ink from %1: %2 messages wait for the main thread already")
                        .arg(senderId)
                        .arg(maxWaiting));
        return false;
    }
    m_waiting.push_back({senderId, source, std::move(message), frame});
    if (m_woken) {
        return false;
    }
    // Later messages answer false until take runs, so a caller that ignores this true leaves the
    // queue standing.
    m_woken = true;
    return true;
}

std::vector<InkInbox::Item> InkInbox::take()
{
    std::vector<Item> items;
    std::uint64_t messages = 0;
    std::uint64_t points = 0;
    {
        std::lock_guard lock(m_lock);
        // The queue is emptied and m_woken cleared under the same lock, so a message arriving just
        // afterwards asks for a new wake instead of being stranded.
        items.swap(m_waiting);
        m_woken = false;
        messages = std::exchange(m_droppedMessages, 0);
        points = std::exchange(m_droppedPoints, 0);
        m_burstLogged = false;
    }
    if (messages > 0 || points > 0) {
        VUru::log(
            QStringLiteral("[Ink] a burst of ink dropped %1 messages and %2 points in all").arg(messages).arg(points));
    }
    return items;
}

} // namespace vornix::collaboration
