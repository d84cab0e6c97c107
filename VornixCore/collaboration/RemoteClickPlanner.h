#pragma once
// How remote presses, drags and releases become posted mouse events while the host user keeps
// the pointer and remote peers only borrow it. A quick click (released within the hold window,
// moved at most dragSlop) goes out as one burst and the pointer returns home at once; a longer
// press or a drag lends the pointer to the pressing peer until its release; while it is lent,
// other peers' presses are dropped with their drags and releases. Points are host root pixels.
//
// A plain value with no clock, queue or side effects: every operation answers a Plan for its
// owner to execute. Used from one queue only.
#include "VornixCore/collaboration/InputEvent.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace vornix::collaboration {

// The planner's values, at namespace scope so that their default member values are usable inside
// the planner's own declaration.
namespace clickplan {

struct Press {
    QString peer;
    InputEvent::MouseButton button = InputEvent::MouseButton::left;
    QPointF point;
    int64_t clickCount = 0;
    uint64_t modifiers = 0;
    bool operator==(const Press&) const = default;
};

struct Post {
    enum class Kind { warp, moved, down, up, dragged };
    Kind kind = Kind::moved;
    QPointF point;
    InputEvent::MouseButton button = InputEvent::MouseButton::left;
    int64_t clickCount = 0;
    uint64_t modifiers = 0;
    bool operator==(const Post&) const = default;
};

struct Plan {
    std::vector<Post> posts;
    std::optional<int> armHoldToken;
    std::optional<QString> note;
    bool operator==(const Plan&) const = default;
    // Joins a later plan onto this one.
    void append(const Plan& other);
};

// The planner's states.
struct Held {
    Press press;
    QPointF latest;
    int token = 0;
};
struct Lent {
    Press press;
    std::optional<QPointF> home;
    QPointF latest;
    std::set<InputEvent::MouseButton> extra; // ordered left, right, other
};
struct Idle {};
} // namespace clickplan

class RemoteClickPlanner {
public:
    using MouseButton = InputEvent::MouseButton;
    using Home = std::function<std::optional<QPointF>()>;

    static constexpr double holdWindow = 0.2; // seconds
    static constexpr double dragSlop = 4.0;   // points

    using Press = clickplan::Press;
    using Post = clickplan::Post;
    using Plan = clickplan::Plan;

    Plan mouseDown(const QString& peer, MouseButton button, QPointF at, int64_t clickCount, uint64_t modifiers,
                   const Home& home);
    Plan mouseUp(const QString& peer, MouseButton button, QPointF at, int64_t clickCount, uint64_t modifiers,
                 const Home& home);
    Plan mouseDrag(const QString& peer, MouseButton button, QPointF at, uint64_t modifiers, const Home& home);
    // Posts a held press at once (before any non-pointer input).
    Plan flush(const Home& home);
    Plan holdExpired(int token, const Home& home);
    // Gives up what `peer` (every peer when none) holds.
    Plan release(const std::optional<QString>& peer);

    bool isIdle() const { return std::holds_alternative<Idle>(m_state); }

private:
    using Held = clickplan::Held;
    using Lent = clickplan::Lent;
    using Idle = clickplan::Idle;
    using State = std::variant<Held, Lent, Idle>;

    static double distance(QPointF a, QPointF b);
    static Post post(Post::Kind kind, QPointF p, MouseButton b, int64_t clickCount, uint64_t modifiers);
    static void addReturnHome(Plan& plan, const std::optional<QPointF>& home);

    State m_state = Idle{};
    int m_lastToken = 0;
    std::set<std::pair<QString, MouseButton>> m_dropped;
};

} // namespace vornix::collaboration
