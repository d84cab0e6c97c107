#pragma once
// An injector that records what the host's input injection would post, in order, instead of
// posting it: the posted-event records, pointer warps and re-associations. The pointer starts at
// a chosen place; warps and mouse posts move it, as the display server would.
#include "Platform/InputInjector.h"

#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace vornix::test {

struct Warp {
    QPointF point;
    bool operator==(const Warp&) const = default;
};
struct Reassociate {
    bool operator==(const Reassociate&) const = default;
};
using InjectedStep = std::variant<platform::MousePost, platform::KeyPost, platform::ScrollPost, Warp, Reassociate>;

class RecordingInputInjector final : public platform::InputInjector {
public:
    explicit RecordingInputInjector(std::optional<QPointF> pointer = QPointF(10, 10)) : m_pointer(pointer) {}

    bool post(const platform::PostedEvent& event) override
    {
        std::lock_guard lock(m_lock);
        if (m_failing) {
            return false;
        }
        std::visit([&](const auto& e) { m_steps.emplace_back(e); }, event);
        if (const auto* mouse = std::get_if<platform::MousePost>(&event); mouse && m_pointer) {
            m_pointer = mouse->point;
        }
        return true;
    }
    void warp(const QPointF& point) override
    {
        std::lock_guard lock(m_lock);
        m_steps.emplace_back(Warp{point});
        if (m_pointer) {
            m_pointer = point;
        }
    }
    void reassociate() override
    {
        std::lock_guard lock(m_lock);
        m_steps.emplace_back(Reassociate{});
    }
    std::optional<QPointF> pointerLocation() override
    {
        std::lock_guard lock(m_lock);
        return m_pointer;
    }

    // The host user moves the pointer.
    void setPointer(std::optional<QPointF> p)
    {
        std::lock_guard lock(m_lock);
        m_pointer = p;
    }
    // Events cannot be made while failing.
    void setFailing(bool failing)
    {
        std::lock_guard lock(m_lock);
        m_failing = failing;
    }
    std::vector<InjectedStep> steps() const
    {
        std::lock_guard lock(m_lock);
        return m_steps;
    }
    template <class T>
    std::vector<T> only() const
    {
        std::lock_guard lock(m_lock);
        std::vector<T> out;
        for (const auto& s : m_steps) {
            if (const auto* t = std::get_if<T>(&s)) {
                out.push_back(*t);
            }
        }
        return out;
    }
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_steps.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<InjectedStep> m_steps;
    std::optional<QPointF> m_pointer;
    bool m_failing = false;
};

} // namespace vornix::test
