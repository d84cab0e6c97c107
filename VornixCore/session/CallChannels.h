#pragma once
// One call's state of its peers' data channels: the numbering of the input events this host
// received from granted peers (the first of a call is #1 and says "[E2E] inputReceived"), the
// pace of what each peer sends (PeerMessagePace) and which once-a-call lines were written (the
// first ink of each sender and each of its routes). The call's context makes it at the call's
// start and it goes at the call's end, held messages with it, so the next call starts clean.
//
// The pace and the once-a-call keys are main thread only; the count is also taken on the control
// channel's thread, which finds it through RunningCallChannels and holds it only while it counts.
#include "Platform/Clock.h"
#include "VornixCore/session/PeerMessagePace.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace vornix::session {

// The received input events of one call, numbered from 1. Any thread.
class InputEventCount {
public:
    // The number of the event just received.
    std::uint64_t next() { return ++m_count; }
    std::uint64_t count() const { return m_count.load(); }

private:
    std::atomic<std::uint64_t> m_count{0};
};

class CallChannels;

// Where the channels find the running call's channel state: none between calls.
class RunningCallChannels {
public:
    // Main thread.
    CallChannels* current() const { return m_call; }
    // Any thread: the running call's count of input events, none between calls.
    std::shared_ptr<InputEventCount> inputEvents() const
    {
        std::lock_guard guard(m_lock);
        return m_inputEvents;
    }

private:
    friend class CallChannels;
    void set(CallChannels* call, std::shared_ptr<InputEventCount> inputEvents)
    {
        m_call = call;
        std::lock_guard guard(m_lock);
        m_inputEvents = std::move(inputEvents);
    }

    CallChannels* m_call = nullptr; // main thread only
    mutable std::mutex m_lock;      // guards m_inputEvents only
    std::shared_ptr<InputEventCount> m_inputEvents;
};

class CallChannels {
public:
    // Becomes the running call's in `running` for its life.
    CallChannels(RunningCallChannels& running, platform::Clock& clock) : m_running(running), m_pace(clock)
    {
        m_running.set(this, m_inputEvents);
    }
    ~CallChannels()
    {
        if (m_running.current() == this) {
            m_running.set(nullptr, nullptr);
        }
    }
    CallChannels(const CallChannels&) = delete;
    CallChannels& operator=(const CallChannels&) = delete;

    PeerMessagePace& pace() { return m_pace; }
    const PeerMessagePace& pace() const { return m_pace; }
    InputEventCount& inputEvents() { return *m_inputEvents; }
    const InputEventCount& inputEvents() const { return *m_inputEvents; }

    // True the first time `key` is asked in this call: its line is written once a call. Past
    // maxOnceKeys keys (peers choose what goes into them) nothing more is written.
    bool firstInCall(const QString& key) { return m_onceKeys.size() < maxOnceKeys && m_onceKeys.insert(key).second; }
    static constexpr std::size_t maxOnceKeys = 256;

private:
    RunningCallChannels& m_running;
    std::set<QString> m_onceKeys;
    std::shared_ptr<InputEventCount> m_inputEvents = std::make_shared<InputEventCount>();
    PeerMessagePace m_pace;
};

} // namespace vornix::session
