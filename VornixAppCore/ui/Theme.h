#pragma once
// The one look every window shares: colours, font sizes, radii, spacing and timings. Sizes are
// logical pixels and fonts are set by pixel size. Windows take their values from here instead of
// writing numbers of their own, so the look changes in one place.
#include <QColor>
#include <QFont>

namespace vornix::ui::theme {

// Colours, in the look the Appearance holds (light or dark, following the desktop).
QColor accent();           // the affirmative buttons, links in light surfaces, focus marks
QColor textOnAccent();     // white
QColor textPrimary();      // body text on light surfaces
QColor textSecondary();    // captions, hints, "Waiting…"
QColor textTertiary();     // disabled labels, placeholders
QColor windowBackground(); // light windows and panels
QColor cardBackground();   // rows and cards on a window background
QColor separator();        // hairlines between rows
QColor success();          // green: connected, accept
QColor warning();          // orange: slow, attention
QColor danger();           // red: end call, errors, decline
QColor bubbleBackground(); // toasts and notice bubbles: black at 0.7
QColor bubbleText();       // white
QColor bubbleLink();       // light blue link on a dark bubble
// Whether the current look is dark (Appearance::shared()).
bool isDark();

// The same colours in a given look.
namespace scheme {
QColor accent(bool dark);
QColor textPrimary(bool dark);
QColor textSecondary(bool dark);
QColor textTertiary(bool dark);
QColor windowBackground(bool dark);
QColor cardBackground(bool dark);
QColor separator(bool dark);
QColor controlBorder(bool dark);
QColor controlFill(bool dark);
} // namespace scheme

// WCAG contrast ratio (1...21) of `foreground`, blended over `background` by its alpha.
double contrastRatio(const QColor& foreground, const QColor& background);

// A grey of the given white level and opacity.
QColor white(double level, double alpha = 1.0);

// Lowers a colour's brightness (HSB value) by `amount` in 0...1, clamped at black: the pressed look.
QColor darkened(const QColor& color, double amount);
// The same colour at `opacity` times its own alpha.
QColor withOpacity(const QColor& color, double opacity);

// Sizes.
namespace size {
inline constexpr int body = 13;       // default text
inline constexpr int caption = 11;    // secondary lines
inline constexpr int title = 15;      // window and card titles
inline constexpr int largeTitle = 22; // sign-in and About headings
inline constexpr int toastText = 13;
inline constexpr int toastLink = 12;
inline constexpr int buttonMinHeight = 22;
inline constexpr int largeButtonMinHeight = 32;
inline constexpr int buttonPaddingX = 10;
inline constexpr int smallSpinner = 16;
inline constexpr int regularSpinner = 32;
inline constexpr int symbol = 16;
} // namespace size

namespace radius {
inline constexpr int button = 6;
inline constexpr int bubble = 6;
inline constexpr int card = 10;
inline constexpr int panel = 12;
} // namespace radius

namespace spacing {
inline constexpr int tight = 4;
inline constexpr int small = 6;
inline constexpr int regular = 8;
inline constexpr int medium = 12;
inline constexpr int large = 16;
inline constexpr int margin = 24;
} // namespace spacing

// Timings, in seconds.
namespace timing {
inline constexpr double fadeIn = 0.15;
inline constexpr double fadeOut = 0.2;
inline constexpr double spinnerTurn = 1.0;      // one full turn of the spinner
inline constexpr int spinnerFramesPerTurn = 12; // one spoke per frame
} // namespace timing

// Opacities.
inline constexpr double disabledOpacity = 0.4;
inline constexpr double pressedDarkening = 0.1;

// The interface font (Inter when registered, else the desktop's sans) at `pixels`.
QFont font(int pixels, QFont::Weight weight = QFont::Normal);
// The desktop's monospaced font at `pixels` (toasts, codes, figures).
QFont monospaced(int pixels, QFont::Weight weight = QFont::Normal);

} // namespace vornix::ui::theme
