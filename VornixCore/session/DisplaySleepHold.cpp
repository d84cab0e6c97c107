/*
 * Turns prevent and allow calls into at most one inhibitor hold, although the grant arrives later
 * through a callback. preventDisplaySleep() sends the request, granted() keeps the id or gives it
 * straight back, and allowDisplaySleep() releases a kept id. What is wanted, what is asked for and
 * what is held are tracked apart, so a release may come at any point between them.
 */
#include "VornixCore/session/DisplaySleepHold.h"

#include "Platform/Log.h"
#include "VornixCore/events/VUru.h"

namespace vornix::session {

const QString DisplaySleepHold::assertionName = QStringLiteral("Vornix is viewing a shared screen");

DisplaySleepHold::DisplaySleepHold(platform::DisplaySleepInhibitor& inhibitor) : m_inhibitor(inhibitor) {}

DisplaySleepHold::~DisplaySleepHold()
{
    if (m_held) {
        m_inhibitor.uninhibit(*m_held);
    }
}

void DisplaySleepHold::preventDisplaySleep()
{
    // Set before the early return: prevent, allow, prevent during one request ends with this true,
    // so the single grant is kept.
    m_wanted = true;
    if (m_held || m_asking) {
        return;
    }
    m_asking = true;
    const std::weak_ptr<int> alive = m_alive;
    // The inhibitor answers only while it lives, so it can still end a hold granted after its
    // owner went.
    auto& inhibitor = m_inhibitor;
    m_inhibitor.inhibit(assertionName, [this, alive, &inhibitor](std::optional<quint32> id) {
        // The token is checked before any member is touched, because `this` may be gone by now.
        if (!alive.expired()) {
            granted(id);
        } else if (id) {
            inhibitor.uninhibit(*id);
        }
    });
}

void DisplaySleepHold::granted(std::optional<quint32> id)
{
    m_asking = false;
    if (!id) {
        return;
    }
    if (!m_wanted) {
        VUru::log(QStringLiteral("[Session] display sleep hold granted after it was let go — released"));
        m_inhibitor.uninhibit(*id);
        return;
    }
    m_held = id;
    platform::Log::print(QStringLiteral("[Session] Display sleep prevention enabled"));
}

bool DisplaySleepHold::allowDisplaySleep()
{
    m_wanted = false;
    if (!m_held) {
        return false;
    }
    // The exchange empties m_held, so neither a second call nor the destructor releases the same
    // id again.
    m_inhibitor.uninhibit(*std::exchange(m_held, std::nullopt));
    return true;
}

} // namespace vornix::session
