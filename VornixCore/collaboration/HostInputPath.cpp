/*
 * Lets remote input through to the simulator by two ways. The main-thread way asks for the peer's
 * conditions afresh and logs what it drops; the channel-thread way reads the grants last published
 * and runs inside a callback slot. Replacing that slot's callback waits for a call in progress,
 * and both setSimulator and publish rely on this to cut off injection before they return.
 */
#include "VornixCore/collaboration/HostInputPath.h"

#include "VornixCore/collaboration/InputSimulator.h"

#include "Platform/Log.h"

#include <algorithm>

namespace vornix::collaboration {

// The first condition that fails names the verdict, so a peer without a grant on a host that is
// not sharing is reported as not sharing.
HostInputVerdict HostInputGate::check(const HostInputConditions& c)
{
    if (!c.isSharing) {
        return HostInputVerdict::notSharing;
    }
    if (c.standing != callflow::IncomingControl::granted) {
        return HostInputVerdict::notGranted;
    }
    if (!c.injectionAvailable) {
        return HostInputVerdict::unavailable;
    }
    return HostInputVerdict::inject;
}

const char* HostInputGate::describe(HostInputVerdict verdict)
{
    switch (verdict) {
    case HostInputVerdict::inject: return "injected";
    case HostInputVerdict::notSharing: return "not sharing";
    case HostInputVerdict::notGranted: return "control not granted";
    case HostInputVerdict::unavailable: return "input injection unavailable";
    }
    return "";
}

bool HostInputPath::receive(const InputEvent& event, const QString& peerId)
{
    HostInputVerdict verdict = HostInputGate::check(m_conditionsOf(peerId));
    // The conditions come from a callback and can allow input while no simulator is set. Changing
    // the verdict avoids the null call and gives the log line a reason.
    if (verdict == HostInputVerdict::inject && m_simulator == nullptr) {
        verdict = HostInputVerdict::notSharing;
    }
    if (verdict == HostInputVerdict::inject) {
        m_simulator->handleEvent(event, peerId);
        return true;
    }
    // Counted per peer, so one peer's flood does not silence another's first lines: drops 1, 2, 3,
    // 100, 200 and so on are logged.
    const uint64_t n = ++m_droppedByPeer[peerId];
    if (n <= 3 || n % 100 == 0) {
        QString what = QLatin1String(event.caseName());
        if (const auto* text = std::get_if<InputEvent::InsertText>(&event.value)) {
            what += QStringLiteral(", %1 chars").arg(text->text.size());
        }
        platform::Log::text(QStringLiteral("[Input] remote input #%1 from %2 dropped (%3): %4")
                                .arg(n)
                                .arg(peerId, QLatin1String(HostInputGate::describe(verdict)), what));
    }
    return false;
}

void HostInputPath::setSimulator(InputSimulator* simulator)
{
    m_simulator = simulator;
    // Without a simulator the slot gets an empty callback, so channel-thread input reports not
    // injected.
    m_channelInjector.set(simulator ? channelInjector(simulator) : ChannelInjector::Callback());
}

// The callback captures the simulator pointer by value because m_simulator belongs to the main
// thread and must not be read on the channel's.
HostInputPath::ChannelInjector::Callback HostInputPath::channelInjector(InputSimulator* simulator)
{
    // The check runs inside the slot's call, so publish() can wait for it with the injection.
    return
        [this, simulator](const InputEvent& event, const QString& peerId, std::uint64_t clientSerial, bool* injected) {
            if (allows(peerId, clientSerial)) {
                simulator->handleEvent(event, peerId);
                *injected = true;
            }
        };
}

bool HostInputPath::allows(const QString& peerId, std::uint64_t clientSerial) const
{
    std::lock_guard lock(m_grantsLock);
    if (!m_grants.isSharing || !m_grants.injectionAvailable) {
        return false;
    }
    // Peer and serial must both match: a grant for client 4 does not admit the same peer's input
    // arriving on client 5.
    return std::any_of(m_grants.granted.begin(), m_grants.granted.end(),
                       [&](const auto& g) { return g.first == peerId && g.second == clientSerial; });
}

void HostInputPath::publish(InputGrants grants)
{
    bool narrowed = false;
    {
        std::lock_guard lock(m_grantsLock);
        // Compared before the move below overwrites the old grants. Going from {(p,4)} to
        // {(p,4),(q,7)} is not narrower; going to {(p,5)} is, because the pair (p,4) is gone.
        narrowed = (m_grants.isSharing && !grants.isSharing)
                   || (m_grants.injectionAvailable && !grants.injectionAvailable)
                   || std::any_of(m_grants.granted.begin(), m_grants.granted.end(), [&](const auto& old) {
                          return std::find(grants.granted.begin(), grants.granted.end(), old) == grants.granted.end();
                      });
        // Stored before the slot is renewed, so a call that starts after the wait reads the new
        // grants.
        m_grants = std::move(grants);
    }
    // Runs with m_grantsLock released: the call being waited for may itself need that lock in
    // allows, and holding it here would deadlock.
    if (narrowed && m_simulator) {
        // Setting the slot anew waits for a call that read the former grants.
        m_channelInjector.set(channelInjector(m_simulator));
    }
}

bool HostInputPath::receiveOnChannelThread(const InputEvent& event, const QString& peerId, std::uint64_t clientSerial)
{
    bool injected = false;
    m_channelInjector(event, peerId, clientSerial, &injected);
    return injected;
}

void HostInputPath::releaseHeldInput(const QString& peerId)
{
    // Publish the narrowed grants before calling this; otherwise the channel thread could still
    // press a key after the release.
    if (m_simulator) {
        m_simulator->releaseHeldInput(peerId);
    }
}

} // namespace vornix::collaboration
