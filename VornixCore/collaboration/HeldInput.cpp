/*
 * Keeps one set of held keys and one of held buttons per peer. Presses and releases pass through
 * track, which updates the sets; when a peer or the whole share ends, a take method removes the
 * entries and hands back what the caller has to release. Each method locks once for its whole run
 * and calls no other method of the class, so the plain mutex is enough.
 */
#include "VornixCore/collaboration/HeldInput.h"

namespace vornix::collaboration {

bool HeldInputTracker::track(const InputEvent& event, const QString& peer)
{
    std::lock_guard lock(m_lock);
    if (const auto* down = std::get_if<InputEvent::KeyDown>(&event.value)) {
        // insert reports false when the key was already in the set. A first press of key 30
        // answers false, a second one true, and after a KeyUp the next press answers false again.
        return !m_keysByPeer[peer].insert(down->keyCode).second;
    }
    if (const auto* up = std::get_if<InputEvent::KeyUp>(&event.value)) {
        // find rather than operator[], so a release from a peer with no entry does not create one.
        if (auto it = m_keysByPeer.find(peer); it != m_keysByPeer.end()) {
            it->second.erase(up->keyCode);
        }
    } else if (const auto* press = std::get_if<InputEvent::MouseDown>(&event.value)) {
        // A second press of a held button changes nothing and still answers false; only keys have
        // repeats to suppress.
        m_buttonsByPeer[peer].insert(press->button);
    } else if (const auto* release = std::get_if<InputEvent::MouseUp>(&event.value)) {
        if (auto it = m_buttonsByPeer.find(peer); it != m_buttonsByPeer.end()) {
            it->second.erase(release->button);
        }
    }
    return false;
}

HeldInputTracker::Releasable HeldInputTracker::takeReleasable(const QString& peer)
{
    std::lock_guard lock(m_lock);
    Releasable taken;
    // If A holds {30, 42} and B holds {42}, taking A returns {30}. Key 42 stays in B's set and
    // comes out when B is taken.
    std::set<uint16_t> otherKeys;
    std::set<InputEvent::MouseButton> otherButtons;
    for (const auto& [p, keys] : m_keysByPeer) {
        if (p != peer) {
            otherKeys.insert(keys.begin(), keys.end());
        }
    }
    for (const auto& [p, buttons] : m_buttonsByPeer) {
        if (p != peer) {
            otherButtons.insert(buttons.begin(), buttons.end());
        }
    }
    if (auto it = m_keysByPeer.find(peer); it != m_keysByPeer.end()) {
        for (const uint16_t k : it->second) {
            if (!otherKeys.contains(k)) {
                taken.keys.insert(k);
            }
        }
        // The whole entry goes, including keys held back for another peer, so a second call for
        // this peer returns nothing.
        m_keysByPeer.erase(it);
    }
    if (auto it = m_buttonsByPeer.find(peer); it != m_buttonsByPeer.end()) {
        for (const auto b : it->second) {
            if (!otherButtons.contains(b)) {
                taken.buttons.insert(b);
            }
        }
        m_buttonsByPeer.erase(it);
    }
    return taken;
}

HeldInputTracker::Releasable HeldInputTracker::takeAll()
{
    std::lock_guard lock(m_lock);
    Releasable taken;
    for (const auto& [p, keys] : m_keysByPeer) {
        // Sets merge duplicates, so a key held by two peers is returned once.
        taken.keys.insert(keys.begin(), keys.end());
    }
    for (const auto& [p, buttons] : m_buttonsByPeer) {
        taken.buttons.insert(buttons.begin(), buttons.end());
    }
    m_keysByPeer.clear();
    m_buttonsByPeer.clear();
    return taken;
}

} // namespace vornix::collaboration
