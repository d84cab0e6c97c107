#pragma once
// The host's prompt cards (join requests, remote-control consent): where their panel goes in the
// top-right column of the screen, and the record of how long a card has been visible where it is.
// Screen coordinates grow downwards; sizes are logical pixels.
#include "Platform/Clock.h"

#include <QRectF>

#include <optional>
#include <vector>

namespace vornix::calls {

// A card accepts an answer only once it has been visible, unmoved, for this long, so that a click
// aimed at something else cannot land on a card that just slid under the pointer.
inline constexpr double armingSeconds = 1.0;

// Where and since when a card has been visible; both absent while it is not.
struct ConsentArming {
    std::optional<int> position;
    std::optional<platform::MonotonicTime> since;
    friend bool operator==(const ConsentArming&, const ConsentArming&) = default;
};

namespace PromptPlacement {

inline constexpr double topMargin = 12;
inline constexpr double rightMargin = 16;
inline constexpr double spacing = 8;
inline constexpr double bottomMargin = 12;

// The frame of a prompt panel of `size` in the screen's available area `visible`, below every frame
// of `others` that shares its column (horizontal overlap only); cut short, never below zero height,
// when it would come closer than the bottom margin.
QRectF frame(const QSizeF& size, const QRectF& visible, const std::vector<QRectF>& others);

} // namespace PromptPlacement

} // namespace vornix::calls
