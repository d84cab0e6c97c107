#pragma once
// The host's gate in front of the input simulator: a peer's input is injected only while the
// host is sharing, that peer's standing is granted, and injection works in this session. Input
// from anyone else is dropped with a log line that names the event's case (and the length of
// typed text), never its contents.
//
// Input arrives on the control channel's own thread and is injected there when the main thread's
// last published grants allow it (receiveOnChannelThread), so a busy main thread does not hold a
// click back; anything they do not allow goes the main-thread way (receive), which asks afresh.
#include "Platform/CallbackSlot.h"
#include "VornixCore/callflow/ControlStanding.h"
#include "VornixCore/collaboration/InputEvent.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vornix::collaboration {

class InputSimulator;

struct HostInputConditions {
    bool isSharing = false;
    std::optional<callflow::IncomingControl> standing; // none when the peer has no session
    bool injectionAvailable = false;
};

// What the main thread last knew of the gate's conditions, for the thread that receives input.
struct InputGrants {
    bool isSharing = false;
    bool injectionAvailable = false;
    // The granted peers, each with the serial of the client it was granted on: input that comes on
    // another connection of that peer is not theirs to inject off the main thread.
    std::vector<std::pair<QString, std::uint64_t>> granted;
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

    // Main thread. Once it returns, no other thread injects into the former simulator any more.
    void setSimulator(InputSimulator* simulator);
    // Whether a share's injector is in place.
    bool hasSimulator() const { return m_simulator != nullptr; }
    // Keys and buttons `peerId` still holds come up (its control ended); nothing without an injector.
    void releaseHeldInput(const QString& peerId);

    // Injects or drops. Answers whether the event went to the simulator.
    bool receive(const InputEvent& event, const QString& peerId);

    // Main thread: the gate's conditions as they are now. When they allow less than before, it
    // returns only after an injection let through by the former ones has finished, so nothing is
    // injected for a peer after its control ended (and its held keys were released).
    void publish(InputGrants grants);
    // Any thread: injects `event` at once when the published grants let `peerId`'s input on
    // `connection` through and a simulator is in place. False: not injected, for the main thread.
    bool receiveOnChannelThread(const InputEvent& event, const QString& peerId, std::uint64_t clientSerial);
    // Any thread: whether the published grants let `peerId`'s input on `connection` through.
    bool allows(const QString& peerId, std::uint64_t clientSerial) const;

private:
    using ChannelInjector = platform::CallbackSlot<const InputEvent&, const QString&, std::uint64_t, bool*>;
    ChannelInjector::Callback channelInjector(InputSimulator* simulator);

    ConditionsOf m_conditionsOf;
    InputSimulator* m_simulator = nullptr;       // main thread
    std::map<QString, uint64_t> m_droppedByPeer; // for sampling the log lines
    mutable std::mutex m_grantsLock;             // guards m_grants alone
    InputGrants m_grants;
    // Declared last so that it goes first: its clearing waits for an injection in flight.
    ChannelInjector m_channelInjector;
};

} // namespace vornix::collaboration
