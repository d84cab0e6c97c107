/*
 * Decides which mouse events to post for remote input, using three states: idle, one press held
 * back while it may still be a click, and the pointer lent to one peer. Each operation changes the
 * state at once and returns the posts that go with it, so plans must be carried out in the order
 * they were made. Input that doesn't match a held press first flushes it, which lends the pointer,
 * and is then handled again in the new state. Presses refused while another peer has the pointer
 * are remembered, so that their drags and releases can be swallowed too.
 */
#include "VornixCore/collaboration/RemoteClickPlanner.h"

#include <cmath>

namespace vornix::collaboration {

using Kind = RemoteClickPlanner::Post::Kind;

void RemoteClickPlanner::Plan::append(const Plan& other)
{
    posts.insert(posts.end(), other.posts.begin(), other.posts.end());
    // The later token wins, and a later plan without one keeps the earlier token.
    if (other.armHoldToken) {
        armHoldToken = other.armHoldToken;
    }
    if (note && other.note) {
        note = *note + QStringLiteral("; ") + *other.note;
    } else if (other.note) {
        note = other.note;
    }
}

double RemoteClickPlanner::distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

RemoteClickPlanner::Post RemoteClickPlanner::post(Kind kind, QPointF p, MouseButton b, int64_t clickCount,
                                                  uint64_t modifiers)
{
    return Post{kind, p, b, clickCount, modifiers};
}

void RemoteClickPlanner::addReturnHome(Plan& plan, const std::optional<QPointF>& home)
{
    // With no known home nothing is added, and the pointer stays where the last event left it.
    if (home) {
        plan.posts.push_back(post(Kind::moved, *home, MouseButton::left, 0, 0));
    }
}

RemoteClickPlanner::Plan RemoteClickPlanner::flush(const Home& home)
{
    auto* held = std::get_if<Held>(&m_state);
    if (held == nullptr) {
        return {};
    }
    // A copy is needed because assigning m_state below destroys the Held that the pointer refers
    // to.
    const Held h = *held;
    Plan plan;
    plan.posts.push_back(post(Kind::down, h.press.point, h.press.button, h.press.clickCount, h.press.modifiers));
    // Drags within the slop were only recorded, so the last one is caught up here. A press at
    // (10,10) with its latest point at (12,11) gives down at (10,10), then dragged to (12,11).
    if (h.latest != h.press.point) {
        plan.posts.push_back(post(Kind::dragged, h.latest, h.press.button, 0, h.press.modifiers));
    }
    plan.note = QStringLiteral("remote press posted before other input: cursor lent");
    // The plan hasn't been executed yet, so home() is read before these posts can move the
    // pointer.
    m_state = Lent{h.press, home(), h.latest, {}};
    return plan;
}

RemoteClickPlanner::Plan RemoteClickPlanner::mouseDown(const QString& peer, MouseButton button, QPointF at,
                                                       int64_t clickCount, uint64_t modifiers, const Home& home)
{
    // A first press posts nothing; its plan only carries the token for the hold timer. The down
    // event goes out later, with the release, a real drag, the timer or a flush.
    if (std::holds_alternative<Idle>(m_state)) {
        ++m_lastToken;
        m_state = Held{Press{peer, button, at, clickCount, modifiers}, at, m_lastToken};
        Plan plan;
        plan.armHoldToken = m_lastToken;
        return plan;
    }
    if (std::holds_alternative<Held>(m_state)) {
        // After the flush the state is Lent, so the nested call goes just one level deep. If peer
        // A's press is held and peer B presses, A's down is posted, B's press is dropped and the
        // two notes are joined with "; ".
        Plan plan = flush(home);
        plan.append(mouseDown(peer, button, at, clickCount, modifiers, home));
        return plan;
    }
    auto& lent = std::get<Lent>(m_state);
    if (lent.press.peer == peer) {
        lent.extra.insert(button);
        Plan plan;
        plan.posts.push_back(post(Kind::down, at, button, clickCount, modifiers));
        return plan;
    }
    // Remembered per peer and button, so this button's drags and release are dropped as well,
    // while another button of the same peer is judged by itself.
    m_dropped.insert({peer, button});
    Plan plan;
    plan.note = QStringLiteral("remote press from ") + peer + QStringLiteral(" dropped: the pointer is ")
                + lent.press.peer + QStringLiteral("'s");
    return plan;
}

RemoteClickPlanner::Plan RemoteClickPlanner::mouseUp(const QString& peer, MouseButton button, QPointF at,
                                                     int64_t clickCount, uint64_t modifiers, const Home& home)
{
    // Checked before the state, because the lending peer may have let go by now. The release of a
    // dropped press must end here and not be handled as input of its own; erasing the entry lets
    // the peer's next press count.
    if (m_dropped.erase({peer, button}) > 0) {
        return {};
    }
    if (std::holds_alternative<Idle>(m_state)) {
        Plan plan;
        plan.note = QStringLiteral("remote release with no press dropped");
        return plan;
    }
    if (auto* held = std::get_if<Held>(&m_state)) {
        if (held->press.peer != peer || held->press.button != button) {
            Plan plan = flush(home);
            plan.append(mouseUp(peer, button, at, clickCount, modifiers, home));
            return plan;
        }
        const Press press = held->press;
        m_state = Idle{};
        // Read while planning, before the burst can move the pointer.
        const auto homePoint = home();
        Plan plan;
        plan.posts.push_back(post(Kind::down, press.point, button, press.clickCount, press.modifiers));
        // A release 3 across and 2 down from the press is about 3.6 away and counts as a click;
        // one 6 across gets a dragged event between down and up. Either way the up is posted at
        // the release point.
        const bool isClick = distance(press.point, at) <= dragSlop;
        if (!isClick) {
            plan.posts.push_back(post(Kind::dragged, at, button, 0, modifiers));
        }
        plan.posts.push_back(post(Kind::up, at, button, clickCount, modifiers));
        addReturnHome(plan, homePoint);
        plan.note = isClick ? QStringLiteral("remote click posted in one burst")
                            : QStringLiteral("remote quick drag posted in one burst");
        return plan;
    }
    auto& lent = std::get<Lent>(m_state);
    // A peer that doesn't have the pointer can't end the loan.
    if (lent.press.peer != peer) {
        return {};
    }
    Plan plan;
    plan.posts.push_back(post(Kind::up, at, button, clickCount, modifiers));
    if (button != lent.press.button) {
        lent.extra.erase(button);
        return plan;
    }
    // The pointer goes home only when the last button is up. The home is copied first, because
    // setting Idle destroys the Lent it lives in.
    if (lent.extra.empty()) {
        const auto lentHome = lent.home;
        m_state = Idle{};
        addReturnHome(plan, lentHome);
        plan.note = QStringLiteral("remote press released: cursor returned");
        return plan;
    }
    // The press goes on as the smallest extra button, from here.
    lent.press.button = *lent.extra.begin();
    // The button must not stay in the set as well. With left pressed and right extra, releasing
    // left makes right the main press with no extras, so releasing right returns the pointer. Left
    // in the set, right would be promoted again and the loan would go on.
    lent.extra.erase(lent.extra.begin());
    lent.press.point = at;
    lent.latest = at;
    return plan;
}

RemoteClickPlanner::Plan RemoteClickPlanner::mouseDrag(const QString& peer, MouseButton button, QPointF at,
                                                       uint64_t modifiers, const Home& home)
{
    if (m_dropped.contains({peer, button})) {
        return {};
    }
    if (auto* held = std::get_if<Held>(&m_state)) {
        if (held->press.peer != peer || held->press.button != button) {
            Plan plan = flush(home);
            plan.append(mouseDrag(peer, button, at, modifiers, home));
            return plan;
        }
        // Measured from the press point, so slow drift adds up. From x=10, a drag to 13 is only
        // recorded; one to 15 is 5 away and posts down at 10 and dragged to 15, without the step
        // at 13.
        if (distance(held->press.point, at) <= dragSlop) {
            held->latest = at;
            return {};
        }
        const Press press = held->press;
        m_state = Lent{press, home(), at, {}};
        Plan plan;
        plan.posts.push_back(post(Kind::down, press.point, button, press.clickCount, press.modifiers));
        plan.posts.push_back(post(Kind::dragged, at, button, 0, modifiers));
        plan.note = QStringLiteral("remote press became a drag: cursor lent");
        return plan;
    }
    if (auto* lent = std::get_if<Lent>(&m_state); lent != nullptr && lent->press.peer == peer) {
        // This is the point where release() lifts the buttons; drags of an extra button don't
        // change it.
        if (button == lent->press.button) {
            lent->latest = at;
        }
        Plan plan;
        plan.posts.push_back(post(Kind::dragged, at, button, 0, modifiers));
        return plan;
    }
    return {};
}

RemoteClickPlanner::Plan RemoteClickPlanner::holdExpired(int token, const Home& home)
{
    const auto* held = std::get_if<Held>(&m_state);
    // Each held press has a new token, so a late timer can't act on a newer press. If press 1 was
    // a quick click and press 2 is now held, the timer for 1 does nothing.
    if (held == nullptr || held->token != token) {
        return {};
    }
    Plan plan = flush(home);
    // Replaces the note from flush(); 0.2 s is logged as 200ms.
    plan.note = QStringLiteral("remote press held %1ms: cursor lent").arg(std::lround(holdWindow * 1000));
    return plan;
}

RemoteClickPlanner::Plan RemoteClickPlanner::release(const std::optional<QString>& peer)
{
    if (peer) {
        std::erase_if(m_dropped, [&](const auto& entry) { return entry.first == *peer; });
    } else {
        m_dropped.clear();
    }
    // The down of a held press was never posted, so it is forgotten without an up event.
    if (const auto* held = std::get_if<Held>(&m_state); held != nullptr && (!peer || held->press.peer == *peer)) {
        m_state = Idle{};
        Plan plan;
        plan.note = QStringLiteral("held remote press dropped on release");
        return plan;
    }
    // Here the buttons are down on the host, so each gets an up at the latest point, extras first
    // and the main button last, before the pointer goes home.
    if (const auto* lent = std::get_if<Lent>(&m_state); lent != nullptr && (!peer || lent->press.peer == *peer)) {
        const Lent l = *lent;
        m_state = Idle{};
        Plan plan;
        for (const MouseButton b : l.extra) {
            plan.posts.push_back(post(Kind::up, l.latest, b, 0, 0));
        }
        plan.posts.push_back(post(Kind::up, l.latest, l.press.button, 0, 0));
        addReturnHome(plan, l.home);
        plan.note = QStringLiteral("lent remote press released");
        return plan;
    }
    return {};
}

} // namespace vornix::collaboration
