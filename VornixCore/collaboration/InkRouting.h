#pragma once
// Whose screen a received ink or click message belongs to, in a room where a participant can
// watch several sharers and share its own screen at once. Pure decisions on plain values; the
// InkRouter applies them.
#include <QString>

#include <optional>
#include <set>
#include <variant>

namespace vornix::collaboration {

struct InkRoute {
    struct Watching {
        QString owner; // a sharer this participant watches
        friend bool operator==(const Watching&, const Watching&) = default;
    };
    struct Drop {
        QString reason; // for the log
        friend bool operator==(const Drop&, const Drop&) = default;
    };
    struct MyScreen {
        friend bool operator==(const MyScreen&, const MyScreen&) = default;
    };
    std::variant<Watching, Drop, MyScreen> value;

    friend bool operator==(const InkRoute&, const InkRoute&) = default;
};

struct ClickRoute {
    struct Watching {
        QString owner;
        friend bool operator==(const Watching&, const Watching&) = default;
    };
    struct Legacy { // carries no screen
        friend bool operator==(const Legacy&, const Legacy&) = default;
    };
    struct Mine {
        friend bool operator==(const Mine&, const Mine&) = default;
    };
    struct Drop {
        friend bool operator==(const Drop&, const Drop&) = default;
    };
    std::variant<Watching, Legacy, Mine, Drop> value;

    const char* caseName() const;
    friend bool operator==(const ClickRoute&, const ClickRoute&) = default;
};

namespace InkRouting {

// `screen` is the message's tag (an empty text counts as a tag); `senderId` the peer whose
// connection delivered it; `watching` the sharers shown in this participant's viewer windows.
// A tagged message about a watched screen is taken only from that screen's sharer, who passes on
// what the others draw on it.
InkRoute route(const std::optional<QString>& screen, const QString& myId, const QString& senderId, bool isHosting,
               const std::set<QString>& watching);

ClickRoute routeClick(const std::optional<QString>& screen, const QString& myId, const std::set<QString>& watching);

} // namespace InkRouting

} // namespace vornix::collaboration
