#pragma once
// Loses a share of the RTP and RTCP packets either client of the process puts on the wire, and
// counts what it lost and passed of each payload type (RTCP under its packet type). The ICE checks
// and DTLS pass, so the path itself stays up, as on a lossy link that still connects. Made through
// the clients' outgoing packet filter: this machine's kernel has no netem.
#include "support/PacketFilterSlot.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>

namespace vornix::test {

class RandomPacketLoss {
public:
    // In `outgoing` while this lives.
    explicit RandomPacketLoss(PacketFilterSlot& outgoing) : m_outgoing(outgoing)
    {
        auto state = m_state;
        m_outgoing.set([state](const std::uint8_t* data, std::size_t size) {
            if (size < 12 || (data[0] >> 6) != 2) {
                return true; // STUN, DTLS
            }
            std::lock_guard lock(state->mutex);
            const bool pass = state->share <= 0 || state->coin(state->random) >= state->share;
            auto& count = state->counts[data[1] & 0x7f];
            ++(pass ? count.passed : count.lost);
            return pass;
        });
    }
    ~RandomPacketLoss() { m_outgoing.set({}); }
    RandomPacketLoss(const RandomPacketLoss&) = delete;
    RandomPacketLoss& operator=(const RandomPacketLoss&) = delete;

    void set(double share)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->share = share;
    }
    struct Count {
        std::uint64_t passed = 0;
        std::uint64_t lost = 0;
    };
    Count of(int payloadType) const
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = m_state->counts.find(payloadType);
        return it == m_state->counts.end() ? Count{} : it->second;
    }

private:
    struct State {
        std::mutex mutex;
        double share = 0;
        std::mt19937 random{11};
        std::uniform_real_distribution<double> coin{0, 1};
        std::map<int, Count> counts;
    };
    PacketFilterSlot& m_outgoing;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace vornix::test
