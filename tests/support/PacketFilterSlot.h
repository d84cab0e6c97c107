#pragma once
// A packet filter whose rule a test changes while connections run: a client is made with it, and
// a modelled network (a cut, a loss) is put in and taken out later. Everything passes without a rule.
#include "VornixCore/media/ConnectionOptions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vornix::test {

class PacketFilterSlot final : public media::PacketFilter {
public:
    using Rule = std::function<bool(const std::uint8_t* data, std::size_t size)>;

    void set(Rule rule)
    {
        std::lock_guard lock(m_mutex);
        m_rule = std::move(rule);
    }

    // Streaming threads.
    bool passes(const std::uint8_t* data, std::size_t size) override
    {
        std::lock_guard lock(m_mutex);
        return !m_rule || m_rule(data, size);
    }

private:
    std::mutex m_mutex;
    Rule m_rule;
};

} // namespace vornix::test
