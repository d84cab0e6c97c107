#pragma once
// The tray icon drawn from the indicator model: the app's symbol (tinted in development and
// staging builds), faded by the pulse, dimmed while not connected, with the missed-call dot.
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/shell/StatusIndicators.h"

#include <QImage>

namespace vornix::shell {

inline constexpr int statusIconSize = 22; // the tray slot, logical pixels
inline constexpr int statusSymbolSize = 18;

// The tint of the tray symbol: none (the panel's light template colour) for the release build.
QColor statusIconTint(BuildVariant variant);

QImage renderStatusIcon(const StatusIndicatorState& state, BuildVariant variant, qreal devicePixelRatio = 1.0);
QImage renderMuteIcon(const StatusIndicatorState& state, qreal devicePixelRatio = 1.0);

// The application's icon: the symbol in white on an accent rounded square, `size` pixels.
QImage renderAppIcon(int size);

// Where the missed-call dot lies in the icon (logical pixels, top-left origin).
QRectF missedCallDotRect();

} // namespace vornix::shell
