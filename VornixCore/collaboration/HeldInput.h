#pragma once
// The keys and mouse buttons each remote peer holds down on the host, so that nothing a peer
// pressed stays pressed when its control ends, its connection goes or the share stops. Releasing
// one peer never releases what another peer still holds. Thread-safe; the lock is held only while
// the maps change.
#include "VornixCore/collaboration/InputEvent.h"

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace vornix::collaboration {

class HeldInputTracker {
public:
    struct Releasable {
        std::set<uint16_t> keys;
        std::set<InputEvent::MouseButton> buttons;
        bool empty() const { return keys.empty() && buttons.empty(); }
    };

    // Notes a press or release of `peer`. Answers true for a key press of a key that peer already
    // holds: the display server repeats a held key by itself, so the repeat is not posted again.
    bool track(const InputEvent& event, const QString& peer);
    // What `peer` holds that no other peer holds; the peer's entries are removed.
    Releasable takeReleasable(const QString& peer);
    // Everything anyone holds; both maps are emptied.
    Releasable takeAll();

private:
    mutable std::mutex m_lock; // guards both maps
    std::map<QString, std::set<uint16_t>> m_keysByPeer;
    std::map<QString, std::set<InputEvent::MouseButton>> m_buttonsByPeer;
};

} // namespace vornix::collaboration
