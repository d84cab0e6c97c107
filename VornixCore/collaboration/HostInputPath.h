#pragma once
// The host's gate in front of the input simulator: a peer's input is injected only while the
// host is sharing, that peer's standing is granted, and injection works in this session. Input
// from anyone else is dropped with a log line that names the event's case (and the length of
// typed text), never its contents.
#include "VornixCore/callflow/ControlStanding.h"
#include "VornixCore/collaboration/InputEvent.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace vornix::collaboration {

class InputSimulator;

struct HostInputConditions {
    bool isSharing = false;
    std::optional<callflow::IncomingControl> standing; // none when the peer has no session
    bool injectionAvailable = false;
};

enum class HostInputVerdict { inject, notSharing, notGranted, unavailable };

namespace HostInputGate {
HostInputVerdict check(const HostInputConditions& conditions);
const char* describe(HostInputVerdict verdict);
} // namespace HostInputGate

class HostInputPath {
public:
    using ConditionsOf = std::function<HostInputConditions(const QString& peerId)>;

    // `simulator` is the share's injector (none while nothing is shared); `conditionsOf` reads the
    // current conditions for a peer when its input arrives.
    HostInputPath(ConditionsOf conditionsOf) : m_conditionsOf(std::move(conditionsOf)) {}

    void setSimulator(InputSimulator* simulator) { m_simulator = simulator; }
    // Whether a share's injector is in place.
    bool hasSimulator() const { return m_simulator != nullptr; }
    // Keys and buttons `peerId` still holds come up (its control ended); nothing without an injector.
    void releaseHeldInput(const QString& peerId);

    // Injects or drops. Answers whether the event went to the simulator.
    bool receive(const InputEvent& event, const QString& peerId);

    uint64_t droppedCount() const { return m_dropped; }

private:
    ConditionsOf m_conditionsOf;
    InputSimulator* m_simulator = nullptr;
    uint64_t m_dropped = 0;
    std::map<QString, uint64_t> m_droppedByPeer; // for sampling the log lines
};

} // namespace vornix::collaboration
