/*
 * Holds the application's light or dark state and carries a switch through to the widgets. The
 * desktop's setting enters through followDesktop() and its watch, and both end in setDark(), which
 * stores the state, replaces the application palette, recolours widgets that have colours of their
 * own and then emits changed(). That order matters, since listeners may read isDark() or a
 * widget's palette at once. Windows marked by keepLight() are left out of the recolouring, and
 * drawsDark() answers false for what they contain.
 */
#include "VornixAppCore/ui/Appearance.h"

#include "VornixAppCore/ui/WindowLook.h"

#include "Platform/DesktopAppearance.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixCore/events/VUru.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>

namespace vornix::ui {

namespace {

// Pairs of (light, dark) colours that mean the same thing; alpha is compared apart.
std::array<std::pair<QRgb, QRgb>, 4> textCounterparts()
{
    using namespace theme;
    // rgb() reports a colour as opaque, so a theme colour with an alpha still matches on red,
    // green and blue alone.
    return {{
        {scheme::textPrimary(false).rgb(), scheme::textPrimary(true).rgb()},
        {scheme::textSecondary(false).rgb(), scheme::textSecondary(true).rgb()},
        {scheme::textTertiary(false).rgb(), scheme::textTertiary(true).rgb()},
        {scheme::accent(false).rgb(), scheme::accent(true).rgb()},
    }};
}

std::array<std::pair<QRgb, QRgb>, 3> surfaceCounterparts()
{
    using namespace theme;
    return {{
        {scheme::windowBackground(false).rgb(), scheme::windowBackground(true).rgb()},
        {scheme::cardBackground(false).rgb(), scheme::cardBackground(true).rgb()},
        {scheme::controlFill(false).rgb(), scheme::controlFill(true).rgb()},
    }};
}

// Searches the half of each pair that belongs to the look being left and returns the other half.
// If two pairs share a colour the first one wins, so the order of the tables counts.
template <typename Pairs>
std::optional<QRgb> lookUp(const Pairs& pairs, QRgb rgb, bool toDark)
{
    for (const auto& [light, dark] : pairs) {
        if (rgb == (toDark ? light : dark)) {
            return toDark ? dark : light;
        }
    }
    return std::nullopt;
}

constexpr char kFixedLook[] = "vornixFixedLook";

constexpr std::array<QPalette::ColorRole, 3> kTextRoles = {QPalette::WindowText, QPalette::Text, QPalette::ButtonText};
constexpr std::array<QPalette::ColorRole, 2> kSurfaceRoles = {QPalette::Window, QPalette::Base};

} // namespace

// Pass the top-level widget: the mark is looked up on widget->window(), so on a child it would
// have no effect. Child widgets inherit the light palette from the window.
void Appearance::keepLight(QWidget* window)
{
    window->setProperty(kFixedLook, true);
    window->setPalette(palette(false));
}

// With no widget, the application's look decides. A widget not yet placed in its window is its own
// window(), so the mark is found only after it has been given its parent.
bool drawsDark(const QWidget* widget)
{
    const bool keptLight = widget && widget->window()->property(kFixedLook).toBool();
    return Appearance::shared().isDark() && !keptLight;
}

Appearance& Appearance::shared()
{
    static auto* appearance = new Appearance; // lives for the process, like the application's palette
    return *appearance;
}

// Reads the setting so that isDark() is right from the start; no palette is applied until
// setDark() runs.
Appearance::Appearance() : m_dark(platform::DesktopAppearance::prefersDark()) {}

// Defined here because deleting m_watch needs the complete Watch type, which the header only
// declares.
Appearance::~Appearance() = default;

// May be called again: the look is applied anew, but only one watch is made.
void Appearance::followDesktop()
{
    setDark(platform::DesktopAppearance::prefersDark());
    if (!m_watch) {
        m_watch = std::make_unique<platform::DesktopAppearance::Watch>(
            [this] { setDark(platform::DesktopAppearance::prefersDark()); });
    }
}

// Setting the same look again still applies the palette and emits changed(); only the recolouring
// and the log line need a real switch. On a light desktop the first followDesktop() finds m_dark
// already false, so it sets the palette and emits changed(false) without a log line.
void Appearance::setDark(bool dark)
{
    const bool switched = dark != m_dark;
    // Stored before any event goes out, so a widget that asks drawsDark() while handling its
    // palette change gets the new look.
    m_dark = dark;
    if (qApp != nullptr) {
        QApplication::setPalette(palette(dark));
        // Widgets take the new palette from posted events; deliver them now, so every widget and
        // the theme agree when changed() goes out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::PaletteChange);
        if (switched) {
            recolourWidgets(dark);
        }
    }
    if (switched) {
        VUru::log(dark ? QStringLiteral("[UI] dark appearance") : QStringLiteral("[UI] light appearance"));
    }
    emit changed(dark);
}

QPalette Appearance::palette(bool dark)
{
    using namespace theme::scheme;
    QPalette p;
    // Active and Inactive share their colours, so a window looks the same when it loses focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, windowBackground(dark));
        p.setColor(group, QPalette::WindowText, textPrimary(dark));
        p.setColor(group, QPalette::Base, cardBackground(dark));
        p.setColor(group, QPalette::AlternateBase, windowBackground(dark));
        p.setColor(group, QPalette::Text, textPrimary(dark));
        p.setColor(group, QPalette::PlaceholderText, textTertiary(dark));
        p.setColor(group, QPalette::Button, controlFill(dark));
        p.setColor(group, QPalette::ButtonText, textPrimary(dark));
        p.setColor(group, QPalette::BrightText, dark ? QColor(Qt::white) : QColor(Qt::black));
        p.setColor(group, QPalette::Highlight, accent(dark));
        p.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
        p.setColor(group, QPalette::Link, accent(dark));
        p.setColor(group, QPalette::ToolTipBase, cardBackground(dark));
        p.setColor(group, QPalette::ToolTipText, textPrimary(dark));
        p.setColor(group, QPalette::Light, dark ? QColor(0x4A, 0x4A, 0x4D) : QColor(Qt::white));
        p.setColor(group, QPalette::Midlight, dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xE5, 0xE5, 0xEA));
        p.setColor(group, QPalette::Mid, dark ? QColor(0x2C, 0x2C, 0x2E) : QColor(0xC7, 0xC7, 0xCC));
        p.setColor(group, QPalette::Dark, dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(0x8E, 0x8E, 0x93));
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, dark ? 160 : 60));
    }
    p.setColor(QPalette::Disabled, QPalette::Window, windowBackground(dark));
    p.setColor(QPalette::Disabled, QPalette::Base, windowBackground(dark));
    p.setColor(QPalette::Disabled, QPalette::Button, controlFill(dark));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        p.setColor(QPalette::Disabled, role, textTertiary(dark));
    }
    return p;
}

// The theme's pairs are tried first, then the black and white rule, which is for text only. If no
// pair holds black, black text at alpha 153 turns into white at alpha 153 on the way to dark,
// while black at 255 comes back unchanged.
QColor Appearance::counterpart(const QColor& colour, bool toDark, bool text)
{
    std::optional<QRgb> to =
        text ? lookUp(textCounterparts(), colour.rgb(), toDark) : lookUp(surfaceCounterparts(), colour.rgb(), toDark);
    // The cards' labels: black or white at a strength. Opaque white or black text stays, as on an
    // accent button.
    if (!to && text && colour.alpha() < 255) {
        if (toDark && colour.rgb() == qRgb(0, 0, 0)) {
            to = qRgb(255, 255, 255);
        } else if (!toDark && colour.rgb() == qRgb(255, 255, 255)) {
            to = qRgb(0, 0, 0);
        }
    }
    if (!to) {
        return colour;
    }
    QColor out = QColor::fromRgb(*to);
    out.setAlpha(colour.alpha());
    return out;
}

void Appearance::recolourWidgets(bool toDark)
{
    // Widgets given a colour of their own keep it through the application's palette change; where
    // that colour is one of the theme's, it becomes its counterpart.
    for (QWidget* widget : QApplication::allWidgets()) {
        // Qt sets WA_SetPalette on a widget that was given a palette; the others have already
        // taken the application's new colours.
        if (!widget->testAttribute(Qt::WA_SetPalette) || widget->window()->property(kFixedLook).toBool()) {
            continue;
        }
        QPalette own = widget->palette();
        bool touched = false;
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const auto recolour = [&](QPalette::ColorRole role, bool text) {
                // The mask has one bit for each role in each group, set where a colour was given
                // explicitly. Text is 6 and Inactive is 2, so that bit is 6 + 2 * NColorRoles. A
                // clear bit means the colour is inherited, and writing it here would pin it to the
                // widget.
                if (!(own.resolveMask() & (quint64(1) << (int(role) + int(group) * QPalette::NColorRoles)))) {
                    return;
                }
                const QColor was = own.color(group, role);
                const QColor now = counterpart(was, toDark, text);
                if (now != was) {
                    own.setColor(group, role, now);
                    touched = true;
                }
            };
            for (const auto role : kTextRoles) {
                recolour(role, true);
            }
            for (const auto role : kSurfaceRoles) {
                recolour(role, false);
            }
        }
        // setPalette() sends the widget a palette change, so it is called only when a colour
        // really differs.
        if (touched) {
            widget->setPalette(own);
        }
    }
}

} // namespace vornix::ui
